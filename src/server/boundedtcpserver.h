#pragma once

#include <QTcpServer>

namespace zotipsd {

// Accepts at most maxConnections at a time and closes a connection that has sent no complete
// request for idleTimeout (measured from its opening or its last answer) or has sent more than
// maxRequestBytes since its last answer, so slow, silent or endless clients cannot hold the
// server's sockets or memory.
class BoundedTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxRequestBytes = 5 * 1024 * 1024;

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
