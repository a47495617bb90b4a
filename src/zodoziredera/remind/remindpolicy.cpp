// SPDX-License-Identifier: Apache-2.0
#include "remindpolicy.h"

#include "remindclock.h"

namespace {

// Decides from an item's values and the remind clock whether a tip may be requested or shown, and
// builds the item that is kept after a serving. A serving is computed once and then applied by
// recorded(), so applying the same serving to another copy of the item gives the same time and
// month. Tags are cleaned before they are stored and before they are compared, which keeps both
// sides in one form.
bool isXmlCharacter(QChar unit)
{
    const char16_t code = unit.unicode();
    if (code < 0x20)
        return code == u'\t' || code == u'\n' || code == u'\r';
    return !unit.isSurrogate() && code != 0xFFFE && code != 0xFFFF;
}

} // namespace

RemindPolicy::Request RemindPolicy::mayRequest(const RemindItem *item)
{
    Request request;
    if (item == nullptr)
        return request;
    // Decided before anything is copied from the item, so a forgotten one leaves the request at
    // its defaults: allowed, with remindTimes 1.
    if (isFromAnotherMonth(*item)) {
        request.forgetsItem = true;
        return request;
    }
    request.remindTimes = static_cast<qint32>(item->remindCount.toUInt());
    request.isToday = zdr::isDateToday(item->validTagDate);
    // On another day the request stays allowed whatever the interval, and todayPropertyTag stays
    // empty.
    if (!request.isToday)
        return request;
    request.todayPropertyTag = item->propertyTag;
    request.allowed = zdr::intervalElapsed(item->lastTickCount, item->interval);
    return request;
}

// The interval that counts is the offered one, not the one stored with the last serving; the tag is
// compared as it would be stored.
bool RemindPolicy::mayShow(const RemindItem *item, const QString &tag, qint32 intervalDays)
{
    if (item == nullptr || item->propertyTag != storableText(tag))
        return true;
    return zdr::intervalElapsed(item->lastTickCount, intervalDays);
}

RemindPolicy::Serving RemindPolicy::servingNow(const QString &tag, const QString &validTagDate, qint32 intervalDays)
{
    return {storableText(tag), storableText(validTagDate), QString::number(zdr::nowSeconds()),
            QString::number(zdr::currentMonth()), intervalDays};
}

// An empty count reads as 0, so a new item is recorded with "1".
RemindItem RemindPolicy::recorded(RemindItem item, const Serving &serving)
{
    item.propertyTag = serving.tag;
    item.validTagDate = serving.validTagDate;
    item.lastTickCount = serving.lastTickCount;
    // The count is unsigned, so 4294967295 is followed by "0" rather than by an overflow.
    item.remindCount = QString::number(item.remindCount.toUInt() + 1u);
    item.month = serving.month;
    item.interval = serving.interval;
    return item;
}

bool RemindPolicy::isFromAnotherMonth(const RemindItem &item)
{
    // Compared as numbers, so "07" and "7" are the same month.
    return item.month.toUInt() != static_cast<quint32>(zdr::currentMonth());
}

QString RemindPolicy::storableText(const QString &text)
{
    QString storable;
    storable.reserve(text.size());
    for (qsizetype index = 0; index < text.size(); ++index) {
        const QChar unit = text.at(index);
        // A proper pair is copied whole and the index moves past both halves. A half on its own
        // falls through to isXmlCharacter(), which rejects surrogates, and is replaced.
        if (unit.isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate()) {
            storable += unit;
            storable += text.at(++index);
        } else {
            storable += isXmlCharacter(unit) ? unit : QChar(QChar::ReplacementCharacter);
        }
    }
    return storable;
}
