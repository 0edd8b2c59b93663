#pragma once

#include <QList>
#include <QObject>
#include <QSslError>
#include <QString>

class QHttpMultiPart;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Sends one finished speech recording to the speech-recognition service and
// turns the reply into `recognized` with the text or `unrecognized`. Only a
// valid recording of at most 20 s with at least 0.3 s of sound goes out, as an
// HTTPS multipart upload with the bearer token, taken from memory as it was
// checked; a reply has 7 s to come, only a success (2xx) of at most 64 KiB
// counts, and redirects are not followed. `unrecognized` says whether the
// service was asked: a recording refused here, or one with no service
// configured to ask, tells nothing of the service.
//
// A newer recording replaces the one still waiting for its reply (`supersede`,
// also done by a `recognize` while a reply is pending): the earlier request is
// aborted and its verdict dropped, so that it never acts on the newer search.
// Every reply is judged from itself and released once.
class KvSpeechToText : public QObject
{
    Q_OBJECT

public:
    // The longest recording sent, in milliseconds.
    static constexpr int longestRecording = 20000;

    KvSpeechToText(const QString &serviceHost, const QString &serviceToken, QObject *parent = nullptr);

signals:
    void recognized(QString text);
    void unrecognized(bool asked);

public slots:
    void recognize(QString wavFile);
    // A newer recording has begun: the verdict still to come is not wanted.
    void supersede();

protected slots:
    void sslErrors(QNetworkReply *reply, QList<QSslError> errors);
    void onRecognizeReply();

private slots:
    // Gives up a reply that holds more than any recognised text can be.
    void onReplyData();

private:
    QNetworkReply *m_pendingReply = nullptr;
    QNetworkAccessManager *m_manager;
    QTimer *m_requestTimer;
    QString m_serviceHost;
    QString m_serviceToken;
};
