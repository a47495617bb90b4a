// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <optional>

class ZohostEventPrinter;

// Why a join asked the tips server nothing, when the user's remind history is the reason. The
// component holds such a tip back without a word; zohost reads the history file as the component
// keeps it, with the component's rule, and tells which tip it holds back and from when it may come.
class ZohostHeldTip
{
public:
    // What the history says at a moment: the tip it holds back and when that ends.
    struct Verdict
    {
        QString historyPath;
        QString tip;
        std::int64_t shownAt = 0;
        std::uint32_t intervalDays = 0;
        // The tips server is asked again from here on (the tip's day is over, or its interval)...
        std::int64_t requestFrom = 0;
        // ...and the same tip is taken again from here on (its interval has passed).
        std::int64_t tipFrom = 0;
    };

    // Each join starts a new wait; every GET the component starts is seen here.
    void joined();
    void getStarted(const QString &url);

    // When the latest join's wait ran out without a tips request and the history is why: one event line.
    void report(ZohostEventPrinter &printer, const QString &businessFolder, const std::optional<QString> &uid) const;

    // The verdict of the history file for the user at now (seconds since 1970 UTC); nothing when the
    // history lets the request go.
    static std::optional<Verdict> verdict(const QString &historyPath, std::uint64_t uid, std::int64_t now);

private:
    QElapsedTimer m_sinceJoin;
    bool m_tipsRequested = false;
};
