// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "historyfile.h"
#include "remindpolicy.h"
#include "reminditem.h"

#include <QString>
#include <QtGlobal>

#include <map>
#include <vector>

// One user's remind history: every item of the history file, by user id, and the remind policy on
// the item of the current user. The rules are RemindPolicy's and the file is HistoryFile's; the store
// holds the items between them. Nothing reaches the file before save().
//
// Several client processes may share one data folder: a save replays this store's changes onto the
// file as it stands then, so that no process loses another's update.
class RemindStore
{
public:
    // Makes sure the folder and the history file exist, then loads the file. A file that cannot be
    // read gives an empty history and stays as it is until the next save, which keeps it aside. What
    // can be neither read nor written, or a link or file where the folder belongs, is left alone: the
    // history is empty and no save writes it.
    RemindStore(quint64 uid, const QString &baseName);

    // Whether a tip may be requested now; sets remindTimes, isToday and todayPropertyTag, and forgets
    // the user's item when it is from an earlier month.
    bool mayRequest();
    // Whether the offered tip may be shown; records the offer either way.
    bool checkAndRecord(const QString &tag, const QString &validTagDate, qint32 intervalDays);
    void record(const QString &tag, const QString &validTagDate, qint32 intervalDays);
    // Rewrites the whole history file: the file's items as they are now, with this store's changes
    // made again on them. A file that cannot be read is kept aside first, and the items this store
    // holds take its place. The items become what was written; failures leave the file and the items
    // as they were, each with a log line.
    void save();

    qint32 remindTimes() const;
    bool isToday() const;
    QString todayPropertyTag() const;

    const QString &path() const;
    const std::map<quint64, RemindItem> &items() const;

private:
    void createEmptyFile() const;
    void load();
    const RemindItem *userItem() const;
    void replayChanges(std::map<quint64, RemindItem> &items) const;

    std::map<quint64, RemindItem> m_items;
    quint64 m_uid;
    HistoryFile m_file;
    QString m_todayPropertyTag;
    qint32 m_remindTimes = 1;
    bool m_isToday = false;
    // This store's changes to the user's item, in order, for save() to make again.
    bool m_forgotOldMonth = false;
    std::vector<RemindPolicy::Serving> m_recorded;
};
