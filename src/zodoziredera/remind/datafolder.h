// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QStringList>

namespace zdr {

// The component keeps its files only in real folders below the host's business folder: a link, FIFO
// or file standing in a folder's place is never followed and never replaced. The business folder
// itself may be a link, since users move their data to other disks.
//
// Empty when each of subfolders, one below the other under businessFolder (which ends in a separator),
// is a real folder; otherwise why not, naming the folder. With create, what is missing is made first.
QString dataFolderProblem(const QString &businessFolder, const QStringList &subfolders, bool create);

} // namespace zdr
