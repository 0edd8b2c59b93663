// Map script loader of the test bed's map service: gives the page the `DG`
// map operations, drawn with the Leaflet library that the same service
// serves, on a plain base layer (no tiles: nothing is fetched but the library).
// The service fills in its own address (BASE below) and puts the WKT reader
// at the marked line.
(function () {
  'use strict';

  /*@WKT@*/

  var base = '@BASE@';  // BASE
  var DG = window.DG = window.DG || {};

  function loadLibrary() {
    return new Promise(function (resolve, reject) {
      var css = document.createElement('link');
      css.rel = 'stylesheet';
      css.href = base + '/2.0/leaflet/leaflet.css';
      document.head.appendChild(css);
      var script = document.createElement('script');
      script.src = base + '/2.0/leaflet/leaflet.js';
      script.onload = function () { resolve(); };
      script.onerror = function () { reject(new Error('map library could not be loaded')); };
      document.head.appendChild(script);
    });
  }

  function documentReady() {
    return new Promise(function (resolve) {
      if (document.readyState !== 'loading') resolve();
      else document.addEventListener('DOMContentLoaded', function () { resolve(); });
    });
  }

  // Ready once the library is in and the page's elements exist; functions
  // handed to DG.then before that run in the order given.
  var ready = Promise.all([loadLibrary(), documentReady()]).then(define);
  // Without its library the API never becomes ready: that is said once, and
  // what waits for it (without a handler of its own) just never runs.
  ready.catch(function (error) { console.log(String(error)); });

  DG.then = function (onReady, onError) {
    return ready.then(onReady, function (error) {
      return onError ? onError(error) : new Promise(function () {});
    });
  };

  function define() {
    var L = window.L;

    // The base layer: a pale ground with a grid, drawn locally for each
    // tile so that moving and zooming the map can be seen.
    var Ground = L.GridLayer.extend({
      createTile: function (coords) {
        var tile = document.createElement('canvas');
        var size = this.getTileSize();
        tile.width = size.x;
        tile.height = size.y;
        var g = tile.getContext('2d');
        g.fillStyle = '#f2efe9';
        g.fillRect(0, 0, size.x, size.y);
        g.strokeStyle = '#e0dcd2';
        g.lineWidth = 1;
        for (var i = 0; i < 4; i++) {
          var at = i * size.x / 4 + 0.5;
          g.beginPath(); g.moveTo(at, 0); g.lineTo(at, size.y); g.stroke();
          g.beginPath(); g.moveTo(0, at); g.lineTo(size.x, at); g.stroke();
        }
        g.strokeStyle = '#cfc9bb';
        g.strokeRect(0.5, 0.5, size.x, size.y);
        return tile;
      }
    });

    var DgMap = L.Map.extend({
      // Takes a pixel as (x, y) as well as a point.
      containerPointToLatLng: function (x, y) {
        var point = typeof x === 'number' ? L.point(x, y) : x;
        return L.Map.prototype.containerPointToLatLng.call(this, point);
      }
    });

    DG.map = function (id, options) {
      options = L.extend({ attributionControl: false }, options || {});
      var map = new DgMap(id, options);
      new Ground().addTo(map);
      return map;
    };

    DG.featureGroup = function (layers) { return L.featureGroup(layers); };
    DG.marker = function (point, options) { return L.marker(point, options); };
    DG.icon = function (options) { return L.icon(options); };
    DG.divIcon = function (options) { return L.divIcon(options); };
    DG.latLng = function (lat, lng) { return L.latLng(lat, lng); };

    // A WKT geometry as a layer of lines. Its style is its own: a layer
    // added into it keeps the style it has and is drawn over it.
    var WktLayer = L.GeoJSON.extend({
      initialize: function (geometry) {
        L.GeoJSON.prototype.initialize.call(this, geometry, {
          pointToLayer: function (feature, point) { return L.circleMarker(point, { radius: 4 }); }
        });
        this._own = this.getLayers();
      },
      setStyle: function (style) {
        this._own.forEach(function (layer) {
          if (layer.setStyle) layer.setStyle(style);
        });
        return this;
      }
    });

    DG.Wkt = {
      toLatLngs: function (text) {
        return Wkt.points(text).map(function (c) { return L.latLng(c[1], c[0]); });
      },
      geoJsonLayer: function (text) {
        return new WktLayer(Wkt.parse(text));
      }
    };

    // An HTTP request. For "get" the members of `data` form the query; for
    // "post" the text `data` is the body. `success` gets the parsed JSON
    // reply; `error` gets the HTTP status (0 when no answer came), also for
    // a reply that is not JSON. The promise follows the callback.
    DG.ajax = function (url, options) {
      options = options || {};
      var type = String(options.type || 'get').toUpperCase();
      return new Promise(function (resolve, reject) {
        var target = url;
        var body = null;
        if (type === 'GET' && options.data) {
          var pairs = [];
          Object.keys(options.data).forEach(function (name) {
            var value = options.data[name];
            if (value === undefined || value === null) return;
            pairs.push(encodeURIComponent(name) + '=' + encodeURIComponent(value));
          });
          if (pairs.length) target += (url.indexOf('?') < 0 ? '?' : '&') + pairs.join('&');
        } else if (options.data !== undefined && options.data !== null) {
          body = typeof options.data === 'string' ? options.data : JSON.stringify(options.data);
        }
        var xhr = new XMLHttpRequest();
        function fail(value) {
          try {
            if (options.error) options.error(value);
          } finally {
            reject(value);
          }
        }
        xhr.onload = function () {
          if (xhr.status < 200 || xhr.status >= 300) { fail(xhr.status); return; }
          var reply;
          try {
            reply = JSON.parse(xhr.responseText);
          } catch (e) {
            fail(xhr.status);
            return;
          }
          try {
            if (options.success) options.success(reply);
          } catch (e) {
            reject(e);
            return;
          }
          resolve(reply);
        };
        xhr.onerror = function () { fail(xhr.status); };
        xhr.open(type, target, true);
        xhr.send(body);
      });
    };

    // Nothing is returned: DG itself has a `then`, and a promise resolved
    // with it would wait on itself.
  }
})();
