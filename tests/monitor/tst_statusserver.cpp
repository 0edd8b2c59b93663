// The status server on its real port, read by clients in other processes.
// A frame of the test's own receives the connection notices, as the main
// frame does; the published values are set directly.
#include "CStatusServer.h"
#include "platform/Afx.h"

#include <QCoreApplication>
#include <QProcess>
#include <QtTest>

#include <cerrno>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

class StatusFrame : public CWnd
{
public:
    StatusFrame() { CreateEx(0, AfxRegisterWndClass(0), L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr); }

    CStatusServer server;
    int notices = 0;

protected:
    LRESULT OnStatusSocket(WPARAM, LPARAM)
    {
        ++notices;
        server.ServeStatusClient();
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(StatusFrame, CWnd)
ON_MESSAGE(WM_USER + 11, &StatusFrame::OnStatusSocket)
END_MESSAGE_MAP()

const QString port = QString::number(CStatusServer::StatusPort);

// A client process that connects, sends nothing and keeps what it receives.
std::unique_ptr<QProcess> startClient(const QString &address = QStringLiteral("127.0.0.1"))
{
    auto client = std::make_unique<QProcess>();
    client->start(QStringLiteral(STATUS_CLIENT), {address, port});
    return client;
}

// Waits with the event loop running, so that the frame answers meanwhile.
bool finished(QProcess &client)
{
    return QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, 90000)
        && client.exitStatus() == QProcess::NormalExit;
}

void publish(CStatusServer &server, const std::vector<int> &values)
{
    int *fields[] = {&server.m_mainStatus, &server.m_busStatus, &server.m_busCount,
                     &server.m_speechStatus, &server.m_speechCount, &server.m_gisStatus,
                     &server.m_gisCount, &server.m_callStatus, &server.m_callCount};
    for (size_t i = 0; i < values.size(); ++i)
        *fields[i] = values[i];
}

} // namespace

Q_DECLARE_METATYPE(std::vector<int>)

class StatusServerTest : public QObject
{
    Q_OBJECT

private slots:
    void statusText_data();
    void statusText();
    void clientsAtOnce();
    void acceptWithoutConnection();
    void portTaken_data();
    void portTaken();
    void startAgainAfterServing();
    void noSocketLeft();
    void closeStatusServer();
};

void StatusServerTest::statusText_data()
{
    QTest::addColumn<std::vector<int>>("values"); // Main, Bus[count], Speech[count], GIS[count], Call[count]
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("before the first evaluation") << std::vector<int>{} << "127.0.0.1"
                                                 << QByteArray("Main=0 Bus=0[0] Speech=0[0] GIS=0[0] Call=0[0]");
    QTest::newRow("running kiosk") << std::vector<int>{1, 1, 57, 1, 3, 1, 2, 1, 5} << "127.0.0.1"
                                   << QByteArray("Main=1 Bus=1[57] Speech=1[3] GIS=1[2] Call=1[5]");
    QTest::newRow("no new stamp for 30 s") << std::vector<int>{255, 1, 57, 1, 3, 0, 2, 1, 5} << "127.0.0.1"
                                           << QByteArray("Main=255 Bus=1[57] Speech=1[3] GIS=0[2] Call=1[5]");
    QTest::newRow("failed channel") << std::vector<int>{1, 1, 60, 255, 9, 1, 2, 0, 7} << "127.0.0.1"
                                    << QByteArray("Main=1 Bus=1[60] Speech=255[9] GIS=1[2] Call=0[7]");
    QTest::newRow("count above 2^31 - 1") << std::vector<int>{1, 1, int(3000000000u), 1, int(0xFFFFFFFFu), 1, 2147483647, 1, 0}
                                          << "127.0.0.1"
                                          << QByteArray("Main=1 Bus=1[-1294967296] Speech=1[-1] GIS=1[2147483647] Call=1[0]");
    // Not bound to one address: another local address of the loopback net.
    QTest::newRow("other local address") << std::vector<int>{1, 1, 57, 1, 3, 1, 2, 1, 5} << "127.0.0.2"
                                         << QByteArray("Main=1 Bus=1[57] Speech=1[3] GIS=1[2] Call=1[5]");
}

void StatusServerTest::statusText()
{
    QFETCH(std::vector<int>, values);
    QFETCH(QString, address);
    QFETCH(QByteArray, text);

    StatusFrame frame;
    QVERIFY(frame.server.StartStatusServer(frame.GetSafeHwnd()));
    QCOMPARE(frame.server.m_serverState, 99);
    QCOMPARE(frame.server.m_lastError, 0);
    publish(frame.server, values);

    auto client = startClient(address);
    QVERIFY(finished(*client));
    QCOMPARE(client->exitCode(), 0); // the end of the stream came
    // The text, its zero byte, and nothing after it.
    QCOMPARE(client->readAllStandardOutput(), text + QByteArray(1, '\0'));
    QCOMPARE(frame.notices, 1);
}

void StatusServerTest::clientsAtOnce()
{
    StatusFrame frame;
    QVERIFY(frame.server.StartStatusServer(frame.GetSafeHwnd()));
    publish(frame.server, {1, 1, 57, 1, 3, 1, 2, 1, 5});

    // More clients than the backlog: each one is answered whole.
    std::vector<std::unique_ptr<QProcess>> clients;
    for (int i = 0; i < 12; ++i)
        clients.push_back(startClient());
    const QByteArray text = QByteArray("Main=1 Bus=1[57] Speech=1[3] GIS=1[2] Call=1[5]") + '\0';
    for (auto &client : clients) {
        QVERIFY(finished(*client));
        QCOMPARE(client->exitCode(), 0);
        QCOMPARE(client->readAllStandardOutput(), text);
    }
}

void StatusServerTest::acceptWithoutConnection()
{
    StatusFrame frame;
    QVERIFY(frame.server.StartStatusServer(frame.GetSafeHwnd()));
    // Nothing is waiting: the answer is at once, without a connection.
    QVERIFY(!frame.server.ServeStatusClient());

    // The notice that a stray call consumed nothing of still comes for the
    // next client.
    auto client = startClient();
    QVERIFY(finished(*client));
    QCOMPARE(client->exitCode(), 0);
    QCOMPARE(frame.notices, 1);
}

void StatusServerTest::portTaken_data()
{
    QTest::addColumn<bool>("byAnotherProgram");
    QTest::newRow("another program") << true;
    QTest::newRow("a second server") << false;
}

void StatusServerTest::portTaken()
{
    QFETCH(bool, byAnotherProgram);

    QProcess holder;
    StatusFrame first;
    if (byAnotherProgram) {
        holder.start(QStringLiteral(STATUS_CLIENT), {QStringLiteral("--hold"), port});
        QVERIFY(QTest::qWaitFor([&] { return holder.canReadLine() || holder.state() == QProcess::NotRunning; },
                                90000));
        QCOMPARE(holder.readLine(), QByteArray("listening\n"));
    } else {
        QVERIFY(first.server.StartStatusServer(first.GetSafeHwnd()));
        publish(first.server, {1, 1, 4, 1, 3, 1, 2, 1, 1});
    }

    StatusFrame second;
    QVERIFY(!second.server.StartStatusServer(second.GetSafeHwnd()));
    QCOMPARE(second.server.m_serverState, 3); // bind
    QCOMPARE(second.server.m_lastError, EADDRINUSE);
    // The socket of step 2 stays until the server is closed.
    QVERIFY(second.server.m_socket != INVALID_SOCKET);

    if (!byAnotherProgram) {
        // The server that holds the port goes on serving.
        auto client = startClient();
        QVERIFY(finished(*client));
        QCOMPARE(client->readAllStandardOutput(),
                 QByteArray("Main=1 Bus=1[4] Speech=1[3] GIS=1[2] Call=1[1]") + '\0');
        QCOMPARE(first.notices, 1);
        QCOMPARE(second.notices, 0);
    }

    second.server.CloseStatusServer();
    QCOMPARE(second.server.m_serverState, 0);
    QCOMPARE(second.server.m_lastError, 0);
    QCOMPARE(second.server.m_socket, INVALID_SOCKET);

    if (byAnotherProgram) {
        holder.closeWriteChannel();
        QVERIFY(finished(holder));
    }
}

void StatusServerTest::startAgainAfterServing()
{
    // A monitor that has answered clients and ends leaves their connections
    // waiting out their time; the next monitor must get the port all the
    // same.
    {
        StatusFrame frame;
        QVERIFY(frame.server.StartStatusServer(frame.GetSafeHwnd()));
        auto client = startClient();
        QVERIFY(finished(*client));
        QCOMPARE(client->exitCode(), 0);
    }
    StatusFrame next;
    QVERIFY(next.server.StartStatusServer(next.GetSafeHwnd()));
    QCOMPARE(next.server.m_serverState, 99);
    auto client = startClient();
    QVERIFY(finished(*client));
    QCOMPARE(client->exitCode(), 0);
}

void StatusServerTest::noSocketLeft()
{
    rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Every descriptor below a low limit taken: socket fails.
    rlimit low = saved;
    low.rlim_cur = 64;
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    for (int fd; (fd = dup(0)) >= 0;)
        taken.push_back(fd);

    StatusFrame frame;
    const bool started = frame.server.StartStatusServer(frame.GetSafeHwnd());
    const int state = frame.server.m_serverState;
    const int error = frame.server.m_lastError;
    const SOCKET socket = frame.server.m_socket;

    for (int fd : taken)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);

    QVERIFY(!started);
    QCOMPARE(state, 2);
    QCOMPARE(error, EMFILE);
    QCOMPARE(socket, INVALID_SOCKET);
}

void StatusServerTest::closeStatusServer()
{
    StatusFrame frame;
    QVERIFY(frame.server.StartStatusServer(frame.GetSafeHwnd()));
    frame.server.CloseStatusServer();
    QCOMPARE(frame.server.m_serverState, 0);
    QCOMPARE(frame.server.m_lastError, 0);
    QCOMPARE(frame.server.m_socket, INVALID_SOCKET);
    frame.server.CloseStatusServer();
    QCOMPARE(frame.server.m_serverState, 0);

    // Nobody listens any more.
    auto client = startClient();
    QVERIFY(finished(*client));
    QCOMPARE(client->exitCode(), 2);
    QCOMPARE(frame.notices, 0);
}

QTEST_GUILESS_MAIN(StatusServerTest)
#include "tst_statusserver.moc"
