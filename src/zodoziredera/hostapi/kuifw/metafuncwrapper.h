// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxexport.h"

#include <QHash>
#include <QString>

class KuiFrameWindow;
class QWidget;

// How the UI framework builds a window class by name, for example from a layout's root element.
struct KuiDynamicCreateDataNode
{
    QString className;
    KuiFrameWindow *(*creator)(QWidget *parent) = nullptr;
};

// Class name -> node. The nodes belong to whoever inserted them, and must be removed before they die.
using KuiDynamicCreateHandlers = QHash<QString, KuiDynamicCreateDataNode *>;

// The one process-wide table, kept inside kuifw so that every module sees the same one.
KUIFW_API KuiDynamicCreateHandlers &kuiDynamicCreateHandlers();

// Access to the dynamic-create registry for windows derived from T.
template <class T>
class MetaFuncWrapper
{
public:
    static KuiDynamicCreateHandlers &Handlers() { return kuiDynamicCreateHandlers(); }
};
