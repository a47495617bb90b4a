// SPDX-License-Identifier: Apache-2.0
#pragma once

class QObject;
class QString;
class QWidget;

// The host framework's UI creator: builds a window from an XML layout through the UI framework's
// layout loader. The root's "com.zo.commoncomponentlevelservice" hands it out as IZoUICreator.
class HostUiCreator
{
public:
    // A window of the class that the layout's root element names, a child of parent; null when the
    // layout cannot be read or built (the reason goes to the host log).
    QObject *createFromLayout(const QString &layoutPath, const QString &name, QWidget *parent);
};
