/*
 * Lends out idle sockets and takes them back, passing ownership along through the QObject parent.
 * A socket in m_idle is a child of the pool with the pool's handlers attached; take() undoes both
 * before handing it over. Signals from an idle socket and the sweep timer both end in drop().
 */
#include "kuifw/lxhttpconnectionpool.h"

#include <QTcpSocket>
#include <QTimerEvent>

#include <algorithm>

namespace {

// Below the idle time-outs servers commonly apply, so that a kept connection is rarely stale.
constexpr int kIdleMs = 4000;
// Counts the connections to all servers together.
constexpr qsizetype kMostKept = 8;

} // namespace

LxHttpConnectionPool::LxHttpConnectionPool(QObject *parent) : QObject(parent) {}

QTcpSocket *LxHttpConnectionPool::take(const QString &host, quint16 port, QObject *owner)
{
    for (qsizetype index = m_idle.size() - 1; index >= 0; --index) {
        const Idle &idle = m_idle.at(index);
        if (idle.port != port || idle.host != host)
            continue;
        // Copied out first, because removeAt() invalidates the reference to the entry.
        QTcpSocket *socket = idle.socket;
        m_idle.removeAt(index);
        disconnect(socket, nullptr, this, nullptr);
        socket->setParent(owner);
        return socket;
    }
    return nullptr;
}

void LxHttpConnectionPool::keep(QTcpSocket *socket, const QString &host, quint16 port)
{
    if (m_idle.size() >= kMostKept || socket->state() != QAbstractSocket::ConnectedState)
        return close(socket);
    socket->setParent(this);
    Idle idle{socket, host, port, {}};
    idle.since.start();
    m_idle.append(idle);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { drop(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { drop(socket); });
    // A sweep every 2000 ms against a limit of 4000 ms lets an idle connection go about 4 to 6
    // seconds after it was kept.
    if (!m_sweep.isActive())
        m_sweep.start(kIdleMs / 2, Qt::CoarseTimer, this);
}

void LxHttpConnectionPool::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_sweep.timerId())
        return QObject::timerEvent(event);
    // Kept in order, so the expired ones lead.
    while (!m_idle.isEmpty() && m_idle.constFirst().since.hasExpired(kIdleMs))
        drop(m_idle.constFirst().socket);
    if (m_idle.isEmpty())
        m_sweep.stop();
}

void LxHttpConnectionPool::drop(QTcpSocket *socket)
{
    const auto found = std::find_if(m_idle.cbegin(), m_idle.cend(), [socket](const Idle &idle) { return idle.socket == socket; });
    if (found == m_idle.cend())
        return;
    m_idle.erase(found);
    // Detached before close(), whose abort() would emit disconnected() and call drop() again.
    disconnect(socket, nullptr, this, nullptr);
    close(socket);
}

void LxHttpConnectionPool::close(QTcpSocket *socket)
{
    socket->abort();
    // Deletion is deferred because drop() may be running inside one of this socket's own signals.
    socket->deleteLater();
}
