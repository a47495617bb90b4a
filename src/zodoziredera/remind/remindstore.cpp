// SPDX-License-Identifier: Apache-2.0
#include "remindstore.h"

#include <utility>

// Keeps the items in memory and, beside them, a list of what this store changed on its own user's
// item. mayRequest() and checkAndRecord() take their decisions from RemindPolicy and apply the
// outcome to the items at once, while save() replays the list onto the items the file holds by
// then. The list is emptied only after a successful save, so changes from a failed one are made
// again by the next.
RemindStore::RemindStore(quint64 uid, const QString &baseName) : m_uid(uid), m_file(uid, baseName)
{
    if (!m_file.folderUsable())
        return;
    if (m_file.isMissing())
        createEmptyFile();
    // Read without the lock: every write replaces the file whole, and a save reads it again under
    // the lock before it replays its changes, unless the file it read still stands there unchanged.
    load();
}

void RemindStore::createEmptyFile() const
{
    m_file.createEmpty();
}

void RemindStore::load()
{
    m_items = m_file.read();
}

const RemindItem *RemindStore::userItem() const
{
    const auto found = m_items.find(m_uid);
    return found != m_items.end() ? &found->second : nullptr;
}

bool RemindStore::mayRequest()
{
    const RemindPolicy::Request request = RemindPolicy::mayRequest(userItem());
    m_remindTimes = request.remindTimes;
    m_isToday = request.isToday;
    m_todayPropertyTag = request.todayPropertyTag;
    if (request.forgetsItem) {
        // Erasing changes only this store's copy; the flag makes save() repeat it on the file's
        // items.
        m_items.erase(m_uid);
        m_forgotOldMonth = true;
    }
    return request.allowed;
}

bool RemindStore::checkAndRecord(const QString &tag, const QString &validTagDate, qint32 intervalDays)
{
    // Judged before recording, because record() overwrites the tag and the time that mayShow()
    // compares with. The other way round, the offer would be measured against itself.
    const bool allowed = RemindPolicy::mayShow(userItem(), tag, intervalDays);
    record(tag, validTagDate, intervalDays);
    return allowed;
}

void RemindStore::record(const QString &tag, const QString &validTagDate, qint32 intervalDays)
{
    const RemindPolicy::Serving serving = RemindPolicy::servingNow(tag, validTagDate, intervalDays);
    // A user without an item gets an empty one here, whose count then becomes "1".
    RemindItem &item = m_items[m_uid];
    item = RemindPolicy::recorded(std::move(item), serving);
    m_recorded.push_back(serving);
}

void RemindStore::replayChanges(std::map<quint64, RemindItem> &items) const
{
    const auto found = items.find(m_uid);
    // The month is checked again on the file's own item: another process may have started this
    // month's item already, and erasing that would lose its count.
    if (m_forgotOldMonth && found != items.end() && RemindPolicy::isFromAnotherMonth(found->second))
        items.erase(found);
    // Each serving adds one to the count found in the file: 5 there and two servings here give 7.
    for (const RemindPolicy::Serving &serving : m_recorded) {
        RemindItem &item = items[m_uid];
        item = RemindPolicy::recorded(std::move(item), serving);
    }
}

void RemindStore::save()
{
    std::optional<std::map<quint64, RemindItem>> written =
        m_file.save(m_items, [this](std::map<quint64, RemindItem> &items) { replayChanges(items); });
    if (!written)
        return;
    m_forgotOldMonth = false;
    m_recorded.clear();
    // The written items include what other processes saved, so later decisions see their servings
    // too.
    m_items = std::move(*written);
}

qint32 RemindStore::remindTimes() const
{
    return m_remindTimes;
}

bool RemindStore::isToday() const
{
    return m_isToday;
}

QString RemindStore::todayPropertyTag() const
{
    return m_todayPropertyTag;
}

const QString &RemindStore::path() const
{
    return m_file.path();
}

const std::map<quint64, RemindItem> &RemindStore::items() const
{
    return m_items;
}
