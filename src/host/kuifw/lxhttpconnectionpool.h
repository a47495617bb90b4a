#pragma once

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

class QTcpSocket;

// Connections whose answer ended completely, kept idle for the next GET to the same server, as the
// network access manager keeps its own. An idle connection that the server closes, or on which it
// speaks unasked, is dropped; so is one left idle for a few seconds. The connection kept last is
// taken first, so that those a burst of GETs opened beside it fall idle and go.
class LxHttpConnectionPool : public QObject
{
    Q_OBJECT

public:
    explicit LxHttpConnectionPool(QObject *parent);

    // An idle connection to host and port, now belonging to owner; null when none is kept.
    QTcpSocket *take(const QString &host, quint16 port, QObject *owner);
    // Keeps a connected socket that carries nothing now, or closes it when enough are kept.
    void keep(QTcpSocket *socket, const QString &host, quint16 port);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    struct Idle
    {
        QTcpSocket *socket;
        QString host;
        quint16 port;
        QElapsedTimer since;
    };

    void drop(QTcpSocket *socket);
    static void close(QTcpSocket *socket);

    // The oldest first.
    QList<Idle> m_idle;
    QBasicTimer m_sweep;
};
