// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QList>
#include <QSet>
#include <QtGlobal>

// The process's TCP connections as the system counts them, looked at from any thread: those to a
// server port, how many bytes of each the process has read, and cutting one so that whoever reads it
// sees its end at once. Qt's HTTP layer reads its connections on a thread of its own and shows them to
// nobody; this is how its host bounds what that thread reads. Only Linux tells; elsewhere no
// connection is found.
namespace LxTcpConnections {

struct Connection
{
    // Tells the connection apart from any that later takes its descriptor.
    quint64 inode = 0;
    int descriptor = -1;
    quint16 serverPort = 0;
    // Received from the peer and taken by the reader, which may lag behind what has arrived.
    qint64 bytesRead = 0;
};

// The connections whose peer listens on one of these ports.
QList<Connection> toPorts(const QSet<quint16> &ports);
// Shuts the connection down both ways, unless its descriptor now names another one; true when cut.
bool cut(const Connection &connection);

} // namespace LxTcpConnections
