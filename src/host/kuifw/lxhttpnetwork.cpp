// SPDX-License-Identifier: Apache-2.0
#include "kuifw/lxhttpnetwork.h"

// Keeps each GET under way in a table by id until it ends or is cancelled, and passes its result
// on through ended().
LxHttpNetwork::LxHttpNetwork() : m_heads(this), m_network(this) {}

LxHttpNetwork::~LxHttpNetwork()
{
    m_heads.cutAll();
    const QList<LxHttpTransfer *> transfers = m_transfers.values();
    m_transfers.clear();
    // They have no parent, and their destructors still use m_heads, so they go before the members.
    qDeleteAll(transfers);
}

void LxHttpNetwork::start(const LxHttpGetRequest &request)
{
    auto *transfer = new LxHttpTransfer(request, m_network, m_heads, nullptr);
    m_transfers.insert(request.id, transfer);
    connect(transfer, &LxHttpTransfer::ended, this, [this](quint64 id, bool success, const QByteArray &body) {
        forget(id);
        emit ended(id, success, body);
    });
}

void LxHttpNetwork::cancel(quint64 id)
{
    if (LxHttpTransfer *transfer = m_transfers.take(id))
        transfer->cancel();
}

void LxHttpNetwork::forget(quint64 id)
{
    m_transfers.remove(id);
}
