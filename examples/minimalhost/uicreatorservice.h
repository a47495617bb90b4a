// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "minimalobject.h"

#include "hostapi/izouicreator.h"

#include <QObject>

class KuiFrameWindow;

// "com.zo.commoncomponentlevelservice": builds the component's popup from its layout with kuifw's
// layout loader, which creates the window through the class the module registered, and tells when a
// window it built is shown and hidden.
class UiCreatorService : public QObject, public MinimalObject<IZoUICreator>
{
    Q_OBJECT

public:
    QObject *createFromLayout(const QString &layoutPath, const QString &name, QWidget *parent) override;

signals:
    void windowShown(KuiFrameWindow *window);
    void windowHidden(KuiFrameWindow *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
