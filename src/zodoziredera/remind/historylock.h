// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

// An exclusive hold on one user's remind history among the client processes that share its folder:
// an advisory lock on a file beside the history. The system lets go of it when its holder exits, so a
// crashed process leaves nothing that keeps others out, and taking it writes nothing to the disk. The
// lock file stays in the folder for the next holder; it is always empty.
class HistoryLock
{
public:
    // Waits at most waitMs for another process's hold.
    HistoryLock(const QString &historyPath, int waitMs);
    ~HistoryLock();

    HistoryLock(const HistoryLock &) = delete;
    HistoryLock &operator=(const HistoryLock &) = delete;

    bool isHeld() const;
    // Why the lock is not held, for the log.
    const QString &failure() const;

    static QString lockPath(const QString &historyPath);

private:
    void acquire(const QString &path, int waitMs);
    void release();

#ifdef _WIN32
    void *m_handle = nullptr;
#else
    int m_descriptor = -1;
#endif
    bool m_held = false;
    QString m_failure;
};
