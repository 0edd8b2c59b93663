#include "KvSpeechToText.h"

#include "WavFileInfo.h"
#include "platform/RegularFile.h"

#include <QDebug>
#include <QFile>
#include <QHttpMultiPart>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace {

const char requestPath[] = "/api/asr/recognize";
const char boundary[] = "----WebKitFormBoundary7MA4YWxkTrZu0gW";
const int replyTimeout = 7000;
const int leastSpeech = 300;
// The largest file that can pass the check: the header and the data of
// 20000 ms (one byte more is 20001 ms), with room for a few bytes after it.
const qint64 largestRecording = 44 + 640031 + 1024;
// A recognised destination is a short text; a reply larger than this is no
// answer of the service and is not read.
const qint64 largestReply = 64 * 1024;

QString errorName(QNetworkReply::NetworkError error)
{
    return QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error));
}

// Without a host there is nobody to ask: the absent setting reaches us as the
// text "undefined", which would only become a name look-up going nowhere.
bool hostConfigured(const QString &host)
{
    return !host.isEmpty() && host != QLatin1String("undefined");
}

} // namespace

KvSpeechToText::KvSpeechToText(const QString &serviceHost, const QString &serviceToken, QObject *parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
    , m_requestTimer(new QTimer(this))
    , m_serviceHost(serviceHost)
    , m_serviceToken(serviceToken)
{
    connect(m_manager, &QNetworkAccessManager::sslErrors, this, &KvSpeechToText::sslErrors);
    m_requestTimer->setInterval(replyTimeout);
    m_requestTimer->setSingleShot(true);
    // Connected before any reply's abort, so the message comes first.
    connect(m_requestTimer, &QTimer::timeout, this, [] { qDebug() << "Recognition response TIMEOUT"; });
}

void KvSpeechToText::recognize(QString wavFile)
{
    // What is sent is what was checked: the file is read once, into memory,
    // and both the check and the upload take those bytes. The next recording
    // rewrites the file while this one may still wait for its connection.
    QFile file;
    QByteArray recording;
    bool inMemory = false;
    if (RegularFile::openForReading(file, wavFile)) {
        recording = file.read(largestRecording + 1);
        inMemory = recording.size() <= largestRecording;
        file.close();
    }
    // A file too large to be sent (a recording left running) is checked where
    // it lies, in pieces, and refused.
    const WavFileInfo info = inMemory ? WavFileInfo(recording) : WavFileInfo(wavFile);
    qDebug() << "Wav valid:" << info.isValid();
    qDebug() << "Total duration:" << info.totalDuration();
    qDebug() << "Non silence duration:" << info.nonSilenceDuration();
    if (!info.isValid() || info.totalDuration() > longestRecording
        || info.nonSilenceDuration() < leastSpeech || !inMemory) {
        emit unrecognized(false);
        return;
    }
    if (!hostConfigured(m_serviceHost)) {
        emit unrecognized(false);
        return;
    }

    // The newer recording wins over one still waiting.
    supersede();

    QNetworkRequest request(QUrl(QStringLiteral("https://") + m_serviceHost + QLatin1String(requestPath)));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("multipart/form-data; boundary=%1")
                          .arg(QLatin1String(boundary))
                          .toLatin1());
    request.setRawHeader("Authorization", (QStringLiteral("Bearer ") + m_serviceToken).toLatin1());
    // The text is the answer of this service alone: a redirect is an answer
    // without it, never a place to send the recording and the token.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    // Belongs to the reply once posted, and goes with it.
    auto *body = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    body->setBoundary(QByteArray(boundary));

    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QByteArrayLiteral("form-data; name=\"file\"; filename=\"10sec.wav\""));
    part.setBody(recording);
    body->append(part);

    m_pendingReply = m_manager->post(request, body);
    body->setParent(m_pendingReply);
    // Held to the bound: the reply stops reading from the network once it
    // holds more than a destination can be, and is given up then.
    m_pendingReply->setReadBufferSize(largestReply + 1);

    connect(m_pendingReply, &QNetworkReply::readyRead, this, &KvSpeechToText::onReplyData);
    connect(m_pendingReply, &QNetworkReply::finished, this, &KvSpeechToText::onRecognizeReply);
    connect(m_requestTimer, &QTimer::timeout, m_pendingReply, &QNetworkReply::abort);
    m_requestTimer->start();
}

void KvSpeechToText::supersede()
{
    QNetworkReply *replaced = std::exchange(m_pendingReply, nullptr);
    if (!replaced)
        return;
    m_requestTimer->stop();
    // Finishes within the call, as a reply that is no longer the pending one.
    replaced->abort();
}

void KvSpeechToText::onReplyData()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply || reply->bytesAvailable() <= largestReply)
        return;
    qDebug().noquote() << "Recognition reply larger than" << largestReply << "bytes: aborted";
    reply->abort();
}

void KvSpeechToText::sslErrors(QNetworkReply *reply, QList<QSslError> errors)
{
    Q_UNUSED(reply);
    QString text;
    for (const QSslError &error : errors) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += error.errorString();
    }
    qDebug().noquote() << text;
    // The errors stay in force: the reply fails and is judged as such.
}

void KvSpeechToText::onRecognizeReply()
{
    // Judged from the reply that finished, which is the pending one unless a
    // newer recording has replaced it.
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    disconnect(m_requestTimer, nullptr, reply, nullptr);
    reply->deleteLater();
    if (reply != m_pendingReply) {
        // Whatever it says belongs to a search the passenger has left.
        qDebug() << "Recognition result dropped: a newer recording replaced it";
        return;
    }
    m_requestTimer->stop();
    m_pendingReply = nullptr;

    // An aborted reply has finished too, but holds nothing to read.
    QByteArray body = reply->isFinished() && reply->isOpen() ? reply->read(largestReply + 1) : QByteArray();
    const bool tooLarge = body.size() > largestReply;
    if (tooLarge)
        body.clear();
    const int end = body.indexOf('\0');
    const QString text = QString::fromUtf8(body.constData(), end < 0 ? body.size() : end);
    qDebug().noquote() << "Recognition result:" << text << " Reply result:" << errorName(reply->error());

    // Only a success carries the text: a redirect, for one, has no error.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool success = status >= 200 && status < 300;
    // Judged by what it begins with once the blanks around it are gone: an
    // error page or a JSON report can come after a line feed.
    const QString trimmed = text.trimmed();
    const bool refused = reply->error() != QNetworkReply::NoError || !success || tooLarge || trimmed.isEmpty()
        || trimmed.startsWith(QLatin1Char('{')) || trimmed.startsWith(QLatin1Char('['))
        || trimmed.startsWith(QLatin1Char('<'));

    if (refused)
        emit unrecognized(true);
    else
        emit recognized(text);
}
