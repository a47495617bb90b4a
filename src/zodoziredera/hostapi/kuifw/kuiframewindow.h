// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxexport.h"

#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

class QPainter;

// A frame window of the host's UI framework: a top-level window with an optional background image
// that tells its children when it moves or is resized.
class KUIFW_API KuiFrameWindow : public QWidget
{
    Q_OBJECT

public:
    enum FrameStyleFlag {
        FrameLess = 0x1,
        Resizable = 0x2,
        Shadow = 0x4,
    };
    Q_DECLARE_FLAGS(FrameStyle, FrameStyleFlag)

    // Always a window (Qt::Window), also with a parent; FrameLess adds Qt::FramelessWindowHint.
    explicit KuiFrameWindow(QWidget *parent = nullptr, FrameStyle style = FrameLess);
    ~KuiFrameWindow() override;

    FrameStyle frameStyle() const;
    void setFrameStyle(FrameStyle style);

    // The window's rectangle on screen, frame included.
    QRect realFrameGeometry() const;
    void setRealFrameGeometry(const QRect &rect);

    // The image is drawn over the whole window, its outer thirds kept and its middle stretched. An
    // empty path or an image that cannot be read leaves the window without background. A translucent
    // window on an X11 screen that no compositing manager composes is clipped to the image's opaque
    // part, since nothing would blend its transparent pixels with what lies behind.
    void setBackgroundImage(const QString &path);
    QString backgroundImage() const;

    // Called when the palette changes.
    virtual void colorizeEvent();
    // Called by the layout loader once the layout's children exist.
    virtual void setupAfterLayout();
    // Called when Return or Enter is pressed in the window.
    virtual void onEnterPressed();

    void setVisible(bool visible) override;

signals:
    void resized();
    void posChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void paintBackground(QPainter &painter) const;
    bool clipsToBackground() const;
    void updateShape();

    FrameStyle m_frameStyle;
    QString m_backgroundPath;
    QPixmap m_background;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(KuiFrameWindow::FrameStyle)
