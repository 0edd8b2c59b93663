// The stand-ins as the kiosk meets them: Qt's network access and the web
// engine reach them over verified HTTPS (the test CA trusted the standard
// way, nothing switched off), refuse a server their trust does not cover,
// and the map service's loader gives a page of the kiosk's kind the map
// operations it relies on, working in the real web engine.

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QtTest>

#include "StandInProcess.h"

#include <memory>

namespace {

const QString kKey = QStringLiteral("00112233445566778899aabbccddeeff");

// A page that records why certificates were refused and what scripts wrote to the console, so that
// a failed check can print them.
class ProbePage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;
    QStringList certificateErrors;
    QStringList console;

protected:
    // Returning false rejects the certificate, so a server outside the trusted authorities makes
    // the load fail rather than being let through.
    bool certificateError(const QWebEngineCertificateError &error) override
    {
        certificateErrors << error.errorDescription();
        return false;
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &message,
                                  int line, const QString &source) override
    {
        // Kept as "source:line message" so that the console can be joined into a failure message.
        console << QStringLiteral("%1:%2 %3").arg(source).arg(line).arg(message);
    }
};

// Runs a script whose value may be a promise; gives its settled value as
// JSON text ({"rejected": value} for a rejection), or a null variant when it
// did not settle in time.
QVariant settle(QWebEnginePage &page, const QString &expression)
{
    // The expression runs inside a then callback, so a thrown error becomes a rejection like any
    // other and a promise value is awaited. Clearing window.__probe first keeps an earlier result
    // from being read. An Error is turned into text, because JSON.stringify gives {} for it.
    const QString start = QStringLiteral(
        "window.__probe = undefined;"
        "Promise.resolve().then(function () { return (%1); }).then("
        "  function (v) { window.__probe = JSON.stringify(v); },"
        "  function (e) { window.__probe = JSON.stringify({ rejected: e instanceof Error ? String(e) : e }); });"
        "true;").arg(expression);
    page.runJavaScript(start);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 15000) {
        // Each poll has its own shared state: a callback that arrives after the function has
        // returned writes into its own copy and touches nothing else.
        auto state = std::make_shared<std::pair<bool, QVariant>>();
        page.runJavaScript(QStringLiteral("window.__probe"),
                           [state](const QVariant &v) { *state = {true, v}; });
        while (!state->first && waited.elapsed() < 15000)
            QTest::qWait(5);
        // While window.__probe is still undefined, the answer comes back invalid or null and
        // polling continues; a value that JSON.stringify cannot turn into text never settles and
        // runs into the 15 s limit.
        if (state->first && state->second.isValid() && !state->second.isNull())
            return state->second;
    }
    return {};
}

} // namespace

// QtTest runs the slots in the order they are declared. mapOperations makes the shared page and
// view on its first row, and drawsOnAPlainGround uses them, so it must come after mapOperations.
class StandInTrustTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void networkAccess_data();
    void networkAccess();
    void webEngine_data();
    void webEngine();
    void mapOperations_data();
    void mapOperations();
    void drawsOnAPlainGround();
    void controlFromATest();

private:
    void makeUntrustedCertificate();
    StandInProcess *server(const QString &which) const;

    QTemporaryDir untrustedDir;
    std::unique_ptr<StandInProcess> transit, map, untrusted;
    // One profile for every page here; cleanupTestCase lets the view and the page go before it.
    std::unique_ptr<QWebEngineProfile> profile;
    std::unique_ptr<ProbePage> probe;
    std::unique_ptr<QWebEngineView> view;
};

void StandInTrustTest::makeUntrustedCertificate()
{
    // Self-signed, with the right names: only the trust is missing.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-days", "2", "-subj", "/CN=localhost",
                   "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                   "-keyout", untrustedDir.filePath("server.key"),
                   "-out", untrustedDir.filePath("server.crt")});
    QVERIFY(openssl.waitForFinished(30000));
    QCOMPARE(openssl.exitCode(), 0);
}

void StandInTrustTest::initTestCase()
{
    QVERIFY(untrustedDir.isValid());
    makeUntrustedCertificate();
    transit = std::make_unique<StandInProcess>(QStringLiteral("transit_service.py"),
                                        QStringList{"--key", kKey});
    map = std::make_unique<StandInProcess>(QStringLiteral("map_service.py"), QStringList{});
    untrusted = std::make_unique<StandInProcess>(
        QStringLiteral("map_service.py"), QStringList{"--cert-dir", untrustedDir.path()});
    QVERIFY(transit->isRunning());
    QVERIFY(map->isRunning());
    QVERIFY(untrusted->isRunning());
    // Made without a storage name, so the profile is off the record and keeps nothing between
    // runs.
    profile = std::make_unique<QWebEngineProfile>();
}

void StandInTrustTest::cleanupTestCase()
{
    // The view first, then the page it shows, then the profile that page was made with.
    view.reset();
    probe.reset();
    profile.reset();
}

StandInProcess *StandInTrustTest::server(const QString &which) const
{
    if (which == QLatin1String("transit"))
        return transit.get();
    if (which == QLatin1String("map"))
        return map.get();
    return untrusted.get();
}

void StandInTrustTest::networkAccess_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("trusted");

    // The same request by address and by name checks that the certificate covers both names.
    const QString stops = "/stop/list/all/?v=0.3&key=" + kKey + "&format=json";
    QTest::newRow("transit by address") << "transit" << "127.0.0.1" << stops << true;
    QTest::newRow("transit by name") << "transit" << "localhost" << stops << true;
    QTest::newRow("map loader") << "map" << "127.0.0.1" << "/2.0/loader.js?pkg=full" << true;
    QTest::newRow("certificate of no trusted authority")
        << "untrusted" << "127.0.0.1" << "/2.0/loader.js?pkg=full" << false;
}

void StandInTrustTest::networkAccess()
{
    QFETCH(QString, server);
    QFETCH(QString, host);
    QFETCH(QString, path);
    QFETCH(bool, trusted);

    QNetworkAccessManager access;
    // The host column chooses the name in the URL, so each name the certificate lists is verified
    // in turn.
    QNetworkReply *reply = access.get(QNetworkRequest(QUrl(this->server(server)->origin(host) + path)));
    // The spies are attached before control returns to the event loop, so no signal of this reply
    // can be missed.
    QSignalSpy sslErrors(reply, &QNetworkReply::sslErrors);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(15000));
    if (trusted) {
        QCOMPARE(sslErrors.count(), 0);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        if (server == QLatin1String("transit"))
            QVERIFY(QJsonDocument::fromJson(reply->readAll()).object().value("data").isArray());
    } else {
        // Exactly one sslErrors signal; since nothing ignores the errors, the handshake then
        // fails.
        QCOMPARE(sslErrors.count(), 1);
        QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
    }
    // Harmless either way: the manager is a local that goes out of scope here.
    reply->deleteLater();
}

void StandInTrustTest::webEngine_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("trusted");

    QTest::newRow("map by address") << "map" << "127.0.0.1" << true;
    QTest::newRow("map by name") << "map" << "localhost" << true;
    QTest::newRow("transit") << "transit" << "127.0.0.1" << true;
    QTest::newRow("certificate of no trusted authority") << "untrusted" << "127.0.0.1" << false;
}

void StandInTrustTest::webEngine()
{
    QFETCH(QString, server);
    QFETCH(QString, host);
    QFETCH(bool, trusted);

    // The web engine verifies against the NSS database; a top-level load
    // shows plainly whether the server's certificate was accepted.
    ProbePage page(profile.get());
    QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
    // Transit has no loader script, so it is checked with a stop list request instead.
    const QString path = server == QLatin1String("transit")
        ? "/stop/list/all/?v=0.3&key=" + kKey + "&format=json"
        : QStringLiteral("/2.0/loader.js?pkg=full");
    page.load(QUrl(this->server(server)->origin(host) + path));
    QVERIFY(loaded.wait(30000));
    // loadFinished carries whether the load succeeded, which must match whether the server is
    // trusted.
    QCOMPARE(loaded.first().first().toBool(), trusted);
    // Certificate errors are recorded only for the untrusted server.
    QCOMPARE(page.certificateErrors.isEmpty(), trusted);
}

void StandInTrustTest::mapOperations_data()
{
    // Each expression runs in the probe page and must settle to JSON equal to expected. Rows share
    // one map, so a row that depends on the view sets it itself.
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected");

    QTest::newRow("DG.then runs what was queued, in order") << "order" << "[1,2,3]";
    QTest::newRow("map made with its options")
        << "[map.getZoom(), +map.getCenter().lat.toFixed(4), +map.getCenter().lng.toFixed(4),"
           " map.dragging.enabled(), map.touchZoom.enabled(), map.scrollWheelZoom.enabled(),"
           " map.doubleClickZoom.enabled(), map.boxZoom.enabled(), !!map.zoomControl,"
           " map.getContainer().id]"
        << R"([14,56.3269,44.0059,true,false,true,false,false,false,"map"])";
    QTest::newRow("view set at once, without animation")
        << "(map.setView(DG.latLng(56.33, 44.01), 15, { animate: false }),"
           " [map.getZoom(), +map.getCenter().lat.toFixed(4), +map.getCenter().lng.toFixed(4)])"
        << "[15,56.33,44.01]";
    // At 400 by 300, (200, 150) is the middle of the view, so c is expected to be the centre just
    // set; a, higher and further left, has a greater latitude and a smaller longitude.
    QTest::newRow("container pixel given as x and y")
        << "(function () { map.setView(DG.latLng(56.3269, 44.0059), 14, { animate: false });"
           " var a = map.containerPointToLatLng(100, 50), b = map.containerPointToLatLng(L.point(100, 50)),"
           " c = map.containerPointToLatLng(200, 150);"
           " return [a.equals(b), a.lat > c.lat, a.lng < c.lng, +c.lat.toFixed(4), +c.lng.toFixed(4)]; })()"
        << "[true,true,true,56.3269,44.0059]";
    QTest::newRow("size taken again without animation")
        << "(function () { var c = map.getContainer(); c.style.width = '300px';"
           " map.invalidateSize(false); var w = map.getSize().x; c.style.width = '400px';"
           " map.invalidateSize(false); return [w, map.getSize().x]; })()"
        << "[300,400]";
    // Adding the group twice shows one marker, and removing it twice leaves none, with no error.
    QTest::newRow("group shown twice, hidden twice")
        << "(function () { var g = DG.featureGroup();"
           " DG.marker(DG.latLng(56.33, 44.0), { icon: DG.icon({ iconUrl: 'data:,', iconSize: [10, 10] }) }).addTo(g);"
           " g.addTo(map); g.addTo(map);"
           " var shown = [map.hasLayer(g), document.querySelectorAll('#map .leaflet-marker-icon').length];"
           " g.removeFrom(map); g.removeFrom(map);"
           " return shown.concat([map.hasLayer(g), document.querySelectorAll('#map .leaflet-marker-icon').length]); })()"
        << "[true,1,false,0]";
    // The bounds are those of the two marker points: south 56.30, west 43.98, north 56.34, east
    // 44.02.
    QTest::newRow("group measured as one")
        << "(function () { var g = DG.featureGroup(), i = DG.icon({ iconUrl: 'data:,', iconSize: [4, 4] });"
           " DG.marker(DG.latLng(56.30, 44.02), { icon: i }).addTo(g);"
           " DG.marker(DG.latLng(56.34, 43.98), { icon: i }).addTo(g);"
           " var b = g.getBounds(); return [b.getSouth(), b.getWest(), b.getNorth(), b.getEast()]; })()"
        << "[56.3,43.98,56.34,44.02]";
    // Margins of -20px, half the 40px size, put the icon's centre on the point.
    QTest::newRow("image icon drawn at its size, centred on the point")
        << "(function () { var g = DG.featureGroup().addTo(map);"
           " var m = DG.marker(DG.latLng(56.3269, 44.0059), { icon: DG.icon({ iconUrl: 'data:,', iconSize: [40, 40] }) }).addTo(g);"
           " var e = m.getElement(), r = [e.style.width, e.style.height, e.style.marginLeft, e.style.marginTop];"
           " g.removeFrom(map); return r; })()"
        << R"(["40px","40px","-20px","-20px"])";
    // The escaped markup must stay text: the label reads 7<b>& and no b element is made. The
    // className replaces leaflet-div-icon.
    QTest::newRow("div icon: its class, box and markup")
        << "(function () { var g = DG.featureGroup().addTo(map);"
           " var m = DG.marker(DG.latLng(56.3269, 44.0059), { icon: DG.divIcon({ className: 'vehimg', iconSize: [30, 8],"
           " html: '<img src=\"data:,\">\\n<div class=\"veh-route-text\">7&lt;b&gt;&amp;</div>' }) }).addTo(g);"
           " var e = m.getElement(), r = [e.classList.contains('vehimg'), e.classList.contains('leaflet-div-icon'),"
           " e.offsetWidth, e.offsetHeight, e.querySelector('.veh-route-text').textContent, !!e.querySelector('b')];"
           " g.removeFrom(map); return r; })()"
        << R"([true,false,30,8,"7<b>&",false])";
    // A hundredth of a degree of latitude is about 111195 m / 100 on a sphere of radius 6371 km,
    // which rounds to 1112.
    QTest::newRow("distance in metres")
        << "Math.round(DG.latLng(56, 44).distanceTo(DG.latLng(56.01, 44)))" << "1112";
    // WKT writes longitude then latitude, so "44.0 56.3" becomes [56.3, 44]; the points of both
    // parts follow each other in one list.
    QTest::newRow("points of a WKT line, first point first")
        << "DG.Wkt.toLatLngs('MULTILINESTRING((44.0 56.3, 44.1 56.4), (44.2 56.5, 44.3 56.6))')"
           ".map(function (p) { return [p.lat, p.lng]; })"
        << "[[56.3,44],[56.4,44.1],[56.5,44.2],[56.6,44.3]]";
    QTest::newRow("point of a WKT point")
        << "(function () { var p = DG.Wkt.toLatLngs('POINT(44.0059 56.3269)')[0]; return [p.lat, p.lng]; })()"
        << "[56.3269,44.0059]";
    // The SRID prefix and the heights are dropped; only latitude and longitude are kept.
    QTest::newRow("WKT with a reference system and heights")
        << "DG.Wkt.toLatLngs('SRID=4326;LINESTRING Z (44.0 56.3 120, 44.1 56.4 130)')"
           ".map(function (p) { return [p.lat, p.lng]; })"
        << "[[56.3,44],[56.4,44.1]]";
    // MULTIPOINT points with and without brackets both read, and a collection gives the points of
    // every member in order, including the ring's repeated first point.
    QTest::newRow("WKT points in both written forms, and a collection")
        << "DG.Wkt.toLatLngs('GEOMETRYCOLLECTION(MULTIPOINT(1 2, (3 4)), POLYGON((5 6, 7 8, 5 6)))')"
           ".map(function (p) { return [p.lat, p.lng]; })"
        << "[[2,1],[4,3],[6,5],[8,7],[6,5]]";
    QTest::newRow("empty WKT geometry has no points")
        << "DG.Wkt.toLatLngs('LINESTRING EMPTY').length" << "0";
    // An unknown type, a single coordinate, a trailing comma, text left after the geometry and
    // empty text must all throw.
    QTest::newRow("text that is no WKT")
        << "['CIRCLE(1 2)', 'POINT(1)', 'LINESTRING(1 2,)', 'POINT(1 2) 3', ''].map(function (t) {"
           " try { DG.Wkt.toLatLngs(t); return 'read'; } catch (e) { return 'refused'; } })"
        << R"(["refused","refused","refused","refused","refused"])";
    // Styling the outer line again after the inner one is added must not restyle the inner one;
    // the paths are drawn in document order, so white comes first and blue is on top.
    QTest::newRow("WKT line inside a line, each with its own style, inner on top")
        << "(function () { var g = DG.featureGroup(), w = 'LINESTRING(44.0 56.32, 44.01 56.33)';"
           " var outer = DG.Wkt.geoJsonLayer(w); outer.setStyle({ weight: 14, color: '#ffffff' }); outer.addTo(g);"
           " var inner = DG.Wkt.geoJsonLayer(w); inner.setStyle({ weight: 7, color: '#496bc3' }); inner.addTo(outer);"
           " outer.setStyle({ weight: 14, color: '#ffffff' }); g.addTo(map);"
           " var r = [].map.call(document.querySelectorAll('#map path'), function (p) {"
           " return [p.getAttribute('stroke'), p.getAttribute('stroke-width')]; });"
           " var b = g.getBounds(); g.removeFrom(map); return r.concat([[b.getSouth(), b.getEast()]]); })()"
        << R"([["#ffffff","14"],["#496bc3","7"],[56.32,44.01]])";
    // Resolves at moveend, once the animated fit has ended: the zoom must have grown past 10, and
    // the view must contain both markers.
    QTest::newRow("fit to bounds")
        << "(function () { map.setView(DG.latLng(56.3269, 44.0059), 10, { animate: false });"
           " var g = DG.featureGroup(), i = DG.icon({ iconUrl: 'data:,', iconSize: [4, 4] });"
           " DG.marker(DG.latLng(56.32, 44.00), { icon: i }).addTo(g); DG.marker(DG.latLng(56.33, 44.01), { icon: i }).addTo(g);"
           " return new Promise(function (done) { map.once('moveend', function () {"
           " var v = map.getBounds(); done([map.getZoom() > 10, v.contains(g.getBounds())]); });"
           " map.fitBounds(g.getBounds(), { animate: true }); }); })()"
        << "[true,true]";
    // The data object must become an encoded query (space %20, quote %22, & %26, < %3C), and a 404
    // reaches both the error callback and the rejection as the status number.
    QTest::newRow("ajax get: query from data, error value, rejection")
        << "DG.ajax(mapBase + '/2.0/probe', { type: 'get', data: { q: 'a \"b\" & <c>', page_size: 1 },"
           " error: function (e) { window.__error = e; }, success: function () { window.__error = 'success'; } })"
           ".then(function () { return 'fulfilled'; }, function (e) {"
           " return DG.ajax(mapBase + '/__log', { type: 'get' }).then(function (log) {"
           " var last = log[log.length - 1]; return [window.__error, e, last.method, last.path, last.query]; }); })"
        << R"([404,404,"GET","/2.0/probe","q=a%20%22b%22%20%26%20%3Cc%3E&page_size=1"])";
    // Text data is sent unchanged as the POST body, and a query already in the URL is kept.
    QTest::newRow("ajax post: the text is the body")
        << "DG.ajax(mapBase + '/2.0/probe/?key=k', { type: 'post', data: '{\"locale\":\"ru\",\"q\":\"\\u00e9\"}' })"
           ".then(function () { return 'fulfilled'; }, function (e) {"
           " return DG.ajax(mapBase + '/__log', { type: 'get' }).then(function (log) {"
           " var last = log[log.length - 1]; return [e, last.method, last.query, JSON.parse(last.body)]; }); })"
        << R"([404,"POST","key=k",{"locale":"ru","q":"é"}])";
    QTest::newRow("ajax success gets the parsed reply before the promise")
        << "(function () { var seen; return DG.ajax(mapBase + '/__log', { type: 'get',"
           " success: function (r) { seen = Array.isArray(r); } }).then(function (r) { return [seen, Array.isArray(r)]; }); })()"
        << "[true,true]";
    // A 200 whose body is not JSON still rejects, with the status 200.
    QTest::newRow("ajax reply that is not JSON")
        << "DG.ajax(mapBase + '/2.0/loader.js', { type: 'get', data: { pkg: 'full' } })"
           ".then(function () { return 'fulfilled'; }, function (e) { return ['rejected', e]; })"
        << R"(["rejected",200])";
    // Nothing listens on port 1, so the call rejects with status 0.
    QTest::newRow("ajax that gets no answer")
        << "DG.ajax('https://127.0.0.1:1/nothing', { type: 'get' })"
           ".then(function () { return 'fulfilled'; }, function (e) { return ['rejected', e]; })"
        << R"(["rejected",0])";
}

void StandInTrustTest::mapOperations()
{
    QFETCH(QString, expression);
    QFETCH(QString, expected);

    // The page and view are made on the first row only, and every later row and
    // drawsOnAPlainGround reuse them.
    if (!probe) {
        probe = std::make_unique<ProbePage>(profile.get());
        // Shown, as the kiosk's page is: animations run only on a page drawn.
        view = std::make_unique<QWebEngineView>();
        view->setPage(probe.get());
        view->resize(400, 300);
        view->show();
        QSignalSpy loaded(probe.get(), &QWebEnginePage::loadFinished);
        probe->load(QUrl("qrc:///probe.html?host=127.0.0.1:" + QString::number(map->port())));
        QVERIFY(loaded.wait(30000));
        QVERIFY(loaded.first().first().toBool());
        // Runs after everything the page queued, so the map exists by then.
        const QVariant ready = settle(*probe, "DG.then(function () { return window.apiReady === true; })");
        // On failure the message shows what came back and everything the page wrote to the
        // console.
        QVERIFY2(ready.toString() == QLatin1String("true"),
                 qPrintable(ready.toString() + '\n' + probe->console.join('\n')));
    }
    const QVariant got = settle(*probe, expression);
    QVERIFY2(got.isValid(), qPrintable(probe->console.join('\n')));
    // Wrapped, so that a bare number or text is a document too.
    const QJsonDocument want = QJsonDocument::fromJson("[" + expected.toUtf8() + "]");
    QVERIFY2(want.isArray(), "expected value is JSON");
    QVERIFY2(QJsonDocument::fromJson("[" + got.toString().toUtf8() + "]") == want,
             qPrintable(QStringLiteral("got %1, expected %2").arg(got.toString(), expected)));
}

// Relies on the view and page that mapOperations left showing.
void StandInTrustTest::drawsOnAPlainGround()
{
    QVERIFY(view);
    // A stop and a labelled vehicle on the base layer, then a look at the
    // window (saved beside the test for a person to see). The library fades
    // each new tile in over a fifth of a second, so the page answers once
    // every tile of the base layer has loaded and is fully opaque.
    const QVariant placed = settle(*probe,
        "(function () { map.setView(DG.latLng(56.3269, 44.0059), 15, { animate: false });"
        " var g = DG.featureGroup().addTo(map);"
        " var disc = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"40\"><circle cx=\"20\" cy=\"20\" r=\"18\" fill=\"#1565c0\" stroke=\"#fff\" stroke-width=\"3\"/></svg>');"
        " DG.marker(DG.latLng(56.3269, 44.0059), { icon: DG.icon({ iconUrl: disc, iconSize: [40, 40] }) }).addTo(g);"
        " DG.marker(DG.latLng(56.3275, 44.0080), { icon: DG.divIcon({ className: 'vehimg', iconSize: [30, 8],"
        " html: '<div style=\"width:30px;height:8px;background:#2e7d32\"></div><div style=\"color:blue;font:bold 11pt sans-serif\">52&lt;a&gt;</div>' }) }).addTo(g);"
        " var ground; map.eachLayer(function (l) { if (l instanceof L.GridLayer) ground = l; });"
        " function settled() { var tiles = ground.getContainer().querySelectorAll('.leaflet-tile');"
        "  return !ground.isLoading() && tiles.length > 0 && [].every.call(tiles, function (t) {"
        "   return t.classList.contains('leaflet-tile-loaded') && getComputedStyle(t).opacity === '1'; }); }"
        " return new Promise(function (done) { (function look() {"
        "  if (settled()) done(true); else requestAnimationFrame(look); })(); }); })()");
    QCOMPARE(placed.toString(), QStringLiteral("true"));

    // Colours as drawn may differ from the stated ones by a step of rounding.
    const auto near = [](QRgb c, QRgb want) {
        return qAbs(qRed(c) - qRed(want)) <= 3 && qAbs(qGreen(c) - qGreen(want)) <= 3
            && qAbs(qBlue(c) - qBlue(want)) <= 3;
    };
    const QRgb groundColour = qRgb(0xf2, 0xef, 0xe9), stopColour = qRgb(0x15, 0x65, 0xc0);
    // What the page has drawn reaches the widget a frame or more later: look
    // until the picture holds, then check it.
    QImage shot;
    int ground = 0, stop = 0, all = 0;
    bool centred = false;
    // Each try grabs a fresh picture and counts again, so the checks below see the last look.
    const auto look = [&] {
        shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (shot.isNull())
            return false;
        ground = stop = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                ground += near(shot.pixel(x, y), groundColour);
                stop += near(shot.pixel(x, y), stopColour);
            }
        }
        all = shot.width() * shot.height();
        centred = near(shot.pixel(shot.width() / 2, shot.height() / 2), stopColour);
        // At 400 by 300, all is 120000 and ground must exceed 60000; the disc's fill, of radius
        // 16.5 inside its stroke, covers about 855 pixels at scale 1, above the 500 needed.
        return ground > all / 2 && stop > 500 && centred;
    };
    (void)QTest::qWaitFor(look, 20000); // the checks below say what was missing
    QVERIFY(!shot.isNull());
    // Saved before the checks, so a failing picture can still be looked at.
    shot.save(QStringLiteral(SCREENSHOT_DIR "/standin-map.png"));
    QVERIFY2(ground > all / 2, qPrintable(QString::number(ground)));
    QVERIFY2(stop > 500, qPrintable(QString::number(stop)));
    // The stop stands at the centre of the view, where it was placed.
    QVERIFY(centred);
}

void StandInTrustTest::controlFromATest()
{
    const QString forecast = "/forecast/platform/id/1000?v=0.5&key=" + kKey + "&format=json";
    int status = 0;
    // Only forecast requests are made to fail, which the next request shows with a 500.
    QVERIFY(transit->control({{"mode", "http500"}, {"for", QJsonArray{"forecast"}}}));
    transit->get(forecast, &status);
    QCOMPARE(status, 500);
    // An unknown mode must be refused.
    QVERIFY(!transit->control({{"mode", "broken"}}));
    // Clearing the log here means that the log read below holds only the one forecast request that
    // follows.
    QVERIFY(transit->control({{"mode", "ok"}, {"clearLog", true}}));
    const QByteArray body = transit->get(forecast, &status);
    QCOMPARE(status, 200);
    QVERIFY(QJsonDocument::fromJson(body).object().value("data").isArray());
    const QJsonArray sent = transit->log();
    QCOMPARE(sent.size(), 1);
    // The logged query is the request's query as sent, without the path.
    QCOMPARE(sent.at(0).toObject().value("query").toString(),
             "v=0.5&key=" + kKey + "&format=json");
}

int main(int argc, char **argv)
{
    // Qt WebEngine needs this attribute set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // QApplication rather than a plain core application, because the test shows a widget view.
    QApplication app(argc, argv);
    StandInTrustTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_standintrust.moc"
