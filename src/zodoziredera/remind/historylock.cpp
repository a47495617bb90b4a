// SPDX-License-Identifier: Apache-2.0
#include "historylock.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// How often a waiting process looks again; a hold lasts as long as one bounded file is read and
// written.
constexpr int kRetryMs = 10;

// The try comes before the look at the clock, so a wait of 0 still makes one attempt.
template <typename TryOnce>
bool tryUntil(QDeadlineTimer deadline, TryOnce tryOnce)
{
    for (;;) {
        if (tryOnce())
            return true;
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return false;
        // With 4 ms left the sleep is 4 ms, not 10, and one more try follows it.
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(left, kRetryMs)));
    }
}

} // namespace

HistoryLock::HistoryLock(const QString &historyPath, int waitMs)
{
    acquire(lockPath(historyPath), waitMs);
}

HistoryLock::~HistoryLock()
{
    release();
}

bool HistoryLock::isHeld() const
{
    return m_held;
}

const QString &HistoryLock::failure() const
{
    return m_failure;
}

QString HistoryLock::lockPath(const QString &historyPath)
{
    return historyPath + QStringLiteral(".lock");
}

#ifdef _WIN32

void HistoryLock::acquire(const QString &path, int waitMs)
{
    // A link or junction planted in the lock file's place is opened as itself, never followed.
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        m_failure = QStringLiteral("cannot open the lock file, error %1").arg(GetLastError());
        return;
    }
    // Stored before the checks below, so that release() closes the handle after an early return
    // too.
    m_handle = handle;
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information)
        || (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        m_failure = QStringLiteral("the lock file is not a regular file");
        return;
    }
    // Locks one byte at offset 0, which works on an empty file because Windows lets a range beyond
    // the end be locked. release() has to name the same range.
    m_held = tryUntil(QDeadlineTimer(waitMs), [handle] {
        OVERLAPPED whole{};
        return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole) != 0;
    });
    if (!m_held)
        m_failure = QStringLiteral("held by another process");
}

void HistoryLock::release()
{
    if (!m_handle)
        return;
    // Unlocked before the close, because Windows may free a lock left to CloseHandle() only some
    // time later, and a waiting process would lose that time.
    if (m_held) {
        OVERLAPPED whole{};
        UnlockFileEx(m_handle, 0, 1, 0, &whole);
    }
    CloseHandle(m_handle);
}

#else

void HistoryLock::acquire(const QString &path, int waitMs)
{
    // A link planted in the lock file's place is refused, never followed, and a FIFO does not block
    // the open.
    m_descriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          0644);
    if (m_descriptor < 0) {
        m_failure = QStringLiteral("cannot open the lock file: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    struct stat status{};
    // Checked on the descriptor rather than the path, so the file judged is the one that gets
    // locked.
    if (::fstat(m_descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        m_failure = QStringLiteral("the lock file is not a regular file");
        return;
    }
    int error = 0;
    const int descriptor = m_descriptor;
    // Here true means "stop trying", not "locked": a busy lock or an interrupted call is tried
    // again, while success and any other error end the loop. The test of error afterwards tells
    // those two apart.
    m_held = tryUntil(QDeadlineTimer(waitMs), [descriptor, &error] {
        error = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
        return error != EWOULDBLOCK && error != EINTR;
    }) && error == 0;
    if (!m_held)
        m_failure = error == EWOULDBLOCK || error == EINTR
                        ? QStringLiteral("held by another process")
                        : QStringLiteral("cannot lock: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
}

void HistoryLock::release()
{
    // Closing the only descriptor of the lock file lets go of the lock.
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

#endif
