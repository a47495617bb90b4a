// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxexport.h"

#include <QByteArray>
#include <QString>

class KuiFrameWindow;
class QWidget;

// The layout loader of the UI framework. A layout is an XML document whose root element "xmlui" holds
// window elements; each names a window class of the dynamic-create registry, and its children are
// layout widgets. Attributes set the widgets' properties; child elements become child widgets in
// their order. Once the children exist, the window's setupAfterLayout() runs.
//
// A layout that cannot be built in full builds nothing: the reason goes to the host log and the
// caller gets null, with no window or widget left behind.
namespace kuifw::xmlui {

// name picks the window element whose objectName it is; an empty name picks the first one.
KUIFW_API KuiFrameWindow *createFromFile(const QString &path, const QString &name, QWidget *parent);
// source names the layout in log messages.
KUIFW_API KuiFrameWindow *createFromData(const QByteArray &layout, const QString &name, QWidget *parent,
                                         const QString &source);

} // namespace kuifw::xmlui
