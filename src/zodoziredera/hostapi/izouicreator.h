// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/iunk.h"

class QObject;
class QString;
class QWidget;

// Builds windows from XML layouts ("com.zo.commoncomponentlevelservice").
class IZoUICreator : public IUnk
{
public:
    virtual void unusedSlot4() {}
    // A window of the class that the layout's root element names, a child of parent; null on failure.
    virtual QObject *createFromLayout(const QString &layoutPath, const QString &name, QWidget *parent) = 0;

    LX_DECLARE_UUID(IZoUICreator)

protected:
    ~IZoUICreator() = default;
};
