// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "picturecheck.h"

#include <QHash>
#include <QString>
#include <mutex>
#include <optional>

namespace zotipsd {

// The stored images as checked once, at their upload or at the start, so that the console's pages
// and previews do not decode them again: each image's verdict, and its picture decoded while the
// decoded pictures fit their bound. Any thread.
class CheckedPictures
{
public:
    // Sixteen pictures at the module's largest size; a tip's picture is usually far smaller.
    static constexpr qsizetype kMaxDecodedBytes = 256 * 1024 * 1024;

    void keep(const QString &name, const PictureCheck::Result &result);
    // None when the image was not checked here, or its picture did not fit.
    std::optional<PictureCheck::Result> find(const QString &name) const;
    // The image was deleted.
    void forget(const QString &name);

private:
    mutable std::mutex m_mutex;
    QHash<QString, PictureCheck::Result> m_checked;
    qsizetype m_decodedBytes = 0;
};

} // namespace zotipsd
