#include "kuifw/lxhttpconnectionpool.h"

#include <QTcpSocket>
#include <QTimerEvent>

namespace {

// Below the idle time-outs servers commonly apply, so that a kept connection is rarely stale.
constexpr int kIdleMs = 4000;
constexpr qsizetype kMostKept = 8;

} // namespace

LxHttpConnectionPool::LxHttpConnectionPool(QObject *parent) : QObject(parent) {}

QTcpSocket *LxHttpConnectionPool::take(const QString &host, quint16 port, QObject *owner)
{
    for (auto idle = m_idle.cbegin(); idle != m_idle.cend(); ++idle) {
        if (idle->port != port || idle->host != host)
            continue;
        QTcpSocket *socket = idle.key();
        m_idle.erase(idle);
        disconnect(socket, nullptr, this, nullptr);
        socket->setParent(owner);
        return socket;
    }
    return nullptr;
}

void LxHttpConnectionPool::keep(QTcpSocket *socket, const QString &host, quint16 port)
{
    if (m_idle.size() >= kMostKept || socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setParent(this);
    Idle idle{host, port, {}};
    idle.since.start();
    m_idle.insert(socket, idle);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { drop(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { drop(socket); });
    if (!m_sweep.isActive())
        m_sweep.start(kIdleMs / 2, Qt::CoarseTimer, this);
}

void LxHttpConnectionPool::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_sweep.timerId())
        return QObject::timerEvent(event);
    QList<QTcpSocket *> expired;
    for (auto idle = m_idle.cbegin(); idle != m_idle.cend(); ++idle) {
        if (idle->since.hasExpired(kIdleMs))
            expired.append(idle.key());
    }
    for (QTcpSocket *socket : std::as_const(expired))
        drop(socket);
    if (m_idle.isEmpty())
        m_sweep.stop();
}

void LxHttpConnectionPool::drop(QTcpSocket *socket)
{
    if (m_idle.remove(socket) == 0)
        return;
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}
