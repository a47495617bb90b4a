// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class LxHttpHeadWatch;
class QNetworkAccessManager;
class QNetworkReply;

// What a GET is given when it starts: its address and the host's bounds of that moment.
struct LxHttpGetRequest
{
    quint64 id = 0;
    QUrl url;
    int transferTimeoutMs = 0;
    int deadlineMs = 0;
    qint64 maxBodyBytes = 0;
    qint64 maxHeadBytes = 0;
};

// One GET on the HTTP manager's thread, from its start to its end: the reply, its deadline, the bounds
// of its head and body, the codings it takes and the redirects it follows. Ends once, then goes.
class LxHttpTransfer : public QObject
{
    Q_OBJECT

public:
    LxHttpTransfer(const LxHttpGetRequest &request, QNetworkAccessManager &network, LxHttpHeadWatch &heads,
                   QObject *parent);
    ~LxHttpTransfer() override;

    QNetworkReply *reply() const;
    // The bound of the head as its connection carries it.
    qint64 maxHeadBytes() const;
    // Its head is past its bound, and still not read whole.
    void failHeadTooLarge();
    // Nobody waits for it any more.
    void cancel();

signals:
    // Once; the body is empty unless it succeeded.
    void ended(quint64 id, bool success, const QByteArray &body);

private:
    void takeArrivedBytes();
    void takeHead();
    void allowRedirectWithinScheme(const QUrl &target);
    void fail();
    void complete();
    void release();

    quint64 m_id;
    qint64 m_maxBodyBytes;
    qint64 m_maxHeadBytes;
    LxHttpHeadWatch &m_heads;
    QPointer<QNetworkReply> m_reply;
    QTimer m_deadline;
    QByteArray m_body;
    bool m_failed = false;
};
