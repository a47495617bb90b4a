// SPDX-License-Identifier: Apache-2.0
#include "framework/hosteventbus.h"

#include "framework/hostconfig.h"

#include <QMetaObject>

// Keeps the questions the component asks and the subscriptions it makes. invoke notes each
// question, known or not, before it answers from the shared configuration, so changed answers show
// at the next call. fire runs the matching slots in the caller's thread, in the order they were
// subscribed. Subscriptions are not checked for duplicates, so one made twice is called twice.
HostEventBus::HostEventBus(HostLedger &ledger, const HostConfig &config)
    : HostObject<IZoDebusHelper>(ledger), m_config(config)
{
}

QVariant HostEventBus::invoke(const char *service, const char *interfaceName, const char *method,
                              const QVariantList &arguments)
{
    noteCall("invoke");
    // The QByteArray members copy the names, so the record outlives the caller's strings, and a
    // null name becomes an empty one that matches neither question below.
    const HostQuestion question{service, interfaceName, method, arguments};
    m_questions.append(question);
    if (question.service == "ChannelService" && question.interfaceName == "IChannel"
        && question.method == "joinChannelStyle")
        return m_config.joinChannelStyle;
    if (question.service == "MainframeService" && question.interfaceName == "ILogin"
        && question.method == "isPopupWindowDisabled")
        return m_config.popupWindowDisabled;
    // An invalid QVariant, the same as a known question gives when the host has set no answer.
    return {};
}

bool HostEventBus::subscribe(const char *service, const char *event, QObject *receiver, const char *slot)
{
    noteCall("subscribe");
    if (service == nullptr || event == nullptr || receiver == nullptr || slot == nullptr)
        return false;
    m_subscriptions.append({service, event, receiver, slot});
    return true;
}

int HostEventBus::fire(const char *service, const char *event)
{
    // A slot may subscribe again or destroy receivers: walk a copy, check each receiver as it comes.
    const QList<HostSubscription> subscriptions = m_subscriptions;
    int called = 0;
    for (const HostSubscription &subscription : subscriptions) {
        if (subscription.service != service || subscription.event != event || !subscription.receiver)
            continue;
        // The slot is looked up by its bare name only now and called without arguments; a name the
        // receiver lacks gives false and is not counted, though subscribe accepted it.
        if (QMetaObject::invokeMethod(subscription.receiver, subscription.slot.constData(), Qt::DirectConnection))
            ++called;
    }
    return called;
}
