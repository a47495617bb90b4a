// SPDX-License-Identifier: Apache-2.0
#include "framework/loopbackhttpserver.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QTcpServer>

// Opens a loopback socket for an HTTP server, letting the system pick the port, through whichever
// call the Qt version offers.
quint16 listenOnLoopback(QHttpServer &server)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    return server.listen(QHostAddress::LocalHost, 0);
#else
    auto *tcpServer = new QTcpServer(&server);
    // bind takes only a socket that already listens, so listen comes first.
    if (!tcpServer->listen(QHostAddress::LocalHost, 0) || !server.bind(tcpServer)) {
        // Otherwise the failed socket would stay a child of the server for as long as the server
        // lives.
        delete tcpServer;
        return 0;
    }
    return tcpServer->serverPort();
#endif
}
