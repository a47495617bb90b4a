#pragma once

#include "reminditem.h"

#include <QString>
#include <QtGlobal>

#include <map>

// One user's remind history: every item of the history file, by user id, and the remind policy on
// the item of the current user. Nothing reaches the file before save().
class RemindStore
{
public:
    // Makes sure the folder and the history file exist, then loads the file. A file that cannot be
    // read gives an empty history and stays as it is until the next save.
    RemindStore(quint64 uid, const QString &baseName);

    // Whether a tip may be requested now; sets remindTimes, isToday and todayPropertyTag, and forgets
    // the user's item when it is from an earlier month.
    bool mayRequest();
    // Whether the offered tip may be shown; records the offer either way.
    bool checkAndRecord(const QString &tag, const QString &validTagDate, qint32 intervalDays);
    void record(const QString &tag, const QString &validTagDate, qint32 intervalDays);
    // Rewrites the whole history file from the items; failures leave the file as it was.
    void save() const;

    qint32 remindTimes() const;
    bool isToday() const;
    QString todayPropertyTag() const;

    const QString &path() const;
    const std::map<quint64, RemindItem> &items() const;

private:
    void load();
    void createEmptyFile() const;

    std::map<quint64, RemindItem> m_items;
    quint64 m_uid;
    QString m_path;
    QString m_todayPropertyTag;
    qint32 m_remindTimes = 1;
    bool m_isToday = false;
};
