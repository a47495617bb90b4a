// SPDX-License-Identifier: Apache-2.0
#include "kuifw/lxhttpheadwatch.h"

#include "kuifw/lxhttptransfer.h"
#include "kuifw/lxtcpconnections.h"

#include <QCoreApplication>
#include <QEvent>
#include <QNetworkReply>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace {

// A head past its bound is found within this time; Qt reads about a byte a microsecond.
constexpr int kCountingIntervalMs = 5;
// Time for the network layer's thread to close the connection of an aborted reply itself.
constexpr int kAbortGraceMs = 100;

} // namespace

LxHttpHeadWatch::LxHttpHeadWatch(QObject *parent) : QObject(parent), m_counting(this)
{
    m_counting.setInterval(kCountingIntervalMs);
    m_counting.setTimerType(Qt::PreciseTimer);
    connect(&m_counting, &QTimer::timeout, this, &LxHttpHeadWatch::countHeads);
}

LxHttpHeadWatch::BytesRead LxHttpHeadWatch::bytesReadOn(quint16 port)
{
    BytesRead read;
    for (const LxTcpConnections::Connection &connection : LxTcpConnections::toPorts({port}))
        read.insert(connection.inode, connection.bytesRead);
    return read;
}

void LxHttpHeadWatch::begin(LxHttpTransfer *transfer, quint16 port)
{
    const BytesRead now = bytesReadOn(port);
    Port &under = m_ports[port];
    if (under.transfers.isEmpty())
        under.atFirstBegin = now;
    under.transfers.append(transfer);
    m_portOf.insert(transfer, port);
    m_heads.insert(transfer, {port, now});
    if (!m_counting.isActive())
        m_counting.start();
}

void LxHttpHeadWatch::headRead(LxHttpTransfer *transfer)
{
    m_heads.remove(transfer);
}

void LxHttpHeadWatch::moveTo(LxHttpTransfer *transfer, quint16 port)
{
    leavePort(transfer, false);
    begin(transfer, port);
}

void LxHttpHeadWatch::end(LxHttpTransfer *transfer, bool failed)
{
    m_heads.remove(transfer);
    leavePort(transfer, failed);
}

void LxHttpHeadWatch::leavePort(LxHttpTransfer *transfer, bool failed)
{
    const auto portOf = m_portOf.constFind(transfer);
    if (portOf == m_portOf.cend())
        return;
    const quint16 port = *portOf;
    m_portOf.erase(portOf);
    Port &under = m_ports[port];
    under.transfers.removeOne(transfer);
    under.someFailed = under.someFailed || failed;
    if (!under.transfers.isEmpty())
        return;
    // Connections that carried nothing since are kept for the next transfer.
    if (under.someFailed) {
        GivenUp givenUp{port, {}, QDeadlineTimer(kAbortGraceMs)};
        for (const LxTcpConnections::Connection &connection : LxTcpConnections::toPorts({port})) {
            if (connection.bytesRead != under.atFirstBegin.value(connection.inode, -1))
                givenUp.atEnd.insert(connection.inode, connection.bytesRead);
        }
        if (!givenUp.atEnd.isEmpty())
            m_givenUp.append(givenUp);
        if (!m_counting.isActive())
            m_counting.start();
    }
    m_ports.remove(port);
}

// A connection of an answer given up that is still open is one the network layer's thread cannot let
// go of, or one it keeps for the next request although its answer failed. Cutting it at once instead
// would make that thread report the close to a reply already aborted, which warns about a second
// error.
void LxHttpHeadWatch::cutStillRead()
{
    QSet<quint16> ports;
    for (const GivenUp &givenUp : std::as_const(m_givenUp)) {
        if (givenUp.grace.hasExpired())
            ports.insert(givenUp.port);
    }
    if (ports.isEmpty())
        return;
    const QList<LxTcpConnections::Connection> connections = LxTcpConnections::toPorts(ports);
    for (auto it = m_givenUp.begin(); it != m_givenUp.end();) {
        if (!it->grace.hasExpired()) {
            ++it;
            continue;
        }
        for (const LxTcpConnections::Connection &connection : connections) {
            if (connection.serverPort == it->port && it->atEnd.contains(connection.inode))
                LxTcpConnections::cut(connection);
        }
        it = m_givenUp.erase(it);
    }
}

void LxHttpHeadWatch::cutAll()
{
    QSet<quint16> ports;
    for (auto it = m_ports.cbegin(); it != m_ports.cend(); ++it)
        ports.insert(it.key());
    for (const GivenUp &givenUp : std::as_const(m_givenUp))
        ports.insert(givenUp.port);
    for (const LxTcpConnections::Connection &connection : LxTcpConnections::toPorts(ports))
        LxTcpConnections::cut(connection);
    m_ports.clear();
    m_portOf.clear();
    m_heads.clear();
    m_givenUp.clear();
}

void LxHttpHeadWatch::countHeads()
{
    cutStillRead();
    QSet<quint16> ports;
    for (const Head &head : std::as_const(m_heads))
        ports.insert(head.port);
    if (ports.isEmpty()) {
        if (m_givenUp.isEmpty())
            m_counting.stop();
        return;
    }
    const QList<LxTcpConnections::Connection> connections = LxTcpConnections::toPorts(ports);
    QList<QPointer<LxHttpTransfer>> overfull;
    for (auto it = m_heads.begin(); it != m_heads.end(); ++it) {
        qint64 read = 0;
        BytesRead now;
        for (const LxTcpConnections::Connection &connection : connections) {
            if (connection.serverPort != it->port)
                continue;
            now.insert(connection.inode, connection.bytesRead);
            read += std::max<qint64>(0, connection.bytesRead - it->atStart.value(connection.inode, 0));
        }
        if (m_ports.value(it->port).transfers.size() != 1)
            it->atStart = now;
        else if (read > it.key()->maxHeadBytes())
            overfull.append(it.key());
    }
    // Reading a head whole, Qt's network thread hands it over before it reads on: a head that came
    // meanwhile is taken first, and only a transfer still without its head has one past its bound.
    for (const QPointer<LxHttpTransfer> &transfer : std::as_const(overfull)) {
        if (transfer && transfer->reply())
            QCoreApplication::sendPostedEvents(transfer->reply(), QEvent::MetaCall);
        if (transfer && m_heads.contains(transfer))
            transfer->failHeadTooLarge();
    }
}
