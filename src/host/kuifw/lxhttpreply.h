#pragma once

#include "kuifw/lxhttpanswerreader.h"
#include "kuifw/lxhttpcontentdecoder.h"

#include <QAbstractSocket>
#include <QBasicTimer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <memory>

class LxHttpConnectionPool;
class QTcpSocket;

// A plain-HTTP GET carried by the host itself on the GUI thread: event-driven, on a connection kept
// from an earlier GET to the same server or a new one, the body decoded as it arrives. It keeps the
// contract of the network access manager's replies that the HTTP manager relies on: readyRead() for
// each piece of decoded body, redirected() answered by redirectAllowed() or abort(),
// errorOccurred() before finished(), the status in HttpStatusCodeAttribute, and the request's
// transfer time-out, largest number of redirects and decompression bound.
class LxHttpReply : public QNetworkReply
{
    Q_OBJECT

public:
    LxHttpReply(const QNetworkRequest &request, LxHttpConnectionPool *pool, QObject *parent);
    ~LxHttpReply() override;

    void abort() override;
    bool isSequential() const override;
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void connectTo(const QUrl &url);
    void sendRequest();
    void readArrivedBytes();
    void takeWireBytes(QByteArrayView bytes);
    bool takeHead();
    void redirectTo(const QByteArray &location);
    void followRedirect();
    void decodeBody();
    void takeEndOfStream();
    void takeSocketError(QAbstractSocket::SocketError error);
    bool retryOnNewConnection();
    void noteActivity();
    void succeed(bool connectionClean);
    void fail(NetworkError error, const QString &text);
    void end();
    void dropConnection();

    QPointer<LxHttpConnectionPool> m_pool;
    QTcpSocket *m_socket = nullptr;
    bool m_connectionReused = false;
    bool m_answerArrived = false;
    bool m_mayRetry = true;
    std::unique_ptr<LxHttpAnswerReader> m_reader;
    std::unique_ptr<LxHttpContentDecoder> m_decoder;
    QByteArray m_codedBody;
    QByteArray m_unread;
    qint64 m_decodedBytes = 0;
    qint64 m_bodyBound;
    int m_redirectsLeft;
    QUrl m_redirectTarget;
    bool m_redirectAllowed = false;
    bool m_ended = false;
    int m_silenceLimitMs;
    QElapsedTimer m_sinceActivity;
    QBasicTimer m_silenceTimer;
};
