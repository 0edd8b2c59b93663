#include "KvSpeechToText.h"

#include "WavFileInfo.h"

#include <QDebug>
#include <QFile>
#include <QHttpMultiPart>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace {

const char requestPath[] = "/api/asr/recognize";
const char boundary[] = "----WebKitFormBoundary7MA4YWxkTrZu0gW";
const int replyTimeout = 7000;
const int longestRecording = 20000;
const int leastSpeech = 300;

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
    const WavFileInfo info(wavFile);
    qDebug() << "Wav valid:" << info.isValid();
    qDebug() << "Total duration:" << info.totalDuration();
    qDebug() << "Non silence duration:" << info.nonSilenceDuration();
    if (!info.isValid() || info.totalDuration() > longestRecording
        || info.nonSilenceDuration() < leastSpeech) {
        emit unrecognized();
        return;
    }
    if (!hostConfigured(m_serviceHost)) {
        emit unrecognized();
        return;
    }

    auto *file = new QFile(wavFile);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        emit unrecognized();
        return;
    }

    // The newer recording wins: the one still waiting is given up, and its
    // reply gives its own verdict now, before the new one is pending.
    if (m_pendingReply)
        m_pendingReply->abort();

    QNetworkRequest request(QUrl(QStringLiteral("https://") + m_serviceHost + QLatin1String(requestPath)));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("multipart/form-data; boundary=%1")
                          .arg(QLatin1String(boundary))
                          .toLatin1());
    request.setRawHeader("Authorization", (QStringLiteral("Bearer ") + m_serviceToken).toLatin1());

    // Belongs to the reply once posted, and goes with it.
    auto *body = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    body->setBoundary(QByteArray(boundary));

    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QByteArrayLiteral("form-data; name=\"file\"; filename=\"10sec.wav\""));
    part.setBodyDevice(file);
    file->setParent(body);
    body->append(part);

    m_pendingReply = m_manager->post(request, body);
    body->setParent(m_pendingReply);

    connect(m_pendingReply, &QNetworkReply::finished, this, &KvSpeechToText::onRecognizeReply);
    connect(m_requestTimer, &QTimer::timeout, m_pendingReply, &QNetworkReply::abort);
    m_requestTimer->start();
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
    // Judged from the reply that finished: a superseded one finishes while a
    // newer one is already on its way.
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    disconnect(m_requestTimer, nullptr, reply, nullptr);
    if (reply == m_pendingReply)
        m_requestTimer->stop();

    // An aborted reply has finished too, but holds nothing to read.
    const QByteArray body = reply->isFinished() && reply->isOpen() ? reply->readAll() : QByteArray();
    const int end = body.indexOf('\0');
    const QString text = QString::fromUtf8(body.constData(), end < 0 ? body.size() : end);
    qDebug().noquote() << "Recognition result:" << text << " Reply result:" << errorName(reply->error());

    const bool refused = reply->error() != QNetworkReply::NoError || text.isEmpty()
        || text.startsWith(QLatin1Char('{')) || text.startsWith(QLatin1Char('<'));

    reply->deleteLater();
    if (reply == m_pendingReply)
        m_pendingReply = nullptr;

    if (refused)
        emit unrecognized();
    else
        emit recognized(text);
}
