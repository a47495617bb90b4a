// SPDX-License-Identifier: Apache-2.0
#include "zohostplatform.h"

#include <QDir>
#include <QFile>

namespace {

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

ZohostPlatform::ZohostPlatform()
{
    // Qt reads QT_QPA_PLATFORM while the application object is being built, so setting it any
    // later has no effect.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !hasDisplay()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        m_notice = QStringLiteral("zohost: no display (DISPLAY and WAYLAND_DISPLAY unset), so windows are drawn "
                                  "on the offscreen platform");
    }
    // The folder is removed when this object is destroyed, so the object has to outlive the
    // application that uses it.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        // Made readable by its owner only, as Qt wants a runtime folder to be.
        m_runtimeFolder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/zohost-runtime-XXXXXX"));
        // When the folder cannot be made, the variable stays unset.
        if (m_runtimeFolder->isValid())
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtimeFolder->path()));
    }
}

QString ZohostPlatform::notice() const
{
    return m_notice;
}
