#include "boundedtcpserver.h"

#include <QTcpSocket>
#include <QTimer>

namespace zotipsd {

BoundedTcpServer::BoundedTcpServer(int maxConnections, int idleTimeoutMs, QObject *parent)
    : QTcpServer(parent), m_maxConnections(maxConnections), m_idleTimeoutMs(idleTimeoutMs)
{
}

void BoundedTcpServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor) || m_open >= m_maxConnections) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++m_open;
    connect(socket, &QObject::destroyed, this, [this] { --m_open; });
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    deadline->setInterval(m_idleTimeoutMs);
    connect(deadline, &QTimer::timeout, socket, &QTcpSocket::abort);
    connect(socket, &QTcpSocket::bytesWritten, deadline, qOverload<>(&QTimer::start));
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    deadline->start();
    addPendingConnection(socket);
}

} // namespace zotipsd
