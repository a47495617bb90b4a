// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "diskentry.h"
#include "reminditem.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <map>
#include <optional>

class HistoryLock;

// One user's remind history file in the "doziredera" folder of the host's business folder: what stands
// at its path, its items read within the bounds, and its save, whole and atomic, under a lock shared
// with the other client processes of the folder. A history that cannot be read is kept aside before it
// is replaced; one that can be neither read nor written, or a folder that is not a real one, is left
// alone. Its log lines carry the store's names, under which the host's log has always shown them.
class HistoryFile
{
public:
    using Items = std::map<quint64, RemindItem>;

    // The history file stays small whatever it is given: a larger file is not read, and a save keeps
    // the current user's item and the most recently served of the others within both bounds.
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;
    static constexpr std::size_t kMaxItems = 1000;
    // How long a save waits for another process's hold on the file.
    static constexpr int kLockWaitMs = 2000;
    // At most this many copies of a history that could not be read are kept beside it, per user.
    static constexpr int kMaxKeptAside = 3;

    // The history named baseName of user uid, whose item the bounds keep.
    HistoryFile(quint64 uid, const QString &baseName);

    const QString &path() const;

    // Whether the folder is a real one, made when missing; otherwise it is told of once per process.
    bool folderUsable() const;
    bool isMissing() const;
    // A history without items, unless another process made one meanwhile.
    void createEmpty() const;
    // The file's items; a file that cannot be read gives none, and is told of once.
    Items read();
    // Rewrites the whole file: the file's items as they are now, with replay making the caller's
    // changes again on them. A file that cannot be read is kept aside first, and held, the items the
    // caller read with its changes, takes its place. What was written, or nothing when the file was
    // left as it was (each failure with its log line).
    std::optional<Items> save(const Items &held, const std::function<void(Items &)> &replay);

private:
    // What a read of the file found.
    enum class FileState {
        Read,
        Missing,
        // There, but not a history that can be read: kept aside before a save.
        Unreadable,
        // Not to be read nor replaced: a history that can be neither read nor written, something else
        // in its place, or a folder that is not a real one.
        Untouchable,
    };
    struct FileRead
    {
        FileState state = FileState::Missing;
        Items items;
        // The file as it was when it was read.
        DiskEntry entry;
        QString reason;
    };

    FileRead readFile() const;
    FileRead readRegularFile(FileRead read) const;
    FileRead readAgain();
    void reportUnread(const FileRead &read) const;
    bool keepAside(const FileRead &read, const HistoryLock &lock) const;
    void dropOldestKeptAside() const;
    bool write(Items &items) const;

    quint64 m_uid;
    QString m_businessFolder;
    QString m_path;
    // What read() found, while it may still be what stands at the path: a regular file that was the
    // same before and after it was read.
    std::optional<FileRead> m_lastRead;
};
