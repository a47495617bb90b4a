// SPDX-License-Identifier: Apache-2.0
#include "loginthrottle.h"

#include <QDebug>
#include <algorithm>

namespace zotipsd {

// An IPv6 client usually holds a whole /64, so that is what is counted.
QByteArray LoginThrottle::keyOf(const QHostAddress &client)
{
    bool isV4 = false;
    const quint32 v4 = client.toIPv4Address(&isV4);
    if (isV4)
        return QByteArray(reinterpret_cast<const char *>(&v4), sizeof v4);
    const Q_IPV6ADDR v6 = client.toIPv6Address();
    return QByteArray(reinterpret_cast<const char *>(&v6), 8);
}

qint64 LoginThrottle::refusedFor(const QHostAddress &client, qint64 nowMs)
{
    std::lock_guard lock(m_mutex);
    const auto window = m_windows.find(keyOf(client));
    if (window == m_windows.end() || nowMs - window->startMs >= kWindowMs || window->failures < kMaxFailures)
        return 0;
    if (!window->logged) {
        window->logged = true;
        qWarning("zotipsd: %d failed admin sign-ins from %s within %lld s; it gets 429 for the next %lld s",
                 window->failures, qPrintable(client.toString()), kWindowMs / 1000, (window->startMs + kWindowMs - nowMs) / 1000);
    }
    return std::max<qint64>(1, (window->startMs + kWindowMs - nowMs + 999) / 1000);
}

int LoginThrottle::failed(const QHostAddress &client, qint64 nowMs)
{
    std::lock_guard lock(m_mutex);
    if (m_windows.size() >= kMaxAddresses)
        forgetExpired(nowMs);
    Window &window = m_windows[keyOf(client)];
    if (nowMs - window.startMs >= kWindowMs)
        window = {nowMs, 0, false};
    ++window.failures;
    return std::min(kMaxDelayMs, kFirstDelayMs << std::min(window.failures - 1, 16));
}

void LoginThrottle::succeeded(const QHostAddress &client)
{
    std::lock_guard lock(m_mutex);
    m_windows.remove(keyOf(client));
}

void LoginThrottle::forgetExpired(qint64 nowMs)
{
    m_windows.removeIf([nowMs](const auto &window) { return nowMs - window.value().startMs >= kWindowMs; });
}

} // namespace zotipsd
