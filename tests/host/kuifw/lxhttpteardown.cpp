// SPDX-License-Identifier: Apache-2.0
// An application that ends while GETs are still under way: the HTTP manager frees them with the
// application, delivers nothing during the teardown, and (under the sanitizers) leaves no leak.

#include "hostapi/kuifw/lxhttpmanager.h"
#include "hostapi/kuifw/lxhttpresponse.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

class CountingReceiver : public QObject
{
    Q_OBJECT

public:
    int answers = 0;

public slots:
    void on_answer(bool) { ++answers; }
};

int main(int argc, char **argv)
{
    CountingReceiver receiver;
    {
        QCoreApplication application(argc, argv);
        QTcpServer silentServer;
        if (!silentServer.listen(QHostAddress::LocalHost))
            return 2;
        int connections = 0;
        QObject::connect(&silentServer, &QTcpServer::newConnection, [&] {
            while (silentServer.hasPendingConnections())
                silentServer.nextPendingConnection();
            if (++connections == 2)
                application.quit();
        });
        const QString url = QStringLiteral("http://127.0.0.1:%1/never").arg(silentServer.serverPort());
        if (!LxHttpManager::getNocachedResponse(url, QStringLiteral("t"), &receiver, SLOT(on_answer(bool)))
            || !LxHttpManager::getNocachedResponse(url, QStringLiteral("t"), nullptr, nullptr))
            return 3;
        application.exec();
    }
    if (receiver.answers != 0) {
        std::fprintf(stderr, "an answer was delivered during the teardown\n");
        return 1;
    }
    return 0;
}

#include "lxhttpteardown.moc"
