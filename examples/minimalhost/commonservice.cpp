// SPDX-License-Identifier: Apache-2.0
#include "commonservice.h"

#include <QMetaObject>

#include <cstdio>

CommonService::CommonService(const QString &uid) : m_uid(uid.toStdU16String())
{
}

void CommonService::fire(const char *service, const char *event)
{
    for (const Subscription &subscription : std::as_const(m_subscriptions)) {
        if (subscription.receiver && subscription.service == service && subscription.event == event)
            QMetaObject::invokeMethod(subscription.receiver, subscription.slot.constData(), Qt::DirectConnection);
    }
}

// A tip is considered only for a plain join (style 0) with popups allowed.
QVariant CommonService::invoke(const char *, const char *, const char *method, const QVariantList &)
{
    if (qstrcmp(method, "joinChannelStyle") == 0)
        return 0;
    if (qstrcmp(method, "isPopupWindowDisabled") == 0)
        return false;
    return {};
}

bool CommonService::subscribe(const char *service, const char *event, QObject *receiver, const char *slot)
{
    m_subscriptions.append({service, event, receiver, slot});
    return true;
}

// Only "uid" is known here; "jifen" and "passport" are absent, which the component reads as not a new
// user and no passport.
const LxWChar *CommonService::getValue(const LxWChar *key)
{
    return std::u16string_view(key) == u"uid" ? m_uid.c_str() : nullptr;
}

void CommonService::simulateTicket(const LxWChar *action, const LxWChar *argument)
{
    std::printf("ticket %s %s\n", qPrintable(QString::fromUtf16(action)), qPrintable(QString::fromUtf16(argument)));
    std::fflush(stdout);
}
