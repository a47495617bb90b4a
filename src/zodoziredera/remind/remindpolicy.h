// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "reminditem.h"

#include <QString>
#include <QtGlobal>

// The remind rules on the current user's item, computed from values alone: the item as the history
// holds it goes in, the decision and the item as it is to be kept come out. The history file and its
// other users are the store's.
//
// The current instant comes from the remind clock, which tests set.
class RemindPolicy
{
public:
    // Whether a tip may be requested now, and what the request tells the tips server.
    struct Request
    {
        bool allowed = true;
        qint32 remindTimes = 1;
        bool isToday = false;
        QString todayPropertyTag;
        // The user's item is from an earlier month and is forgotten: the count starts again.
        bool forgetsItem = false;
    };

    // One serving of an offered tip as the history keeps it: its texts in storable form, served now.
    struct Serving
    {
        QString tag;
        QString validTagDate;
        QString lastTickCount;
        QString month;
        qint32 interval = 0;
    };

    // item: the user's item, or null when the history has none.
    static Request mayRequest(const RemindItem *item);
    // Whether the offered tip may be shown: not the tip served last before the offered interval has
    // passed since.
    static bool mayShow(const RemindItem *item, const QString &tag, qint32 intervalDays);
    static Serving servingNow(const QString &tag, const QString &validTagDate, qint32 intervalDays);
    // item with serving recorded on it; a new item starts from an empty count.
    static RemindItem recorded(RemindItem item, const Serving &serving);
    // Whether the item's month is another than the current one, as mayRequest() judges it.
    static bool isFromAnotherMonth(const RemindItem &item);

    // The form in which a server's text is stored and compared: every character that XML cannot
    // carry (control characters other than tab and line breaks, lone surrogates, U+FFFE and U+FFFF)
    // becomes U+FFFD, so that such a tip is remembered like any other.
    static QString storableText(const QString &text);
};
