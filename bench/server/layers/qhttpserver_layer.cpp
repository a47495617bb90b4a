// SPDX-License-Identifier: Apache-2.0
// The HTTP layer prototype on Qt's QHttpServer with its connections taken in hand (a connection
// limit, an idle deadline and a byte bound per connection), serving the same bytes as the others;
// /data.do is answered about 1 ms later, as a commit would.
// Usage: qhttpserver_layer PORT FOLDER
#include <QCoreApplication>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {

// Serves files read at startup, and a delayed /data.do, from the application's event loop.
// BoundedTcpServer creates the socket of each accepted connection itself, attaches the limits to
// it as signal connections, and then hands it to QHttpServer through the queue of pending
// connections. The byte count and the deadline belong to one socket and start afresh when bytes
// are written to it; m_open is shared by all sockets and falls when a counted one is destroyed.
class BoundedTcpServer : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        // The descriptor is set before the limit is checked, so that a socket over the limit owns
        // it and abort closes the connection. A socket refused here was never counted, so nothing
        // lowers m_open for it.
        if (!socket->setSocketDescriptor(descriptor) || m_open >= 1000) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        ++m_open;
        connect(socket, &QObject::destroyed, this, [this] { --m_open; });
        auto *deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        deadline->setInterval(10000);
        connect(deadline, &QTimer::timeout, socket, &QTcpSocket::abort);
        auto received = std::make_shared<qint64>(0);
        // Connected before the socket is handed on, so this runs ahead of readers connected later
        // and still finds the bytes in the buffer. A total of 5242880 passes, one byte more
        // aborts.
        connect(socket, &QTcpSocket::readyRead, socket, [socket, received] {
            *received += socket->bytesAvailable();
            if (*received > 5 * 1024 * 1024)
                socket->abort();
        });
        // Only writing restarts the deadline; a client that keeps sending without getting an
        // answer is still cut off after 10 s.
        connect(socket, &QTcpSocket::bytesWritten, deadline, [deadline, received] {
            *received = 0;
            deadline->start();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        deadline->start();
        addPendingConnection(socket);
    }

private:
    int m_open = 0;
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const QByteArray tips = readFile(folder + "/tips.json");
    QHttpServer http;
    http.route("/tipsConf/getTipsInfo.do", QHttpServerRequest::Method::Get,
               [tips] { return QHttpServerResponse("application/json", tips); });
    for (const char *name : {"small.png", "large.png", "big.png"}) {
        const QByteArray bytes = readFile(folder + "/" + name);
        http.route(QString("/img/") + name, QHttpServerRequest::Method::Get,
                   [bytes] { return QHttpServerResponse("image/png", bytes); });
    }
    http.route("/data.do", QHttpServerRequest::Method::Get, [&app](const QHttpServerRequest &, QHttpServerResponder &&responder) {
        // The responder can only be moved, so a shared pointer keeps it alive in the timer's
        // lambda after this handler has returned.
        auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
        QTimer::singleShot(1, &app, [held] { held->write("ok\n", "text/plain"); });
    });
    http.route("/admin/<arg>", QHttpServerRequest::Method::Post,
               [](const QString &) { return QHttpServerResponse("text/plain", "token needed\n", QHttpServerResponse::StatusCode::Unauthorized); });
    auto *tcp = new BoundedTcpServer(&app);
    tcp->setListenBacklogSize(1024);
    // QHttpServer expects a server that is already listening, so this comes before bind.
    if (!tcp->listen(QHostAddress::LocalHost, QString(argv[1]).toUShort()))
        return 1;
    http.bind(tcp);
    std::printf("listening on port %u\n", tcp->serverPort());
    std::fflush(stdout);
    return app.exec();
}
