// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>

// A plain HTTP/1.1 server on loopback for answers no well-behaved server gives: it records each
// request exactly as it arrived, and answers every request with the same answer, which may
// trickle its body one byte at a time for ever, or a request for a given target with bytes of its
// own. Lives on the thread that creates it.
class RawHttpServer : public QTcpServer
{
    Q_OBJECT

public:
    // Each request gets 200, these headers and this body at once.
    void answerWith(const QByteArray &body, const QByteArray &extraHeaders = QByteArray());
    // Each request gets 200, a length far above what it sends, and one byte every intervalMs.
    void trickle(int intervalMs);
    // Requests for this target get exactly these bytes, after which the server hangs up, or stays
    // silent with the connection open.
    void answerRaw(const QByteArray &target, const QByteArray &wire, bool keepOpen = false);
    // Requests for every target without bytes of its own get these, after which the server hangs up.
    void answerRawToAll(const QByteArray &wire) { m_rawAnswerToAll = wire; }
    // Every request gets opening, then filler again and again, as fast as the client takes it, until
    // the client hangs up: an answer that never ends.
    void answerEndlessly(const QByteArray &opening, const QByteArray &filler);
    // A connection kept open after an answer is hung up on at its next request, unanswered, as a
    // server does whose idle time-out runs out just then.
    void hangUpOnReuse(bool hangUp) { m_hangUpOnReuse = hangUp; }

    bool listenOnLoopback();
    // Listens on the IPv6 loopback address instead; false where the machine has none.
    bool listenOnIpv6Loopback();
    QString address() const;
    // The request targets ("/path?query") as they came over the wire, in order.
    const QList<QByteArray> &targets() const { return m_targets; }
    // The whole request heads, request line and headers, as they came over the wire, in order.
    const QList<QByteArray> &heads() const { return m_heads; }
    // The first bytes of every connection, HTTP or not (a TLS handshake, say), in order.
    const QList<QByteArray> &openings() const { return m_openings; }
    // Connections still open, trickling or waiting for their request.
    int openConnections() const;
    // Connections accepted so far.
    int connections() const { return m_connections; }

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void takeRequests(class QTcpSocket *socket);
    void takeRequest(QTcpSocket *socket, const QByteArray &target);
    void answer(QTcpSocket *socket);
    void answerEndlessly(QTcpSocket *socket);
    struct RawAnswer
    {
        QByteArray wire;
        bool keepOpen = false;
    };

    QByteArray m_body;
    QByteArray m_extraHeaders;
    int m_trickleMs = 0;
    int m_connections = 0;
    bool m_hangUpOnReuse = false;
    QHash<QByteArray, RawAnswer> m_rawAnswers;
    QByteArray m_rawAnswerToAll;
    QByteArray m_endlessOpening;
    QByteArray m_endlessFiller;
    QList<QByteArray> m_targets;
    QList<QByteArray> m_heads;
    QList<QByteArray> m_openings;
};
