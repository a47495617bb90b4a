// SPDX-License-Identifier: Apache-2.0
#include "statisticsreport.h"

#include "currentroot.h"
#include "hosttext.h"
#include "setting.h"
#include "urltext.h"
#include "hostapi/componentroot.h"
#include "hostapi/ipropbagwrapper.h"
#include "hostapi/kuifw/lxhttpmanager.h"
#include "hostapi/lxutility/lxutility.h"

#include <QUuid>

#include <optional>

namespace zdr {

namespace {

// Builds the statistics requests as URL texts and sends them through the host's HTTP manager. A
// session report makes a new session id and adds the user, the machine and the time; event reports
// that follow carry the same id, which ties them to that session. The id is shared state of the
// module, so a session report has to come before the events that belong to it. The user's identity
// is read from the host's property bag through the current root.
std::optional<QString> g_sessionId;

QString statisticsServer()
{
    return setting("ZODOZIREDERA_STATS_SERVER", ZODOZIREDERA_DEFAULT_STATS_SERVER);
}

QString newSessionId()
{
    // QUuid writes 38 characters, with braces and four hyphens; 32 hex digits remain.
    return QUuid::createUuid()
        .toString()
        .remove(QLatin1Char('{'))
        .remove(QLatin1Char('-'))
        .remove(QLatin1Char('}'));
}

QString twoDigits(int value)
{
    // Pads to two places in base 10, so 7 gives "07"; a longer number would not be cut.
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

void send(const QString &url)
{
    LxHttpManager::getNocachedResponse(url, QStringLiteral("doziredera"), nullptr, nullptr);
}

} // namespace

void createStatisticsSessionId()
{
    // Holds an empty text until the first session report fills it.
    g_sessionId.emplace();
}

void destroyStatisticsSessionId()
{
    g_sessionId.reset();
}

QString statisticsSessionId()
{
    // Before the first session report and after destruction this is an empty text, and an event
    // sent then has an empty session_id.
    return g_sessionId.value_or(QString());
}

void sendSessionReport(quint32 miscValue, const QString &fromText)
{
    // Stored before the URL is built, so this report and the events after it share one id.
    g_sessionId = newSessionId();
    QString uidText;
    QString passportText;
    // Both texts start empty and stay so when the host has no value; the report is sent all the
    // same.
    readUserIdentity(uidText, passportText);
    const QString machineId = QString::fromUtf8(LxUtility::minfo::getMid().c_str());

    QString url = statisticsServer();
    url += QStringLiteral("?act=/session_data&");
    url += QStringLiteral("session_id=%1&").arg(*g_sessionId);
    url += QStringLiteral("dty=pas&");
    url += QStringLiteral("mid=%1&").arg(machineId);
    // Already percent-encoded by readUserIdentity(). Encoding it again would turn "%40" into
    // "%2540".
    url += QStringLiteral("pas=%1&").arg(passportText);
    url += QStringLiteral("zouid=%1&").arg(uidText);
    url += QStringLiteral("pro=zogame&");
    url += QStringLiteral("cha=DaRaruvovov&");
    url += QStringLiteral("chanel_desc=DaRaruvovov&");
    url += QStringLiteral("rso=%1&").arg(urlValue(fromText));
    url += QStringLiteral("ive=%1&").arg(miscValue);
    url += QStringLiteral("ati=%1").arg(currentTimeText());
    send(url);
}

void sendEventReport(const QString &eventText)
{
    QString url = statisticsServer();
    url += QStringLiteral("?act=/event&");
    url += QStringLiteral("dty=pas&");
    url += QStringLiteral("pro=zogame&");
    url += QStringLiteral("session_id=%1&").arg(statisticsSessionId());
    url += QStringLiteral("eid=%1&").arg(eventText);
    url += QStringLiteral("gam=default&");
    url += QStringLiteral("gse=default&");
    url += QStringLiteral("ati=%1").arg(currentTimeText());
    send(url);
}

QString currentTimeText()
{
#ifdef _WIN32
    return timeTextAt(_time64(nullptr));
#else
    return timeTextAt(std::time(nullptr));
#endif
}

QString timeTextAt(std::time_t instant)
{
    std::tm local{};
#ifdef _WIN32
    const __time64_t instant64 = instant;
    _localtime64_s(&local, &instant64);
#else
    localtime_r(&instant, &local);
#endif
    // tm_year counts from 1900 and tm_mon from 0, hence the additions: 5 March 2024, 07:08:09
    // gives "20240305070809".
    return QStringLiteral("%1%2%3%4%5%6")
        .arg(local.tm_year + 1900)
        .arg(twoDigits(local.tm_mon + 1))
        .arg(twoDigits(local.tm_mday))
        .arg(twoDigits(local.tm_hour))
        .arg(twoDigits(local.tm_min))
        .arg(twoDigits(local.tm_sec));
}

void readUserIdentity(QString &uidText, QString &passportText)
{
    const InterfacePtr<IPropBagWrapper> propBag =
        queryService<IPropBagWrapper>(currentRoot(), "com.zo.commonservice");
    if (!propBag)
        return;
    const QString uid = hostText(propBag->getValue(u"uid"));
    // Tested on a local copy first, so an empty value from the host does not wipe what the
    // caller's text held.
    if (!uid.isEmpty())
        uidText = uid;
    const QString passport = hostText(propBag->getValue(u"passport"));
    if (!passport.isEmpty())
        passportText = urlValue(passport);
}

} // namespace zdr
