// SPDX-License-Identifier: Apache-2.0
#include "loginthrottle.h"

#include "httpserver.h"

#include <QDebug>
#include <QMessageAuthenticationCode>
#include <algorithm>

namespace zotipsd {

qint64 LoginThrottle::refusedFor(const QHostAddress &client, qint64 nowMs)
{
    std::lock_guard lock(m_mutex);
    const auto window = m_windows.find(HttpServer::clientKey(client));
    if (window == m_windows.end())
        return 0;
    const qint64 seconds = windowSecondsLeft(window->startMs, window->failures, nowMs);
    if (seconds == 0)
        return 0;
    // The flag lives in the window, so a new window may log again.
    if (!window->logged) {
        window->logged = true;
        qWarning("zotipsd: %d failed admin sign-ins from %s within %lld s; it gets 429 for the next %lld s",
                 window->failures, qPrintable(client.toString()), kWindowMs / 1000, (window->startMs + kWindowMs - nowMs) / 1000);
    }
    return seconds;
}

qint64 LoginThrottle::windowSecondsLeft(qint64 startMs, int failures, qint64 nowMs)
{
    if (nowMs - startMs >= kWindowMs || failures < kMaxFailures)
        return 0;
    // Adding 999 rounds up, so a client that waits as told finds the window over: 1500 ms left
    // give 2 s.
    return std::max<qint64>(1, (startMs + kWindowMs - nowMs + 999) / 1000);
}

QByteArray LoginThrottle::nameKey(const QString &name, const QByteArray &secret)
{
    return QMessageAuthenticationCode::hash("sign-in name " + name.toUtf8(), secret, QCryptographicHash::Sha256).toHex();
}

int LoginThrottle::failed(const QHostAddress &client, qint64 nowMs)
{
    std::lock_guard lock(m_mutex);
    // Expired windows are swept out only once the map has grown large, which spares the usual
    // failure a pass over all entries.
    if (m_windows.size() >= kMaxAddresses)
        forgetExpired(nowMs);
    Window &window = m_windows[HttpServer::clientKey(client)];
    // A new entry starts at 0, so with a clock time for nowMs it counts as expired and begins its
    // window here.
    if (nowMs - window.startMs >= kWindowMs)
        window = {nowMs, 0, false};
    ++window.failures;
    // Doubles from 50 ms: 50, 100, 200, 400, 800, 1600, then 2000 from the seventh failure on. The
    // shift stops at 16, which keeps the value within an int.
    return std::min(kMaxDelayMs, kFirstDelayMs << std::min(window.failures - 1, 16));
}

void LoginThrottle::succeeded(const QHostAddress &client)
{
    std::lock_guard lock(m_mutex);
    m_windows.remove(HttpServer::clientKey(client));
}

void LoginThrottle::forgetExpired(qint64 nowMs)
{
    m_windows.removeIf([nowMs](const auto &window) { return nowMs - window.value().startMs >= kWindowMs; });
}

} // namespace zotipsd
