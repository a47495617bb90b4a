// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

#include <cstdint>

// What stands at a path, looked at without following a link there, and which file it is: enough to
// tell a folder from a link planted in its place, and to see that a file is still the one that was
// read: every writer of a history replaces it whole by a rename, which puts a new file system entry in
// its place, and a change made in place moves its change time.
class DiskEntry
{
public:
    enum class Kind { Missing, File, Folder, Link, Other, Unknown };

    static DiskEntry at(const QString &path);

    Kind kind() const { return m_kind; }
    qint64 size() const { return m_size; }
    // The same file, unchanged: the same file system entry, size, and modification and change times.
    bool isSameFileAs(const DiskEntry &other) const;
    // What it is, for a log line: "a folder", "a link to /x", "a FIFO", or why it could not be looked at.
    QString description() const;

private:
    Kind m_kind = Kind::Missing;
    QString m_detail;
    std::uint64_t m_device = 0;
    std::uint64_t m_index = 0;
    qint64 m_size = 0;
    qint64 m_modified = 0;
    qint64 m_changed = 0;
};
