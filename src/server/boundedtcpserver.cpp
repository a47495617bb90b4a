/*
 * Caps the number of open connections and ties to each accepted socket a single-shot deadline and
 * a count of received bytes, both of which start afresh whenever answer bytes are written.
 */
#include "boundedtcpserver.h"

#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace zotipsd {

BoundedTcpServer::BoundedTcpServer(int maxConnections, int idleTimeoutMs, QObject *parent)
    : QTcpServer(parent), m_maxConnections(maxConnections), m_idleTimeoutMs(idleTimeoutMs)
{
    setListenBacklogSize(1024);
}

void BoundedTcpServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    // The descriptor goes to the socket even at the limit, so that abort has a connection to
    // close.
    if (!socket->setSocketDescriptor(descriptor) || m_open >= m_maxConnections) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++m_open;
    // Connected only after the increment, so a refused socket never lowers the count.
    connect(socket, &QObject::destroyed, this, [this] { --m_open; });
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    deadline->setInterval(m_idleTimeoutMs);
    connect(deadline, &QTimer::timeout, socket, &QTcpSocket::abort);
    // Connected before the HTTP server's reader, so each new chunk is seen before it is consumed.
    auto received = std::make_shared<qint64>(0);
    connect(socket, &QTcpSocket::readyRead, socket, [socket, received] {
        *received += socket->bytesAvailable();
        if (*received > kMaxRequestBytes)
            socket->abort();
    });
    // Only outgoing bytes restart the deadline; a client that keeps sending gains no time by it.
    connect(socket, &QTcpSocket::bytesWritten, deadline, [deadline, received] {
        *received = 0;
        deadline->start();
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    deadline->start();
    addPendingConnection(socket);
}

} // namespace zotipsd
