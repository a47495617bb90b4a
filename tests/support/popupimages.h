// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/kuifw/kuiframewindow.h"
#include "hostapi/kuifw/kuiimagewidget.h"

#include <QDir>
#include <QString>
#include <QStringList>

// The module's built-in images, and where the tests look for the picture a popup shows.

const QString DefaultImage = QStringLiteral(":/theme/doziredera/channeltip_default_image.png");
const QString BackgroundImage = QStringLiteral(":/theme/doziredera/channeltip_bk_image.png");

inline QString shownImage(KuiFrameWindow *popup)
{
    auto *image = popup->findChild<KuiImageWidget *>(QStringLiteral("channelTipImage"));
    return image ? image->imagePath() : QStringLiteral("no image widget");
}

// The files of a folder, hidden ones and links that point nowhere included.
inline QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}
