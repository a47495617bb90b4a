// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>

class LxHttpTransfer;

// The heads of the HTTP manager's answers as their connections carry them, and the connections of the
// answers given up. Qt's network thread reads a head one byte per system call until the socket has no
// byte left, without a bound, and it runs its events only between such reads: a server that sends an
// endless head, or interim 1xx answers without end, faster than that keeps it reading for ever, and
// the abort that ends the answer never reaches it. So a head is counted where the system counts the
// connection's bytes, and a connection of a transfer given up that is still open a moment later is
// shut down, which ends that reading at once.
//
// The bytes read on the connections to a server port belong to a transfer only while it is the only
// one under way to that port: then its head is counted against its bound, and when it is given up its
// connections are watched. While several are under way there, their heads are not counted, and the
// connections to the port are watched once the last of them has gone, if any was given up.
class LxHttpHeadWatch : public QObject
{
    Q_OBJECT

public:
    explicit LxHttpHeadWatch(QObject *parent = nullptr);

    // The transfer is under way to this server port and waits for its head.
    void begin(LxHttpTransfer *transfer, quint16 port);
    // Its head has been read whole.
    void headRead(LxHttpTransfer *transfer);
    // A redirect sends it to this port, where it waits for a new head.
    void moveTo(LxHttpTransfer *transfer, quint16 port);
    // It is no longer under way.
    void end(LxHttpTransfer *transfer, bool failed);
    // Everything under way is given up.
    void cutAll();

private:
    using BytesRead = QHash<quint64, qint64>; // by connection
    struct Port
    {
        QList<LxHttpTransfer *> transfers;
        // The connections as they were when the first of these transfers began.
        BytesRead atFirstBegin;
        bool someFailed = false;
    };
    // The connections to a port that carried bytes for transfers given up, as they were then.
    struct GivenUp
    {
        quint16 port = 0;
        BytesRead atEnd;
        QDeadlineTimer grace;
    };
    struct Head
    {
        quint16 port = 0;
        // The connections as they were when the head began, or when the transfer was last found alone.
        BytesRead atStart;
    };

    static BytesRead bytesReadOn(quint16 port);
    void leavePort(LxHttpTransfer *transfer, bool failed);
    void cutStillRead();
    void countHeads();

    QHash<quint16, Port> m_ports;
    QHash<LxHttpTransfer *, quint16> m_portOf;
    QHash<LxHttpTransfer *, Head> m_heads;
    QList<GivenUp> m_givenUp;
    QTimer m_counting;
};
