// SPDX-License-Identifier: Apache-2.0
#include "diskentry.h"

#include <QFile>
#include <QFileInfo>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#endif

#ifdef _WIN32

// Asks for no access rights, only for the file's attributes, so a file that others hold open can
// be looked at too. Both queries go through one handle and so describe the same file, even if the
// path is given to another one meanwhile.
DiskEntry DiskEntry::at(const QString &path)
{
    DiskEntry entry;
    const auto *name = reinterpret_cast<const wchar_t *>(path.utf16());
    // A link or junction is opened as itself, a folder as well as a file.
    const HANDLE handle = CreateFileW(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A missing parent folder counts as missing too.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            entry.m_kind = Kind::Missing;
        } else {
            entry.m_kind = Kind::Unknown;
            entry.m_detail = QStringLiteral("error %1").arg(error);
        }
        return entry;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    FILE_BASIC_INFO times{};
    // The second query is there for the change time, which the first does not give.
    const bool known = GetFileInformationByHandle(handle, &information) != 0
                       && GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times) != 0;
    // Taken before CloseHandle, which may set another error.
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!known) {
        entry.m_kind = Kind::Unknown;
        entry.m_detail = QStringLiteral("error %1").arg(error);
        return entry;
    }
    // The link test comes first, since a junction or a link to a folder has the directory
    // attribute as well.
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        entry.m_kind = Kind::Link;
    else if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        entry.m_kind = Kind::Folder;
    else
        entry.m_kind = Kind::File;
    entry.m_device = information.dwVolumeSerialNumber;
    entry.m_index = (std::uint64_t(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    // Two 32-bit halves: high 1 and low 0 make 4294967296 bytes.
    entry.m_size = qint64((std::uint64_t(information.nFileSizeHigh) << 32) | information.nFileSizeLow);
    entry.m_modified = times.LastWriteTime.QuadPart;
    entry.m_changed = times.ChangeTime.QuadPart;
    if (entry.m_kind == Kind::Link)
        entry.m_detail = QFileInfo(path).symLinkTarget();
    return entry;
}

#else

DiskEntry DiskEntry::at(const QString &path)
{
    DiskEntry entry;
    struct stat status{};
    // lstat looks at the link itself, so a link whose target is gone is a Link here, not Missing.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        if (errno == ENOENT) {
            entry.m_kind = Kind::Missing;
        } else {
            entry.m_kind = Kind::Unknown;
            entry.m_detail = QString::fromLocal8Bit(std::strerror(errno));
        }
        return entry;
    }
    entry.m_device = status.st_dev;
    entry.m_index = status.st_ino;
    entry.m_size = status.st_size;
    // In nanoseconds, so that two writes within one second can differ: 2 s and 5 ns give
    // 2000000005. The Windows times count in other units, which does no harm, as times are only
    // compared with each other.
    entry.m_modified = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    entry.m_changed = qint64(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    if (S_ISREG(status.st_mode)) {
        entry.m_kind = Kind::File;
    } else if (S_ISDIR(status.st_mode)) {
        entry.m_kind = Kind::Folder;
    } else if (S_ISLNK(status.st_mode)) {
        entry.m_kind = Kind::Link;
        entry.m_detail = QFileInfo(path).symLinkTarget();
    } else {
        entry.m_kind = Kind::Other;
        entry.m_detail = S_ISFIFO(status.st_mode)   ? QStringLiteral("a FIFO")
                         : S_ISSOCK(status.st_mode) ? QStringLiteral("a socket")
                                                    : QStringLiteral("a device");
    }
    return entry;
}

#endif

// Two entries that are both Missing, or both Unknown, compare equal, since their numbers all stay
// 0; a caller that needs a real file has to check kind() as well, as HistoryFile::read does. The
// detail text is not compared.
bool DiskEntry::isSameFileAs(const DiskEntry &other) const
{
    return m_kind == other.m_kind && m_device == other.m_device && m_index == other.m_index && m_size == other.m_size
           && m_modified == other.m_modified && m_changed == other.m_changed;
}

QString DiskEntry::description() const
{
    switch (m_kind) {
    case Kind::Missing:
        return QStringLiteral("missing");
    case Kind::File:
        return QStringLiteral("a file");
    case Kind::Folder:
        return QStringLiteral("a folder");
    case Kind::Link:
        return QStringLiteral("a link to ") + m_detail;
    case Kind::Other:
        return m_detail;
    case Kind::Unknown:
        break;
    }
    // Reached for Unknown only, with the system's error as the detail, such as "not to be looked
    // at (error 5)".
    return QStringLiteral("not to be looked at (%1)").arg(m_detail);
}
