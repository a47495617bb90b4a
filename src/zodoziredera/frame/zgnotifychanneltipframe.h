// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/kuifw/kuiframewindow.h"

#include <QString>

class QWidget;

// The channel tip popup. Built by the host's UI creator from the embedded layout, with the channel
// window as parent; it follows that window and reports which of its areas the user clicked.
class ZgNotifyChannelTipFrame : public KuiFrameWindow
{
    Q_OBJECT

public:
    explicit ZgNotifyChannelTipFrame(QWidget *parent);
    ~ZgNotifyChannelTipFrame() override;

    // The creator registered for the class name "ZgNotifyChannelTipFrame".
    static KuiFrameWindow *dynamicCreateObjectZgNotifyChannelTipFrame(QWidget *parent);

    void setupAfterLayout() override;

    void setImagePath(const QString &path);
    void setContentText(const QString &text);
    // An empty text shows the default title.
    void setTitleText(const QString &text);
    void setBackground(const QString &path);

    // 270 x 55, 413 px left of the parent's right edge and 34 px below its top.
    void updatePosition();

signals:
    // 0 background, 1 image, 2 content, 3 title, 4 close; sent after the frame has hidden itself.
    void clicked(int nWhich);

protected slots:
    void on_parentFrame_resize();
    void on_parentFrame_move();
    void on_background_click();
    void on_image_click();
    void on_content_click();
    void on_title_click();
    void on_close_click();
    void on_close_enter();
    void on_close_leave();

private:
    void hideAndReport(int nWhich);
    void setCloseImage(const QString &path);
};

namespace zdr {

// Called by the module's load object: the class joins the dynamic-create registry at load and leaves
// it at unload.
void registerChannelTipFrameClass();
void unregisterChannelTipFrameClass();

} // namespace zdr
