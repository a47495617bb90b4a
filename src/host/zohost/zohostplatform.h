// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

// Makes the machine fit for a Qt application before the application object exists: the offscreen
// platform where there is no display and the user chose no platform, and a private runtime folder
// where the session has none (Qt would otherwise complain and fall back on a shared one).
class ZohostPlatform
{
public:
    ZohostPlatform();

    // The one line that tells the user what was chosen for them; empty when nothing was.
    QString notice() const;

private:
    QString m_notice;
    std::unique_ptr<QTemporaryDir> m_runtimeFolder;
};
