// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <mutex>

namespace zotipsd {

// Failed admin sign-ins counted per client address over a window: each failure is answered a
// little later than the one before, and past a bound the address gets 429 until its window ends.
// The first refusal in a window is logged, once. The dashboard also counts them per name, in the
// store that every server shares, refused by the same rule (windowSecondsLeft).
class LoginThrottle
{
public:
    static constexpr qint64 kWindowMs = 60 * 1000;
    static constexpr int kMaxFailures = 10;
    static constexpr int kFirstDelayMs = 50;
    static constexpr int kMaxDelayMs = 2000;
    static constexpr int kMaxAddresses = 100000;

    // Seconds until the address may try again, 0 when it may now.
    qint64 refusedFor(const QHostAddress &client, qint64 nowMs);
    // Counts a failure; gives how long to hold its answer.
    int failed(const QHostAddress &client, qint64 nowMs);
    void succeeded(const QHostAddress &client);

    // Seconds until a window of failures that began at startMs lets its client or name try
    // again, 0 when it may now.
    static qint64 windowSecondsLeft(qint64 startMs, int failures, qint64 nowMs);
    // What names a sign-in name in the store: never the name, which may be a password typed
    // into the wrong field, but its HMAC under the servers' shared secret.
    static QByteArray nameKey(const QString &name, const QByteArray &secret);

private:
    struct Window
    {
        qint64 startMs = 0;
        int failures = 0;
        bool logged = false;
    };
    void forgetExpired(qint64 nowMs);

    std::mutex m_mutex;
    QHash<QByteArray, Window> m_windows;
};

} // namespace zotipsd
