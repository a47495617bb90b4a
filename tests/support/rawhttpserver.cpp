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

bool RawHttpServer::listenOnLoopback()
{
    return listen(QHostAddress::LocalHost);
}

QString RawHttpServer::address() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(serverPort());
}

int RawHttpServer::openConnections() const
{
    return int(findChildren<QTcpSocket *>().size());
}

void RawHttpServer::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new QTcpSocket(this);
    socket->setSocketDescriptor(socketDescriptor);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        // The whole head has arrived once a blank line ends it; GETs carry no body.
        if (!socket->peek(64 * 1024).contains("\r\n\r\n") || socket->property("answered").toBool())
            return;
        socket->setProperty("answered", true);
        const QByteArray requestLine = socket->readLine();
        m_targets.append(requestLine.split(' ').value(1));
        answer(socket);
    });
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
