// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QtGlobal>

class QHttpServer;

// Starts server on 127.0.0.1 at a free port and gives the port, 0 on failure. Qt 6.4 listens through
// QHttpServer::listen; later versions bind a QTcpServer instead, so start-up stays in this one place.
quint16 listenOnLoopback(QHttpServer &server);
