// The emergency line against third-party SIP software: Kamailio as the
// registrar and proxy (digest authentication against a db_text user table,
// on 127.0.0.1:5070) and baresip as the operator (auto-answer, a 1000 Hz tone
// file as its microphone, what it hears written to a file). The kiosk's own
// microphone is a 440 Hz tone with a real microphone's latency, its
// loudspeaker the test sound server's speakers sink. One line serves the
// checks, in order: the registration, the call with its tones both ways and
// the operator's re-INVITE that interrupts neither, F1's hang-up, an
// incoming call declined in silence, and the registrar going away and coming
// back, at the line's own pace.

#include "KvEmergencyCaller.h"
#include "KvGPIButton.h"
#include "KvKbdButton.h"
#include "LineFixture.h"
#include "Loudspeaker.h"
#include "ToneMicrophone.h"

#include <QDir>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtEndian>
#include <QtTest>

#include <memory>

namespace {

const quint16 registrarPort = 5070;
const quint16 operatorPort = 5090;
const quint16 operatorConsolePort = 5555;
const char operatorPassword[] = "op-9Fern-lantern";

// How long a step that must happen may take on a loaded machine.
const int settleMs = 30000;

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size()
           && file.flush();
}

// A SIP request that any server answers somehow; true once one did.
bool answersOptions(quint16 port)
{
    QUdpSocket socket;
    if (!socket.bind(QHostAddress(QHostAddress::LocalHost), 0))
        return false;
    const QByteArray request = QStringLiteral("OPTIONS sip:127.0.0.1:%1 SIP/2.0\r\n"
                                              "Via: SIP/2.0/UDP 127.0.0.1:%2;branch=z9hG4bKprobe%3\r\n"
                                              "From: <sip:probe@127.0.0.1>;tag=probe\r\n"
                                              "To: <sip:127.0.0.1:%1>\r\n"
                                              "Call-ID: probe%3@127.0.0.1\r\n"
                                              "CSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n")
                                   .arg(port)
                                   .arg(socket.localPort())
                                   .arg(QDateTime::currentMSecsSinceEpoch())
                                   .toUtf8();
    socket.writeDatagram(request, QHostAddress::LocalHost, port);
    return socket.waitForReadyRead(1000);
}

// The samples of a 16-bit mono WAV file and its rate; empty when it is none.
QByteArray wavSamples(const QString &path, int *rate)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray wav = file.readAll();
    if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE")
        return {};
    QByteArray data;
    for (int at = 12; at + 8 <= wav.size();) {
        const QByteArray id = wav.mid(at, 4);
        const int size = int(qFromLittleEndian<quint32>(wav.constData() + at + 4));
        if (id == "fmt " && size >= 16)
            *rate = int(qFromLittleEndian<quint32>(wav.constData() + at + 12));
        else if (id == "data")
            data = wav.mid(at + 8, size);
        at += 8 + size + (size & 1);
    }
    return data;
}

// The sound server's recording streams by their numbers: a stream that the
// SIP stack restarts comes back under a new number. (The playback stream is
// no witness: on a loaded machine the stack's ALSA writer reopens its device
// after an underrun, which gives the loudspeaker a new stream too.)
QString recordingStreams()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
    if (!pactl.waitForFinished(settleMs) || pactl.exitCode() != 0)
        return QString();
    QString streams;
    const QStringList lines = QString::fromUtf8(pactl.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines)
        streams += line.section(QLatin1Char('\t'), 0, 0) + QLatin1Char(' ');
    return streams;
}

bool near(int hz, int expected)
{
    return hz > expected * 90 / 100 && hz < expected * 110 / 100;
}

} // namespace

class SipInteropTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void registersAtTheRegistrar();
    void callCarriesTheTonesBothWays();
    void incomingCallIsDeclinedInSilence();
    void registrarGoneAndBack();

private:
    bool startRegistrar();
    void stopRegistrar();
    QString registrarLog();
    QString operatorLog();
    QStringList callStates() const;

    LineSettings m_line;
    QTemporaryDir m_dir;
    QProcess m_registrar;
    QString m_registrarLog;
    QProcess m_operator;
    QString m_operatorLog;
    std::unique_ptr<ToneMicrophone> m_microphone;
    std::unique_ptr<KvGPIButton> m_gpi;
    std::unique_ptr<KvKbdButton> m_kbd;
    std::unique_ptr<KvEmergencyCaller> m_caller;
    std::unique_ptr<QSignalSpy> m_registrations;
    std::unique_ptr<QSignalSpy> m_states;
};

void SipInteropTest::initTestCase()
{
    DebugLog::install();
    m_line = LineSettings::load();
    QVERIFY(m_dir.isValid());
    QDir dir(m_dir.path());

    // The registrar's user table: the kiosk and the operator.
    QVERIFY(dir.mkpath(QStringLiteral("db")));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("db/version")), "table_name(string) table_version(int)\nsubscriber:7\n"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("db/subscriber")),
                      QStringLiteral("id(int,auto) username(string) domain(string) password(string) ha1(string,null) "
                                     "ha1b(string,null)\n1:%1:127.0.0.1:%2::\n2:%3:127.0.0.1:%4::\n")
                          .arg(m_line.user, m_line.password, m_line.number, QLatin1String(operatorPassword))
                          .toUtf8()));
    QFile config(QStringLiteral(PAVILO_SIP_TESTBED "/kamailio/kamailio.cfg"));
    QVERIFY(config.open(QIODevice::ReadOnly));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("kamailio.cfg")),
                      config.readAll().replace("@DB@", dir.filePath(QStringLiteral("db")).toUtf8())));
    QVERIFY(startRegistrar());

    // The operator: its microphone a steady 1000 Hz tone, what it hears
    // written to files, its console on a UDP port of its own.
    QVERIFY(dir.mkpath(QStringLiteral("operator")));
    const QString voice = dir.filePath(QStringLiteral("operator/voice.wav"));
    QCOMPARE(QProcess::execute(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"),
                                                       QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                                                       QStringLiteral("16"), voice, QStringLiteral("synth"),
                                                       QStringLiteral("600"), QStringLiteral("sine"),
                                                       QStringLiteral("1000"), QStringLiteral("vol"), QStringLiteral("0.5")}),
             0);
    QFile template_(QStringLiteral(PAVILO_SIP_TESTBED "/baresip/config"));
    QVERIFY(template_.open(QIODevice::ReadOnly));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("operator/config")),
                      template_.readAll().replace("@DIR@", dir.filePath(QStringLiteral("operator")).toUtf8())));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("operator/accounts")),
                      QStringLiteral("<sip:%1@127.0.0.1:%2>;auth_pass=%3;regint=0;answermode=auto;audio_codecs=PCMU\n")
                          .arg(m_line.number)
                          .arg(registrarPort)
                          .arg(QLatin1String(operatorPassword))
                          .toUtf8()));
    m_operator.setProcessChannelMode(QProcess::MergedChannels);
    // Line by line, so that what it says arrives as it says it.
    m_operator.start(QStringLiteral("stdbuf"), {QStringLiteral("-oL"), QStringLiteral("baresip"), QStringLiteral("-4"),
                                                QStringLiteral("-f"), dir.filePath(QStringLiteral("operator"))});
    QVERIFY(m_operator.waitForStarted(settleMs));
    QTRY_VERIFY2_WITH_TIMEOUT(operatorLog().contains(QLatin1String("baresip is ready")), qPrintable(operatorLog()),
                              settleMs);

    // The kiosk's microphone, in place before the SIP stack lists its
    // devices.
    m_microphone = std::make_unique<ToneMicrophone>(440);
    QVERIFY(m_microphone->start(m_dir.path()));
    const qint64 latencyUs = ToneMicrophone::configuredLatencyUs();
    QVERIFY2(latencyUs > 0 && latencyUs <= 50000, qPrintable(QStringLiteral("microphone latency %1 us").arg(latencyUs)));

    // The line, with buttons that stay silent but for the test's keys.
    m_gpi = std::make_unique<KvGPIButton>(QStringLiteral("\\\\.\\/nonexistent/ttyS9"), 2000, 200);
    m_kbd = std::make_unique<KvKbdButton>(2000, 200);
    m_caller = std::make_unique<KvEmergencyCaller>(m_gpi.get(), m_kbd.get(), m_line.user, m_line.password, m_line.registrar);
    m_caller->setNumber(m_line.number);
    m_registrations = std::make_unique<QSignalSpy>(m_caller.get(), &KvEmergencyCaller::registrationStateChanged);
    m_states = std::make_unique<QSignalSpy>(m_caller.get(), &KvEmergencyCaller::callStateChanged);
}

void SipInteropTest::cleanupTestCase()
{
    m_caller.reset();
    for (const QString &line : DebugLog::lines())
        QVERIFY2(!line.contains(m_line.password), "the SIP password reached the debug output");
    m_operator.terminate();
    m_operator.waitForFinished(settleMs);
    stopRegistrar();
}

void SipInteropTest::cleanup()
{
    // A check that failed in a call leaves no call for the next one. The line
    // is idle once the stack has destroyed the call and the call's end has
    // reached the line's owner too: the states come to this thread as
    // events, after the stack has logged them.
    m_caller->hangup();
    const bool idle = QTest::qWaitFor(
        [this] {
            if (DebugLog::count(QStringLiteral("CALL STATE CHANGED")) == 0 && m_states->isEmpty())
                return true;
            return DebugLog::count(QStringLiteral("Destroy CALL")) > 0 && !m_states->isEmpty()
                   && m_states->last().first().toString() == QLatin1String("DISCONNCTD");
        },
        settleMs);
    QVERIFY2(idle, qPrintable(QStringLiteral("the call did not end: %1").arg(callStates().join(QStringLiteral(", ")))));
    m_states->clear();
    DebugLog::clear();
}

bool SipInteropTest::startRegistrar()
{
    m_registrar.setProcessChannelMode(QProcess::MergedChannels);
    m_registrar.setWorkingDirectory(m_dir.path());
    m_registrar.start(QStringLiteral("kamailio"), {QStringLiteral("-f"), m_dir.filePath(QStringLiteral("kamailio.cfg")),
                                                   QStringLiteral("-DD"), QStringLiteral("-E"), QStringLiteral("-Y"),
                                                   m_dir.path()});
    if (!m_registrar.waitForStarted(settleMs))
        return false;
    return QTest::qWaitFor([this] { return answersOptions(registrarPort); }, settleMs);
}

void SipInteropTest::stopRegistrar()
{
    registrarLog();
    m_registrar.terminate();
    if (!m_registrar.waitForFinished(settleMs)) {
        m_registrar.kill();
        m_registrar.waitForFinished(settleMs);
    }
    registrarLog();
}

QString SipInteropTest::registrarLog()
{
    m_registrarLog += QString::fromUtf8(m_registrar.readAll());
    return m_registrarLog;
}

QString SipInteropTest::operatorLog()
{
    m_operatorLog += QString::fromUtf8(m_operator.readAll());
    return m_operatorLog;
}

QStringList SipInteropTest::callStates() const
{
    QStringList out;
    for (const auto &args : *m_states)
        out << args.first().toString();
    return out;
}

void SipInteropTest::registersAtTheRegistrar()
{
    QTRY_VERIFY_WITH_TIMEOUT(m_registrations->count() > 0, settleMs);
    QCOMPARE(m_registrations->first().first().toInt(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(DebugLog::count(QStringLiteral("*** Register: code = 200")) > 0, settleMs);
    // The registrar keeps registrations for 10 s: the kiosk refreshes, and
    // every refresh is reported.
    QTRY_VERIFY_WITH_TIMEOUT(m_registrations->count() >= 2, settleMs);
    for (const auto &report : *m_registrations)
        QCOMPARE(report.first().toInt(), 0);
    // The registrar challenged and accepted the kiosk's user at its own
    // domain; it compares user and domain.
    QVERIFY(registrarLog().contains(QStringLiteral("request REGISTER sip:%1 from sip:%2@127.0.0.1")
                                        .arg(m_line.registrar, m_line.user)));
}

void SipInteropTest::callCarriesTheTonesBothWays()
{
    Loudspeaker speakers;
    QVERIFY(speakers.listen());
    QSignalSpy held(m_caller.get(), &KvEmergencyCaller::pressAndHold);
    Keys::press(Qt::Key_F2);
    QVERIFY(held.wait(10000));
    // Through the proxy, which challenges the INVITE, to the operator, who
    // answers by itself.
    QTRY_VERIFY_WITH_TIMEOUT(callStates().contains(QLatin1String("CONFIRMED")), settleMs);
    Keys::release(Qt::Key_F2); // an answered call outlives the release
    QVERIFY(registrarLog().contains(QStringLiteral("request INVITE sip:%1@%2 from sip:%3@127.0.0.1")
                                        .arg(m_line.number, m_line.registrar, m_line.user)));

    // The operator's tone on the kiosk's loudspeaker, looked at from its
    // first sound after the answer on: a loaded machine may take a while to
    // start the stream, which is no fault, but nothing at all is one.
    const int answeredAt = speakers.heardMs();
    int soundAt = -1;
    QTRY_VERIFY2_WITH_TIMEOUT((soundAt = speakers.firstSoundMs(answeredAt)) >= 0,
                              "the loudspeaker played nothing after the answer", settleMs);
    QTRY_VERIFY_WITH_TIMEOUT(speakers.heardMs() >= soundAt + 3000, settleMs);
    // From its first sound on, the call plays through the loudspeaker that
    // the line selects, the stack's device 2 (ALSA's default in the
    // sandbox), not through the stack's own default device.
    QProcess streams;
    streams.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
    QVERIFY(streams.waitForFinished(settleMs));
    const QString playing = QString::fromUtf8(streams.readAllStandardOutput());
    QVERIFY2(playing.count(QLatin1String("Sink Input #")) == 1 && playing.contains(QLatin1String("application.name = \"ALSA plug-in")),
             qPrintable(playing));
    const int heardHz = speakers.frequencyHz(soundAt + 1000);
    QVERIFY2(near(heardHz, 1000), qPrintable(QStringLiteral("the loudspeaker played %1 Hz").arg(heardHz)));

    // The operator's re-INVITE, as a session refresh or a hold sends one,
    // interrupts nothing: the call has been on its sound devices from the
    // start, and the stack has no device switch waiting for a re-INVITE.
    const QString streamsBefore = recordingStreams();
    QVERIFY(!streamsBefore.isEmpty());
    QUdpSocket console;
    QVERIFY(console.writeDatagram(QByteArrayLiteral("/reinvite\n"), QHostAddress::LocalHost, operatorConsolePort) > 0);
    const QRegularExpression operatorInvite(QStringLiteral("request INVITE \\S+ from sip:%1@").arg(m_line.number));
    QTRY_VERIFY2_WITH_TIMEOUT(registrarLog().contains(operatorInvite), qPrintable(operatorLog()), settleMs);
    const int reinvitedAt = speakers.heardMs();
    QTRY_VERIFY_WITH_TIMEOUT(speakers.heardMs() >= reinvitedAt + 3000, settleMs);
    // The same microphone stream after it: a restart would have opened the
    // microphone and the loudspeaker anew (a gap of a tenth of a second, two
    // seconds with the echo canceller rebuilt). The silence bound catches the
    // long gap and leaves room for what a loaded machine's scheduling costs a
    // stream.
    QCOMPARE(recordingStreams(), streamsBefore);
    const int gapMs = speakers.longestSilenceMs(soundAt + 500, reinvitedAt + 3000);
    QVERIFY2(gapMs <= 1000, qPrintable(QStringLiteral("the loudspeaker fell silent for %1 ms").arg(gapMs)));

    // F1 hangs up: a BYE through the proxy, the call's end.
    Keys::press(Qt::Key_F1);
    Keys::release(Qt::Key_F1);
    QTRY_VERIFY_WITH_TIMEOUT(callStates().contains(QLatin1String("DISCONNCTD")), settleMs);
    QTRY_COMPARE_WITH_TIMEOUT(DebugLog::count(QStringLiteral("Destroy CALL")), 1, settleMs);
    const QRegularExpression kioskBye(QStringLiteral("request BYE \\S+ from sip:%1@").arg(m_line.user));
    QTRY_VERIFY_WITH_TIMEOUT(registrarLog().contains(kioskBye), settleMs);

    // What the operator heard: the kiosk's microphone, its 440 Hz tone.
    QString heard;
    QTRY_VERIFY_WITH_TIMEOUT(!(heard = [&] {
                                  const QDir dir(m_dir.filePath(QStringLiteral("operator")));
                                  const QStringList dumps = dir.entryList({QStringLiteral("dump-*-dec.wav")}, QDir::Files);
                                  return dumps.isEmpty() ? QString() : dir.filePath(dumps.first());
                              }())
                                  .isEmpty(),
                             settleMs);
    int rate = 0;
    QByteArray samples;
    // Written to its end once the operator has closed the call.
    QTRY_VERIFY_WITH_TIMEOUT((samples = wavSamples(heard, &rate)).size() >= 2 * rate * 2 && rate > 0, settleMs);
    const int operatorHz = Loudspeaker::frequencyHz(samples.mid(rate * 2), rate);
    QVERIFY2(near(operatorHz, 440), qPrintable(QStringLiteral("the operator heard %1 Hz").arg(operatorHz)));
}

void SipInteropTest::incomingCallIsDeclinedInSilence()
{
    m_states->clear();
    DebugLog::clear();
    Loudspeaker speakers;
    QVERIFY(speakers.listen());
    // The operator calls the kiosk through the proxy.
    QUdpSocket console;
    QVERIFY(console.writeDatagram(QStringLiteral("/dial sip:%1@%2\n").arg(m_line.user, m_line.registrar).toUtf8(),
                                  QHostAddress::LocalHost, operatorConsolePort)
            > 0);
    QTRY_VERIFY2_WITH_TIMEOUT(operatorLog().contains(QLatin1String("603")), qPrintable(operatorLog()), settleMs);
    const int declinedAt = speakers.heardMs();
    QTRY_VERIFY_WITH_TIMEOUT(speakers.heardMs() >= declinedAt + 2000, settleMs);
    QCOMPARE(speakers.peak(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(m_states->count(), 0);
    // Nothing but the registration's refreshes in the debug output.
    QCOMPARE(DebugLog::count(QStringLiteral("CALL")), 0);
}

void SipInteropTest::registrarGoneAndBack()
{
    stopRegistrar();
    m_registrations->clear();
    // The registrar's host swallows what reaches its port while the
    // registrar is gone: every attempt of the kiosk times out.
    QUdpSocket gone;
    QVERIFY(gone.bind(QHostAddress::LocalHost, registrarPort));
    QSet<QString> attempts;
    QObject::connect(&gone, &QUdpSocket::readyRead, [&] {
        while (gone.hasPendingDatagrams()) {
            const QString text = QString::fromUtf8(gone.receiveDatagram().data());
            if (text.startsWith(QLatin1String("REGISTER ")))
                attempts.insert(text.section(QLatin1String("CSeq:"), 1).section(QLatin1Char('\n'), 0, 0).trimmed());
        }
    });
    // A refresh comes within 10 s and times out after about 32 s; the retry
    // comes 15 to 30 s after that failure and times out as well.
    // Waited for once: a failed QTRY would wait three times as long.
    QVERIFY2(QTest::qWaitFor([this] { return m_registrations->count() >= 2; }, 150000),
             qPrintable(QStringLiteral("%1 results of %2 attempts").arg(m_registrations->count()).arg(attempts.size())));
    for (const auto &report : *m_registrations)
        QCOMPARE(report.first().toInt(), -1);
    QVERIFY2(attempts.size() == m_registrations->count() || attempts.size() == m_registrations->count() + 1,
             qPrintable(QStringLiteral("%1 attempts, %2 results").arg(attempts.size()).arg(m_registrations->count())));

    // Back: the next attempt, 30 to 60 s after the second failure,
    // registers again.
    gone.close();
    const int failures = m_registrations->count();
    QVERIFY(startRegistrar());
    QTRY_VERIFY_WITH_TIMEOUT(m_registrations->count() > failures && m_registrations->last().first().toInt() == 0,
                             90000);
}

QTEST_GUILESS_MAIN(SipInteropTest)
#include "tst_sipinterop.moc"
