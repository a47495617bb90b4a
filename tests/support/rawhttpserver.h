#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>

// A plain HTTP/1.1 server on loopback for answers no well-behaved server gives: it records each
// request target exactly as it arrived, and answers every request with the same answer, which may
// trickle its body one byte at a time for ever. Lives on the thread that creates it.
class RawHttpServer : public QTcpServer
{
    Q_OBJECT

public:
    // Each request gets 200, these headers and this body at once.
    void answerWith(const QByteArray &body, const QByteArray &extraHeaders = QByteArray());
    // Each request gets 200, a length far above what it sends, and one byte every intervalMs.
    void trickle(int intervalMs);

    bool listenOnLoopback();
    QString address() const;
    // The request targets ("/path?query") as they came over the wire, in order.
    const QList<QByteArray> &targets() const { return m_targets; }
    // Connections still open, trickling or waiting for their request.
    int openConnections() const;

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void answer(class QTcpSocket *socket);

    QByteArray m_body;
    QByteArray m_extraHeaders;
    int m_trickleMs = 0;
    QList<QByteArray> m_targets;
};
