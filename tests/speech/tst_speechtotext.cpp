// The speech-to-text client against the speech service stand-in over real
// HTTPS: which recordings go out and how, every kind of reply (hostile ones
// too: huge, inflating, redirecting), the time-out, a rejected token, a
// certificate nobody trusts, a recording handed over while the one before
// still waits for its reply, and a file rewritten while its upload waits for
// the connection.

#include "KvSpeechToText.h"
#include "MessageLog.h"
#include "StandInProcess.h"
#include "WavBytes.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// How long a step that must happen may take on a loaded machine.
static const int kSettleMs = 20000;

using namespace WavBytes;

namespace {

const QString kToken = QStringLiteral(
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJraW9zay0xNyIsInNjb3BlIjoiYXNyIn0."
    "Xk3pV9q2mB7tLw0sR4yZ8cN1fH6jD5gA2eU9oI3kT7w");
const QString kDefaultText = QStringLiteral("Площадь Свободы");

// One second of sound after a moment of quiet, as a short request sounds.
QByteArray spokenRequest()
{
    return wav(samples(4000, 0) + samples(16000, 2500) + samples(4000, 3));
}

// A client with its two signals watched.
struct Client
{
    Client(const QString &host, const QString &token)
        : stt(host, token)
        , recognized(&stt, &KvSpeechToText::recognized)
        , unrecognized(&stt, &KvSpeechToText::unrecognized)
    {
    }
    // Waits until `count` verdicts have come.
    bool waitForVerdicts(int count = 1, int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&] { return recognized.count() + unrecognized.count() >= count; },
                               timeoutMs);
    }
    // Exactly one verdict so far, and it is unrecognized, with the service
    // asked or not.
    bool refusedOnce(bool asked) const
    {
        return unrecognized.count() == 1 && recognized.count() == 0
            && unrecognized.at(0).at(0).toBool() == asked;
    }

    KvSpeechToText stt;
    QSignalSpy recognized;
    QSignalSpy unrecognized;
};

} // namespace

class SpeechToTextTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void sending_data();
    void sending();
    void replies_data();
    void replies();
    void redirectsAreNotFollowed_data();
    void redirectsAreNotFollowed();
    void sentAsChecked_data();
    void sentAsChecked();
    void unconfiguredHostSendsNothing_data();
    void unconfiguredHostSendsNothing();
    void rejectedToken();
    void timeout();
    void untrustedCertificate();
    void newerRecordingSupersedesPending_data();
    void newerRecordingSupersedesPending();

private:
    QString writeFile(const QByteArray &bytes, const QString &name = QStringLiteral("speech.wav"));
    int requests();

    QTemporaryDir m_dir;
    std::unique_ptr<StandInProcess> m_service;
};

void SpeechToTextTest::initTestCase()
{
    MessageLog::install();
    QVERIFY(m_dir.isValid());
    m_service = std::make_unique<StandInProcess>(QStringLiteral("speech_service.py"),
                                                 QStringList{"--token", kToken});
    QVERIFY(m_service->isRunning());
}

void SpeechToTextTest::init()
{
    QVERIFY(m_service->control({{"mode", "ok"}, {"text", kDefaultText}, {"location", QJsonValue::Null},
                                {"clearLog", true}}));
    MessageLog::clear();
}

QString SpeechToTextTest::writeFile(const QByteArray &bytes, const QString &name)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

int SpeechToTextTest::requests()
{
    int status = 0;
    const QByteArray state = m_service->get(QStringLiteral("/__log"), &status);
    return status == 200 ? QJsonDocument::fromJson(state).array().size() : -1;
}

void SpeechToTextTest::sending_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("logged");

    QByteArray longest = samples(320000, 0);
    longest.replace(0, 9600, samples(4800, 700));
    QTest::newRow("20000 ms is sent") << wav(longest) << true << "true 20000 300";
    QTest::newRow("20001 ms is not")
        << header(640032) + longest + samples(16, 0) << false << "true 20001 300";
    QTest::newRow("300 ms of sound is sent")
        << wav(samples(4800, -700) + samples(8000, 0)) << true << "true 800 300";
    QTest::newRow("299 ms of sound is not")
        << wav(samples(4799, -700) + samples(8001, 0)) << false << "true 800 299";
    QTest::newRow("not a valid file")
        << withU32(spokenRequest(), 24, 8000) << false << "false 0 0";
    QTest::newRow("no file") << QByteArray() << false << "false 0 0";
}

// What goes out goes out whole, in the one form the service takes; what is
// refused is refused at once, with no request at all.
void SpeechToTextTest::sending()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, sent);
    QFETCH(QString, logged);

    const QString path = file.isEmpty() ? m_dir.filePath(QStringLiteral("absent.wav")) : writeFile(file);
    QVERIFY(!path.isEmpty());
    Client client(m_service->host(), kToken);
    QSignalSpy &recognized = client.recognized;
    QSignalSpy &unrecognized = client.unrecognized;

    client.stt.recognize(path);
    const QStringList numbers = logged.split(' ');
    QCOMPARE(MessageLog::starting(QStringLiteral("Wav valid:")), QStringList{"Wav valid: " + numbers[0]});
    QCOMPARE(MessageLog::starting(QStringLiteral("Total duration:")),
             QStringList{"Total duration: " + numbers[1]});
    QCOMPARE(MessageLog::starting(QStringLiteral("Non silence duration:")),
             QStringList{"Non silence duration: " + numbers[2]});

    if (!sent) {
        // Refused before anything was sent: the verdict came within the call,
        // and says that the service was not asked.
        QVERIFY(client.refusedOnce(false));
        QCOMPARE(requests(), 0);
        QVERIFY(MessageLog::starting(QStringLiteral("Recognition result:")).isEmpty());
        return;
    }
    QCOMPARE(unrecognized.count() + recognized.count(), 0);
    QVERIFY(client.waitForVerdicts());
    QCOMPARE(unrecognized.count(), 0);
    QCOMPARE(recognized.takeFirst().at(0).toString(), kDefaultText);

    QCOMPARE(m_service->get(QStringLiteral("/__upload")), file);
    const QJsonObject form = QJsonDocument::fromJson(m_service->get(QStringLiteral("/__form"))).object();
    QCOMPARE(form["contentType"].toString(),
             QStringLiteral("multipart/form-data; boundary=----WebKitFormBoundary7MA4YWxkTrZu0gW"));
    QCOMPARE(form["part"].toObject()["content-type"].toString(), QStringLiteral("application/octet-stream"));
    QCOMPARE(form["part"].toObject()["content-disposition"].toString(),
             QStringLiteral("form-data; name=\"file\"; filename=\"10sec.wav\""));
    const QJsonArray log = m_service->log();
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.at(0)["method"].toString(), QStringLiteral("POST"));
    QCOMPARE(log.at(0)["path"].toString(), QStringLiteral("/api/asr/recognize"));
}

void SpeechToTextTest::replies_data()
{
    QTest::addColumn<QJsonObject>("service");
    QTest::addColumn<QString>("text"); // null: unrecognized
    QTest::addColumn<QString>("error");

    const auto body = [](const QByteArray &bytes) {
        return QJsonObject{{"body64", QString::fromLatin1(bytes.toBase64())}};
    };
    QTest::newRow("a destination") << QJsonObject{{"text", kDefaultText}} << kDefaultText << "NoError";
    QTest::newRow("not trimmed") << QJsonObject{{"text", " Садовая, 5\n"}} << " Садовая, 5\n" << "NoError";
    // What a reply begins with is judged once the blanks around it are gone.
    QTest::newRow("a blank, then {") << QJsonObject{{"text", " {x}"}} << QString() << "NoError";
    QTest::newRow("blanks only") << QJsonObject{{"text", "   "}} << QString() << "NoError";
    QTest::newRow("line feed, then an HTML page")
        << QJsonObject{{"text", "\n<html><body><h1>502 Bad Gateway</h1></body></html>"}} << QString() << "NoError";
    QTest::newRow("a JSON array") << QJsonObject{{"text", "[\"error\", 42]"}} << QString() << "NoError";
    QTest::newRow("blanks, then a JSON array") << QJsonObject{{"text", " \t\r\n[]"}} << QString() << "NoError";
    QTest::newRow("[ inside the text") << QJsonObject{{"text", "Кафе [Ромашка]"}} << "Кафе [Ромашка]" << "NoError";
    QTest::newRow("{}") << QJsonObject{{"text", "{}"}} << QString() << "NoError";
    QTest::newRow("JSON error report") << QJsonObject{{"mode", "nodata"}} << QString() << "NoError";
    QTest::newRow("HTML page") << QJsonObject{{"mode", "notjson"}} << QString() << "NoError";
    QTest::newRow("empty body") << QJsonObject{{"text", ""}} << QString() << "NoError";
    QTest::newRow("text up to a zero byte") << body(QByteArray("Кафе\0Ромашка", 20)) << "Кафе" << "NoError";
    QTest::newRow("zero byte first") << body(QByteArray("\0Кафе", 9)) << QString() << "NoError";
    QTest::newRow("status 500") << QJsonObject{{"mode", "http500"}} << QString()
                                << "InternalServerError";
    QTest::newRow("connection dropped") << QJsonObject{{"mode", "drop"}} << QString()
                                        << "RemoteHostClosedError";
    QTest::newRow("slow, within the time-out")
        << QJsonObject{{"mode", "slow"}, {"delay", 4}} << kDefaultText << "NoError";

    // A destination is short: 64 KiB is read, anything more is given up
    // as soon as it is seen, however it comes.
    const QByteArray bound(64 * 1024, 'a');
    QTest::newRow("64 KiB of text") << body(bound) << QString::fromLatin1(bound) << "NoError";
    QTest::newRow("one byte more") << body(bound + 'a') << QString() << "OperationCanceledError";
    QTest::newRow("200 MB of text") << QJsonObject{{"mode", "hugebody"}} << QString()
                                    << "OperationCanceledError";
    QTest::newRow("gzip inflating to 200 MB") << QJsonObject{{"mode", "gzipbody"}} << QString()
                                              << "OperationCanceledError";
}

void SpeechToTextTest::replies()
{
    QFETCH(QJsonObject, service);
    QFETCH(QString, text);
    QFETCH(QString, error);

    QVERIFY(m_service->control(service));
    const QString path = writeFile(spokenRequest());
    Client client(m_service->host(), kToken);
    QSignalSpy &recognized = client.recognized;
    QSignalSpy &unrecognized = client.unrecognized;
    client.stt.recognize(path);
    QVERIFY(client.waitForVerdicts());

    if (text.isNull()) {
        // The service was asked, whatever it answered.
        QVERIFY(client.refusedOnce(true));
    } else {
        QCOMPARE(unrecognized.count(), 0);
        QCOMPARE(recognized.count(), 1);
        QCOMPARE(recognized.at(0).at(0).toString(), text);
    }
    // Every reply is reported, also one that ends unrecognized.
    const QStringList results = MessageLog::starting(QStringLiteral("Recognition result:"));
    QCOMPARE(results.size(), 1);
    QVERIFY2(results.first().endsWith(" Reply result: " + error), qPrintable(results.first().left(200)));
    // A reply given up for its size says so once; no line carries more than
    // the bound of the body.
    const int aborted = error == QLatin1String("OperationCanceledError") ? 1 : 0;
    QCOMPARE(MessageLog::starting(QStringLiteral("Recognition reply larger than 65536 bytes")).size(), aborted);
    for (const QString &line : MessageLog::all())
        QVERIFY2(line.size() <= 64 * 1024 + 100, qPrintable(line.left(200)));
    QVERIFY(MessageLog::starting(QStringLiteral("Recognition response TIMEOUT")).isEmpty());
    // The reply is gone once the event loop has passed.
    QTRY_VERIFY_WITH_TIMEOUT(client.stt.findChildren<QNetworkReply *>().isEmpty(), kSettleMs);
}

void SpeechToTextTest::redirectsAreNotFollowed_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("location");
    const QString port = QString::number(m_service->port());
    QTest::newRow("301 to plain http") << "redirect301" << "http://127.0.0.1:" + port + "/api/asr/recognize";
    // The stand-in answers there too: followed, it would see a second request.
    QTest::newRow("302 to another host name")
        << "redirect302" << "https://localhost:" + port + "/api/asr/recognize";
    QTest::newRow("307 to another port") << "redirect307" << "https://127.0.0.1:9/api/asr/recognize";
}

// Only a success carries the text. A redirect's body is no destination, and
// the recording with its token goes nowhere else.
void SpeechToTextTest::redirectsAreNotFollowed()
{
    QFETCH(QString, mode);
    QFETCH(QString, location);
    QVERIFY(m_service->control({{"mode", mode}, {"location", location}}));
    Client client(m_service->host(), kToken);
    client.stt.recognize(writeFile(spokenRequest()));
    QVERIFY(client.waitForVerdicts());
    QVERIFY2(client.refusedOnce(true), qPrintable(MessageLog::all().join('\n')));
    QCOMPARE(requests(), 1);
    const QStringList results = MessageLog::starting(QStringLiteral("Recognition result:"));
    QCOMPARE(results.size(), 1);
}

void SpeechToTextTest::sentAsChecked_data()
{
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("emptied") << QByteArray();
    QTest::newRow("rewritten by the next recording") << wav(samples(8000, 0) + samples(8000, -900));
}

// The next recording rewrites the file while the upload still waits for its
// connection: what the service receives is the recording that was checked.
void SpeechToTextTest::sentAsChecked()
{
    QFETCH(QByteArray, after);
    QVERIFY(m_service->control({{"mode", "slowhandshake"}, {"delay", 1.5}}));
    const QByteArray recording = spokenRequest();
    const QString path = writeFile(recording);
    Client client(m_service->host(), kToken);
    client.stt.recognize(path);
    QCOMPARE(writeFile(after), path);
    QVERIFY(client.waitForVerdicts());
    QCOMPARE(client.recognized.count(), 1);
    QCOMPARE(m_service->get(QStringLiteral("/__upload")), recording);
}

void SpeechToTextTest::unconfiguredHostSendsNothing_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("absent key") << "undefined";
    QTest::newRow("empty text") << "";
}

// Without a configured host a good recording is still examined, but refused
// within the call: no name look-up, no request.
void SpeechToTextTest::unconfiguredHostSendsNothing()
{
    QFETCH(QString, host);
    Client client(host, kToken);
    client.stt.recognize(writeFile(spokenRequest()));
    QVERIFY(client.refusedOnce(false));
    QCOMPARE(MessageLog::starting(QStringLiteral("Wav valid:")), QStringList{"Wav valid: true"});
    QVERIFY(client.stt.findChildren<QNetworkReply *>().isEmpty());
}

void SpeechToTextTest::rejectedToken()
{
    const QString path = writeFile(spokenRequest());
    const QString wrong = QString(kToken).replace(0, 3, QStringLiteral("abc"));
    Client client(m_service->host(), wrong);
    client.stt.recognize(path);
    QVERIFY(client.waitForVerdicts());
    QVERIFY(client.refusedOnce(true));
    QCOMPARE(m_service->log().size(), 1);
    QVERIFY(MessageLog::starting(QStringLiteral("Recognition result:")).first()
                .endsWith(QStringLiteral(" Reply result: AuthenticationRequiredError")));
    // Neither token reaches the output.
    for (const QString &line : MessageLog::all()) {
        QVERIFY2(!line.contains(wrong) && !line.contains(kToken.mid(40, 30)), qPrintable(line));
    }
}

// A service that never answers: one message at the 7 s mark, and the
// reply is aborted and judged unrecognized.
void SpeechToTextTest::timeout()
{
    QVERIFY(m_service->control({{"mode", "noanswer"}}));
    const QString path = writeFile(spokenRequest());
    Client client(m_service->host(), kToken);
    QSignalSpy &unrecognized = client.unrecognized;
    QElapsedTimer clock;
    clock.start();
    client.stt.recognize(path);
    QVERIFY(client.waitForVerdicts(1, 30000));
    const qint64 took = clock.elapsed();
    QVERIFY(client.refusedOnce(true));
    // Coarse timers may fire a little early.
    QVERIFY2(took >= 6300, qPrintable(QString::number(took)));
    QCOMPARE(MessageLog::starting(QStringLiteral("Recognition response TIMEOUT")).size(), 1);
    const QStringList results = MessageLog::starting(QStringLiteral("Recognition result:"));
    QCOMPARE(results.size(), 1);
    QVERIFY(results.first().endsWith(QStringLiteral(" Reply result: OperationCanceledError")));
    // The order: the time-out's message, then the aborted reply's.
    const QStringList all = MessageLog::all();
    QVERIFY(all.indexOf(QStringLiteral("Recognition response TIMEOUT")) < all.indexOf(results.first()));

    // The timer ran once: nothing more comes in the next seven seconds.
    QTest::qWait(0);
    QVERIFY(!QTest::qWaitFor([&] {
        return MessageLog::starting(QStringLiteral("Recognition response TIMEOUT")).size() > 1
            || unrecognized.count() > 1;
    }, 7500));
}

void SpeechToTextTest::untrustedCertificate()
{
    QTemporaryDir certs;
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-days", "2", "-subj", "/CN=localhost",
                   "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                   "-keyout", certs.filePath("server.key"), "-out", certs.filePath("server.crt")});
    QVERIFY(openssl.waitForFinished(30000));
    QCOMPARE(openssl.exitCode(), 0);
    StandInProcess untrusted(QStringLiteral("speech_service.py"),
                             QStringList{"--token", kToken, "--cert-dir", certs.path()});
    QVERIFY(untrusted.isRunning());

    const QString path = writeFile(spokenRequest());
    Client client(untrusted.host(), kToken);
    client.stt.recognize(path);
    QVERIFY(client.waitForVerdicts());
    QVERIFY(client.refusedOnce(true));
    // The errors are logged; nothing was let through.
    QVERIFY2(MessageLog::all().contains(QStringLiteral("The certificate is self-signed, and untrusted")),
             qPrintable(MessageLog::all().join('\n')));
    QVERIFY(MessageLog::starting(QStringLiteral("Recognition result:")).first()
                .endsWith(QStringLiteral(" Reply result: SslHandshakeFailedError")));
    // The stand-in never saw the request (the handshake failed first).
    QCOMPARE(untrusted.log().size(), 0);
}

void SpeechToTextTest::newerRecordingSupersedesPending_data()
{
    QTest::addColumn<bool>("handOverNext");
    QTest::newRow("by the next recording handed over") << true;
    QTest::newRow("by a newer recording beginning") << false;
}

// A newer recording replaces the one still waiting for its reply: that one
// is aborted and its verdict dropped, with one line, so it never acts on the
// new search; the newer one is judged on its own reply, and the earlier
// one's time-out never fires.
void SpeechToTextTest::newerRecordingSupersedesPending()
{
    QFETCH(bool, handOverNext);
    QVERIFY(m_service->control({{"mode", "noanswer"}}));
    const QString first = writeFile(spokenRequest(), QStringLiteral("first.wav"));
    const QString second = writeFile(wav(samples(8000, 0) + samples(8000, -900)), QStringLiteral("second.wav"));
    Client client(m_service->host(), kToken);
    QSignalSpy &recognized = client.recognized;
    QSignalSpy &unrecognized = client.unrecognized;
    QElapsedTimer clock;
    clock.start();
    client.stt.recognize(first);
    QTRY_VERIFY_WITH_TIMEOUT(m_service->log().size() == 1, 10000); // the first is on the wire
    QVERIFY(m_service->control({{"mode", "ok"}, {"text", "Аптека Здоровье"}}));

    const QString dropped = QStringLiteral("Recognition result dropped: a newer recording replaced it");
    if (!handOverNext) {
        client.stt.supersede();
        QCOMPARE(MessageLog::all().count(dropped), 1); // within the call
    }
    client.stt.recognize(second);
    QCOMPARE(MessageLog::all().count(dropped), 1);
    QCOMPARE(unrecognized.count() + recognized.count(), 0);
    QVERIFY(client.waitForVerdicts(1));
    QCOMPARE(unrecognized.count(), 0);
    QCOMPARE(recognized.count(), 1);
    QCOMPARE(recognized.at(0).at(0).toString(), QStringLiteral("Аптека Здоровье"));
    QCOMPARE(m_service->get(QStringLiteral("/__upload")), wav(samples(8000, 0) + samples(8000, -900)));

    const QStringList results = MessageLog::starting(QStringLiteral("Recognition result:"));
    QCOMPARE(results.size(), 1);
    QVERIFY(results.at(0).endsWith(QStringLiteral(" Reply result: NoError")));

    // Past the first one's 7 s and the second's: no time-out, no verdict more,
    // and each reply was released.
    QVERIFY(!QTest::qWaitFor([&] {
        return !MessageLog::starting(QStringLiteral("Recognition response TIMEOUT")).isEmpty()
            || unrecognized.count() + recognized.count() > 1;
    }, qMax<qint64>(0, 8000 - clock.elapsed()) + 1000));
    QCOMPARE(MessageLog::all().count(dropped), 1);
    QVERIFY(client.stt.findChildren<QNetworkReply *>().isEmpty());
}

QTEST_GUILESS_MAIN(SpeechToTextTest)
#include "tst_speechtotext.moc"
