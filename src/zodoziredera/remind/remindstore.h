#pragma once

#include "diskentry.h"
#include "reminditem.h"

#include <QString>
#include <QtGlobal>

#include <map>
#include <vector>

class HistoryLock;

// One user's remind history: every item of the history file, by user id, and the remind policy on
// the item of the current user. Nothing reaches the file before save().
//
// Several client processes may share one data folder: each reads and rewrites the file under a lock
// file beside it, and a save replays this store's changes onto the file as it stands then, so that
// no process loses another's update.
class RemindStore
{
public:
    // The history file stays small whatever it is given: a larger file is not read, and a save keeps
    // the current user's item and the most recently served of the others within both bounds.
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;
    static constexpr std::size_t kMaxItems = 1000;
    // How long a save waits for another process's hold on the file.
    static constexpr int kLockWaitMs = 2000;

    // At most this many copies of a history that could not be read are kept beside it, per user.
    static constexpr int kMaxKeptAside = 3;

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

    // The form in which a server's text is stored and compared: every character that XML cannot
    // carry (control characters other than tab and line breaks, lone surrogates, U+FFFE and U+FFFF)
    // becomes U+FFFD, so that such a tip is remembered like any other.
    static QString storableText(const QString &text);

private:
    struct Recorded
    {
        QString tag;
        QString validTagDate;
        QString lastTickCount;
        QString month;
        qint32 interval;
    };

    // What a read of the history file found.
    enum class FileState {
        Read,
        Missing,
        // There, but not a history this store can read: kept aside before a save.
        Unreadable,
        // Not to be read nor replaced: a history that can be neither read nor written, something else
        // in its place, or a folder that is not a real one.
        Untouchable,
    };
    struct FileRead
    {
        FileState state = FileState::Missing;
        std::map<quint64, RemindItem> items;
        // The file as it was when it was read.
        DiskEntry entry;
        QString reason;
    };

    bool folderUsable() const;
    void createEmptyFile() const;
    void load();
    FileRead readFile() const;
    FileRead readRegularFile(FileRead read) const;
    void reportUnread(const FileRead &read) const;
    bool keepAside(const FileRead &read, const HistoryLock &lock) const;
    void dropOldestKeptAside() const;
    bool writeFile(std::map<quint64, RemindItem> &items) const;
    void replayChanges(std::map<quint64, RemindItem> &items) const;
    static void apply(const Recorded &recorded, RemindItem &item);

    std::map<quint64, RemindItem> m_items;
    quint64 m_uid;
    QString m_businessFolder;
    QString m_path;
    QString m_todayPropertyTag;
    qint32 m_remindTimes = 1;
    bool m_isToday = false;
    // This store's changes to the user's item, in order, for save() to make again.
    bool m_forgotOldMonth = false;
    std::vector<Recorded> m_recorded;
};
