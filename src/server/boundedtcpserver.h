#pragma once

#include <QTcpServer>

namespace zotipsd {

// Accepts at most maxConnections at a time and closes a connection that has sent no complete
// request for idleTimeout (measured from its opening or its last answer), so slow or silent
// clients cannot hold the server's sockets.
class BoundedTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    BoundedTcpServer(int maxConnections, int idleTimeoutMs, QObject *parent = nullptr);

    int openConnections() const { return m_open; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    int m_maxConnections;
    int m_idleTimeoutMs;
    int m_open = 0;
};

} // namespace zotipsd
