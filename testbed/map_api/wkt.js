// A small reader of WKT geometries (also the EWKT "SRID=n;" prefix), giving
// GeoJSON geometries. Coordinates are "x y" (longitude latitude); a third or
// fourth value (Z, M) is read and dropped.
var Wkt = (function () {
  'use strict';

  var SIMPLE = { POINT: 'Point', LINESTRING: 'LineString', POLYGON: 'Polygon',
    MULTIPOINT: 'MultiPoint', MULTILINESTRING: 'MultiLineString', MULTIPOLYGON: 'MultiPolygon' };

  function Reader(text) {
    this.text = String(text);
    this.at = 0;
  }

  Reader.prototype.fail = function (what) {
    throw new Error('WKT: ' + what + ' at ' + this.at + ' in "' + this.text.slice(0, 80) + '"');
  };

  Reader.prototype.skip = function () {
    while (this.at < this.text.length && /\s/.test(this.text[this.at])) this.at++;
  };

  Reader.prototype.peek = function (ch) {
    this.skip();
    return this.text[this.at] === ch;
  };

  Reader.prototype.expect = function (ch) {
    if (!this.peek(ch)) this.fail('"' + ch + '" expected');
    this.at++;
  };

  Reader.prototype.word = function () {
    this.skip();
    var m = /^[A-Za-z]+/.exec(this.text.slice(this.at));
    if (!m) return '';
    this.at += m[0].length;
    return m[0].toUpperCase();
  };

  Reader.prototype.number = function () {
    this.skip();
    var m = /^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?/.exec(this.text.slice(this.at));
    if (!m) this.fail('number expected');
    this.at += m[0].length;
    return parseFloat(m[0]);
  };

  Reader.prototype.coordinate = function () {
    var c = [this.number(), this.number()];
    // Z and M values, when present, are not needed on a flat map.
    while (/^\s*[-+.\d]/.test(this.text.slice(this.at))) this.number();
    return c;
  };

  // "(" item, item ... ")"
  Reader.prototype.list = function (item) {
    var items = [];
    this.expect('(');
    do {
      items.push(item.call(this));
    } while (this.peek(',') && ++this.at);
    this.expect(')');
    return items;
  };

  Reader.prototype.empty = function () {
    var mark = this.at;
    if (this.word() === 'EMPTY') return true;
    this.at = mark;
    return false;
  };

  Reader.prototype.line = function () { return this.list(this.coordinate); };
  Reader.prototype.polygon = function () { return this.list(this.line); };
  Reader.prototype.multiPoint = function () {
    // Both "MULTIPOINT (1 2, 3 4)" and "MULTIPOINT ((1 2), (3 4))".
    return this.list(function () {
      if (this.peek('(')) {
        this.at++;
        var c = this.coordinate();
        this.expect(')');
        return c;
      }
      return this.coordinate();
    });
  };

  Reader.prototype.geometry = function () {
    var name = this.word();
    var mark = this.at;
    var dims = this.word();
    if (dims !== 'Z' && dims !== 'M' && dims !== 'ZM') this.at = mark;
    if (name === 'GEOMETRYCOLLECTION') {
      return { type: 'GeometryCollection',
        geometries: this.empty() ? [] : this.list(this.geometry) };
    }
    if (!SIMPLE[name]) this.fail('unknown geometry "' + name + '"');
    if (this.empty()) return { type: SIMPLE[name], coordinates: [] };
    var read = {
      POINT: function () { this.expect('('); var c = this.coordinate(); this.expect(')'); return c; },
      LINESTRING: this.line,
      POLYGON: this.polygon,
      MULTIPOINT: this.multiPoint,
      MULTILINESTRING: function () { return this.list(this.line); },
      MULTIPOLYGON: function () { return this.list(this.polygon); }
    }[name];
    return { type: SIMPLE[name], coordinates: read.call(this) };
  };

  function parse(text) {
    var reader = new Reader(text);
    var srid = /^\s*SRID=\d+;/i.exec(reader.text);
    if (srid) reader.at = srid[0].length;
    var geometry = reader.geometry();
    reader.skip();
    if (reader.at !== reader.text.length) reader.fail('unexpected text');
    return geometry;
  }

  // Every [x, y] of a geometry in the order written, first point first.
  function points(text) {
    var out = [];
    (function walk(g) {
      if (g.type === 'GeometryCollection') { g.geometries.forEach(walk); return; }
      (function flat(c) {
        if (c.length && typeof c[0] === 'number') out.push(c);
        else c.forEach(flat);
      })(g.coordinates);
    })(typeof text === 'string' ? parse(text) : text);
    return out;
  }

  return { parse: parse, points: points };
})();

if (typeof module === 'object' && module.exports) module.exports = Wkt;
