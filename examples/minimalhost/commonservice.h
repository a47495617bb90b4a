// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "minimalobject.h"

#include "hostapi/ipropbagwrapper.h"
#include "hostapi/izodebushelper.h"
#include "hostapi/izoticketsimulator.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>

// "com.zo.commonservice": the event bus, the property bag and the link opener.
class CommonService : public MinimalObject<IZoDebusHelper, IPropBagWrapper, IZoTicketSimulator>
{
public:
    explicit CommonService(const QString &uid);

    // Calls every slot subscribed to the event, on this (the GUI) thread.
    void fire(const char *service, const char *event);

    QVariant invoke(const char *service, const char *interfaceName, const char *method,
                    const QVariantList &arguments) override;
    bool subscribe(const char *service, const char *event, QObject *receiver, const char *slot) override;
    const LxWChar *getValue(const LxWChar *key) override;
    void simulateTicket(const LxWChar *action, const LxWChar *argument) override;

private:
    struct Subscription
    {
        QByteArray service;
        QByteArray event;
        // A receiver that is gone is skipped: the component's objects go at uninitialize.
        QPointer<QObject> receiver;
        QByteArray slot;
    };

    QList<Subscription> m_subscriptions;
    std::u16string m_uid;
};
