// The monitor's status port under load: the Orvento program, adopting a
// live health record that a stand-in kiosk writes every 2 s (so its checks
// run once a second on a record), answers clients on several threads that
// connect over loopback, read the whole answer and close, as fast as they
// can. Reports the answered connections per second and any answer that was
// not one whole status text with its zero byte.
//
//   bench_statusport ORVENTO RECORD_WRITER [THREADS] [SECONDS]
//
// Run it in a namespace of its own with a display (scripts/bench).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int StatusPort = 51632;

enum class Answer { Whole, Broken, Refused };

Answer askOnce()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return Answer::Refused;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(StatusPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(s);
        return Answer::Refused;
    }
    char text[1024];
    size_t length = 0;
    for (;;) {
        const ssize_t got = ::read(s, text + length, sizeof text - length);
        if (got <= 0)
            break;
        length += size_t(got);
        if (length == sizeof text)
            break;
    }
    ::close(s);
    // "Main=..." up to "Call=S[N]", then exactly one zero byte.
    const bool whole = length > 40 && std::strncmp(text, "Main=", 5) == 0 && text[length - 1] == '\0'
        && std::memchr(text, '\0', length) == text + length - 1 && text[length - 2] == ']'
        && std::strstr(text, " Call=") != nullptr;
    return whole ? Answer::Whole : Answer::Broken;
}

bool writerSays(QProcess &writer, const QByteArray &command)
{
    writer.write(command + '\n');
    if (!writer.waitForReadyRead(60000))
        return false;
    return writer.readLine().startsWith("ok");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_statusport ORVENTO RECORD_WRITER [THREADS] [SECONDS]\n");
        return 1;
    }
    const int threads = argc > 3 ? std::atoi(argv[3]) : 4;
    const int seconds = argc > 4 ? std::atoi(argv[4]) : 10;

    QProcess writer;
    writer.start(QString::fromLocal8Bit(argv[2]), {QStringLiteral("serve")});
    if (!writer.waitForStarted(60000) || !writerSays(writer, "create") || !writerSays(writer, "beat")) {
        std::fprintf(stderr, "bench_statusport: the stand-in kiosk did not start\n");
        return 1;
    }
    QTimer beats;
    QObject::connect(&beats, &QTimer::timeout, [&] { writerSays(writer, "beat"); });
    beats.start(2000);

    // A folder of its own with no kiosk program: it adopts the record.
    QTemporaryDir folder;
    const QString program = folder.filePath(QStringLiteral("Orvento"));
    QFile::copy(QString::fromLocal8Bit(argv[1]), program);
    QProcess monitor;
    monitor.setWorkingDirectory(folder.path());
    monitor.start(program, QStringList());
    if (!monitor.waitForStarted(60000)) {
        std::fprintf(stderr, "bench_statusport: Orvento did not start\n");
        return 1;
    }
    QElapsedTimer waited;
    waited.start();
    while (askOnce() != Answer::Whole) {
        if (waited.elapsed() > 90000) {
            std::fprintf(stderr, "bench_statusport: the status port did not answer\n");
            return 1;
        }
        QCoreApplication::processEvents();
        QThread::msleep(50);
    }

    std::atomic<bool> running{true};
    std::atomic<long> whole{0}, broken{0}, refused{0};
    std::vector<std::thread> clients;
    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 0; i < threads; ++i) {
        clients.emplace_back([&] {
            while (running) {
                switch (askOnce()) {
                case Answer::Whole: ++whole; break;
                case Answer::Broken: ++broken; break;
                case Answer::Refused: ++refused; break;
                }
            }
        });
    }
    // The stand-in goes on writing meanwhile.
    while (elapsed.elapsed() < seconds * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        QThread::msleep(20);
    }
    running = false;
    for (auto &client : clients)
        client.join();
    const double took = elapsed.elapsed() / 1000.0;

    const bool monitorRan = monitor.state() == QProcess::Running;
    monitor.kill();
    monitor.waitForFinished(60000);
    writer.closeWriteChannel();
    writer.kill();
    writer.waitForFinished(60000);

    std::printf("status port: %.0f answered connections/s over %.1f s from %d client threads "
                "(target >= 10000); %ld whole, %ld not whole, %ld refused; monitor %s\n",
                whole / took, took, threads, long(whole), long(broken), long(refused),
                monitorRan ? "ran throughout" : "ENDED");
    return broken == 0 && monitorRan ? 0 : 2;
}
