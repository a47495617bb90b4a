// SPDX-License-Identifier: Apache-2.0
#include "rawhttpserver.h"

#include <QTcpSocket>
#include <QTimer>

void RawHttpServer::answerWith(const QByteArray &body, const QByteArray &extraHeaders)
{
    m_body = body;
    m_extraHeaders = extraHeaders;
    m_trickleMs = 0;
}

void RawHttpServer::trickle(int intervalMs)
{
    m_trickleMs = intervalMs;
}

void RawHttpServer::answerRaw(const QByteArray &target, const QByteArray &wire, bool keepOpen)
{
    m_rawAnswers.insert(target, {wire, keepOpen});
}

void RawHttpServer::answerEndlessly(const QByteArray &opening, const QByteArray &filler)
{
    m_endlessOpening = opening;
    m_endlessFiller = filler;
}

bool RawHttpServer::listenOnLoopback()
{
    return listen(QHostAddress::LocalHost);
}

bool RawHttpServer::listenOnIpv6Loopback()
{
    return listen(QHostAddress::LocalHostIPv6);
}

QString RawHttpServer::address() const
{
    if (serverAddress().protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("http://[::1]:%1").arg(serverPort());
    return QStringLiteral("http://127.0.0.1:%1").arg(serverPort());
}

int RawHttpServer::openConnections() const
{
    return int(findChildren<QTcpSocket *>().size());
}

void RawHttpServer::incomingConnection(qintptr socketDescriptor)
{
    ++m_connections;
    auto *socket = new QTcpSocket(this);
    socket->setSocketDescriptor(socketDescriptor);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { takeRequests(socket); });
}

// Several requests may come one after another on a connection that a raw answer kept open.
void RawHttpServer::takeRequests(QTcpSocket *socket)
{
    if (!socket->property("opened").toBool()) {
        socket->setProperty("opened", true);
        m_openings.append(socket->peek(16));
    }
    while (socket->isOpen() && !socket->property("answered").toBool()) {
        // A whole head has arrived once a blank line ends it; GETs carry no body.
        const qsizetype headEnd = socket->peek(64 * 1024).indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QByteArray head = socket->read(headEnd + 4);
        m_heads.append(head);
        m_targets.append(head.left(head.indexOf("\r\n")).split(' ').value(1));
        takeRequest(socket, m_targets.constLast());
    }
}

void RawHttpServer::takeRequest(QTcpSocket *socket, const QByteArray &target)
{
    const int earlierRequests = socket->property("requests").toInt();
    socket->setProperty("requests", earlierRequests + 1);
    if (m_hangUpOnReuse && earlierRequests > 0) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (!m_endlessFiller.isEmpty()) {
        socket->setProperty("answered", true);
        return answerEndlessly(socket);
    }
    auto raw = m_rawAnswers.constFind(target);
    if (raw == m_rawAnswers.cend() && !m_rawAnswerToAll.isEmpty())
        raw = m_rawAnswers.insert(target, {m_rawAnswerToAll, false});
    socket->setProperty("answered", raw == m_rawAnswers.cend() || !raw->keepOpen);
    if (raw == m_rawAnswers.cend())
        return answer(socket);
    socket->write(raw->wire);
    if (!raw->keepOpen)
        socket->disconnectFromHost();
}

void RawHttpServer::answer(QTcpSocket *socket)
{
    if (m_trickleMs == 0) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n" + m_extraHeaders
                      + "Content-Length: " + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n");
        socket->write(m_body);
        socket->disconnectFromHost();
        return;
    }
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000000\r\n\r\n");
    auto *drip = new QTimer(socket);
    connect(drip, &QTimer::timeout, socket, [socket] { socket->write("x"); });
    drip->start(m_trickleMs);
}

// Written a little ahead of what the client has taken, so that a client that reads keeps finding more.
void RawHttpServer::answerEndlessly(QTcpSocket *socket)
{
    const qint64 ahead = 4 * m_endlessFiller.size();
    const QByteArray filler = m_endlessFiller;
    const auto topUp = [socket, filler, ahead] {
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < ahead)
            socket->write(filler);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
    socket->write(m_endlessOpening);
    topUp();
}
