// SPDX-License-Identifier: Apache-2.0
#include "framework/hostuicreator.h"

#include "hostapi/kuifw/kuiframewindow.h"
#include "kuifw/kuixmlui.h"

// Passes the path, name and parent unchanged to the XML layout loader and returns its result,
// keeping no state between calls.
QObject *HostUiCreator::createFromLayout(const QString &layoutPath, const QString &name, QWidget *parent)
{
    return kuifw::xmlui::createFromFile(layoutPath, name, parent);
}
