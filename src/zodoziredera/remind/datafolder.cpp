// SPDX-License-Identifier: Apache-2.0
#include "datafolder.h"

#include "diskentry.h"

#include <filesystem>
#include <system_error>

namespace {

std::filesystem::path fileSystemPath(const QString &path)
{
    // Handed over as UTF-16, so that on Windows no character is lost to the local code page.
    return std::filesystem::path(path.toStdU16String());
}

QString madeProblem(const QString &folder, const std::error_code &error)
{
    return QStringLiteral("%1 cannot be made: %2").arg(folder, QString::fromLocal8Bit(error.message().c_str()));
}

} // namespace

namespace zdr {

// Stops at the first name that is not a real folder, so nothing is made below a link. With "/b/"
// and the names "x" and "y" it looks at "/b/x", then at "/b/x/y".
QString dataFolderProblem(const QString &businessFolder, const QStringList &subfolders, bool create)
{
    std::error_code error;
    // is_directory follows links, so a business folder that is a link to a folder passes.
    if (create && !std::filesystem::is_directory(fileSystemPath(businessFolder), error)) {
        std::filesystem::create_directories(fileSystemPath(businessFolder), error);
        if (error)
            return madeProblem(businessFolder, error);
    }
    QString folder = businessFolder;
    for (const QString &name : subfolders) {
        // Looked at without a trailing separator, which would follow a link.
        folder += name;
        DiskEntry entry = DiskEntry::at(folder);
        if (entry.kind() == DiskEntry::Kind::Missing && create) {
            std::filesystem::create_directory(fileSystemPath(folder), error);
            if (error)
                return madeProblem(folder, error);
            // Looked at again, not taken for a folder: create_directory also reports no error when
            // a directory, or a link to one, got there first.
            entry = DiskEntry::at(folder);
        }
        switch (entry.kind()) {
        case DiskEntry::Kind::Folder:
            break;
        case DiskEntry::Kind::Missing:
            return folder + QStringLiteral(" is missing");
        case DiskEntry::Kind::Link:
            return QStringLiteral("%1 is %2, which is not followed").arg(folder, entry.description());
        case DiskEntry::Kind::Unknown:
            return QStringLiteral("%1 is %2").arg(folder, entry.description());
        case DiskEntry::Kind::File:
        case DiskEntry::Kind::Other:
            return QStringLiteral("%1 is not a folder but %2").arg(folder, entry.description());
        }
        // Added only after the check, so that the next name goes below a folder known to be real.
        folder += QLatin1Char('/');
    }
    return {};
}

} // namespace zdr
