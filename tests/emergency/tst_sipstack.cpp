// The SIP stack layer on its own, against the operator peer: which thread a
// notice runs on, what a call reports inside its notices, refused addresses
// and sound devices.

#include "LineFixture.h"
#include "SipPeer.h"
#include "pj/Account.h"
#include "pj/Call.h"
#include "pj/Endpoint.h"

#include <QThread>
#include <QtTest>

#include <memory>
#include <mutex>

// How long a step that must happen may take on a loaded machine.
static const int kSettleMs = 20000;

namespace {

struct Seen
{
    pj::pjsip_inv_state state;
    bool onCallingThread;
    bool activeDuringNotice;
};

class RecordingCall : public pj::Call
{
public:
    explicit RecordingCall(pj::Account &account) : pj::Call(account) {}
    void onCallState(pj::OnCallStateParam &) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back({getInfo().state, QThread::currentThread() == callingThread, isActive()});
    }
    QThread *callingThread = QThread::currentThread();
    std::mutex mutex;
    std::vector<Seen> seen;

    std::vector<pj::pjsip_inv_state> states()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<pj::pjsip_inv_state> out;
        for (const Seen &s : seen)
            out.push_back(s.state);
        return out;
    }
};

} // namespace

class SipStackTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void noticesReportTheirOwnStateAndEndOnTheWorker();
    void invalidDestinationIsRefused();
    void deviceSelection_data();
    void deviceSelection();
    void oneEndpointPerProcess();

private:
    LineSettings m_line;
    std::unique_ptr<SipPeer> m_peer;
    std::unique_ptr<pj::Endpoint> m_endpoint;
    std::unique_ptr<pj::Account> m_account;
};

void SipStackTest::initTestCase()
{
    m_line = LineSettings::load();
}

void SipStackTest::init()
{
    m_peer = std::make_unique<SipPeer>(m_line.user, m_line.password, QStringLiteral("decline"));
    QVERIFY(m_peer->start());
    m_endpoint = std::make_unique<pj::Endpoint>();
    m_endpoint->libCreate();
    pj::EpConfig config;
    config.uaConfig.maxCalls = 1;
    config.uaConfig.userAgent = "stack test";
    config.logConfig.level = 1;
    m_endpoint->libInit(config);
    pj::TransportConfig transport;
    transport.port = 5060;
    m_endpoint->transportCreate(pj::PJSIP_TRANSPORT_UDP, transport);
    m_endpoint->libStart();
    m_account = std::make_unique<pj::Account>();
    pj::AccountConfig account;
    // Registered, as the kiosk's account is: in a namespace with nothing but
    // loopback the stack learns its own address from the registrar.
    account.idUri = ("sip:" + m_line.user + "@" + m_line.registrar).toStdString();
    account.regConfig.registrarUri = ("sip:" + m_line.registrar).toStdString();
    account.sipConfig.authCreds.push_back(
        pj::AuthCredInfo("digest", "*", m_line.user.toStdString(), 0, m_line.password.toStdString()));
    m_account->create(account);
    QTRY_VERIFY_WITH_TIMEOUT(m_account->getInfo().regIsActive, kSettleMs);
}

void SipStackTest::cleanup()
{
    m_endpoint->hangupAllCalls();
    m_account.reset();
    m_endpoint->libDestroy();
    m_endpoint.reset();
    m_peer.reset();
}

void SipStackTest::noticesReportTheirOwnStateAndEndOnTheWorker()
{
    RecordingCall call(*m_account);
    pj::CallOpParam param;
    param.opt.audioCount = 1;
    try {
        call.makeCall(("sip:" + m_line.number + "@" + m_line.registrar).toStdString(), param);
    } catch (const pj::Error &error) {
        QFAIL(error.info().c_str());
    }
    QVERIFY(call.isActive());
    // Each notice sees the state it reports, so none is skipped or doubled
    // however late it runs; the operator declines after a while.
    QTRY_COMPARE_WITH_TIMEOUT(call.states(), (std::vector<pj::pjsip_inv_state>{pj::PJSIP_INV_STATE_CALLING,
                                                                   pj::PJSIP_INV_STATE_EARLY,
                                                                   pj::PJSIP_INV_STATE_DISCONNECTED}), kSettleMs);
    QVERIFY(!call.isActive());
    QCOMPARE(call.getInfo().lastStatusCode, 603);

    std::lock_guard<std::mutex> lock(call.mutex);
    // The decline came from the network while this thread was in no stack
    // operation: the stack's own thread ran its notice, and the call counted
    // as active until that notice had run.
    QCOMPARE(call.seen[2].onCallingThread, false);
    QCOMPARE(call.seen[2].activeDuringNotice, true);
}

void SipStackTest::invalidDestinationIsRefused()
{
    RecordingCall call(*m_account);
    pj::CallOpParam param;
    param.opt.audioCount = 1;
    try {
        call.makeCall("112 at nowhere", param);
        QFAIL("makeCall accepted an address that is none");
    } catch (const pj::Error &error) {
        QCOMPARE(error.status, int(pj::PJSIP_EINVALIDURI));
        QCOMPARE(QString::fromStdString(error.info()), QStringLiteral("makeCall error: Invalid URI"));
    }
    QVERIFY(!call.isActive());
    QCOMPARE(call.getId(), -1);
    QTest::qWait(100);
    QVERIFY(call.states().empty());
}

void SipStackTest::deviceSelection_data()
{
    // The test's sound server gives: 0 a loudspeaker, 1 a microphone, 2 a
    // device that does both.
    QTest::addColumn<bool>("capture");
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("microphone as capture") << true << 1 << true;
    QTest::newRow("loudspeaker as playback") << false << 0 << true;
    QTest::newRow("both ways as playback") << false << 2 << true;
    QTest::newRow("microphone as playback") << false << 1 << false;
    QTest::newRow("loudspeaker as capture") << true << 0 << false;
    QTest::newRow("beyond the list") << true << 3 << false;
    QTest::newRow("negative") << false << -1 << false;
}

void SipStackTest::deviceSelection()
{
    QFETCH(bool, capture);
    QFETCH(int, id);
    QFETCH(bool, accepted);
    pj::AudDevManager &devices = m_endpoint->audDevManager();
    bool ok = true;
    try {
        if (capture)
            devices.setCaptureDev(id);
        else
            devices.setPlaybackDev(id);
    } catch (const pj::Error &error) {
        ok = false;
        QCOMPARE(error.status, int(pj::PJMEDIA_EAUD_INVDEV));
    }
    QCOMPARE(ok, accepted);
    if (accepted)
        QCOMPARE(capture ? devices.getCaptureDev() : devices.getPlaybackDev(), id);
}

void SipStackTest::oneEndpointPerProcess()
{
    QVERIFY_EXCEPTION_THROWN(pj::Endpoint second, pj::Error);
    QCOMPARE(&pj::Endpoint::instance(), m_endpoint.get());
}

QTEST_GUILESS_MAIN(SipStackTest)
#include "tst_sipstack.moc"
