// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "framework/hostcountedobject.h"

#include "hostapi/izodebushelper.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>

struct HostConfig;

struct HostSubscription
{
    QByteArray service;
    QByteArray event;
    QPointer<QObject> receiver;
    QByteArray slot;
};

struct HostQuestion
{
    QByteArray service;
    QByteArray interfaceName;
    QByteArray method;
    QVariantList arguments;
};

// The host's event bus: remembers subscriptions and calls the subscribed slots by name when the host
// fires an event; answers the host questions of its configuration.
class HostEventBus : public HostObject<IZoDebusHelper>
{
public:
    HostEventBus(HostLedger &ledger, const HostConfig &config);

    QVariant invoke(const char *service, const char *interfaceName, const char *method,
                    const QVariantList &arguments) override;
    bool subscribe(const char *service, const char *event, QObject *receiver, const char *slot) override;

    // Calls the slot of every subscription to the event once, directly; gives how many were called.
    // Receivers destroyed since they subscribed are passed over.
    int fire(const char *service, const char *event);

    const QList<HostSubscription> &subscriptions() const { return m_subscriptions; }
    const QList<HostQuestion> &questions() const { return m_questions; }
    // Forgets the questions asked so far, for a host that runs long.
    void clearQuestions() { m_questions.clear(); }

private:
    const HostConfig &m_config;
    QList<HostSubscription> m_subscriptions;
    QList<HostQuestion> m_questions;
};
