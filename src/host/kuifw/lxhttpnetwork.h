// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "kuifw/lxhttpheadwatch.h"
#include "kuifw/lxhttptransfer.h"

#include <QByteArray>
#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>

// The HTTP manager's side on a thread of its own: the one network access manager and the GETs under
// way on it. Qt decodes a compressed body on the thread of its network access manager, and a bomb of
// 16 MiB takes a fifth of a second: on the GUI thread that would be a stall a user sees.
class LxHttpNetwork : public QObject
{
    Q_OBJECT

public:
    LxHttpNetwork();
    // Cuts every connection still read, so that the network layer's thread ends at once.
    ~LxHttpNetwork() override;

    // Both called on the network's thread.
    void start(const LxHttpGetRequest &request);
    void cancel(quint64 id);

signals:
    // Once per started GET, unless it was cancelled; the body is empty unless it succeeded.
    void ended(quint64 id, bool success, const QByteArray &body);

private:
    void forget(quint64 id);

    LxHttpHeadWatch m_heads;
    QNetworkAccessManager m_network;
    QHash<quint64, LxHttpTransfer *> m_transfers;
};
