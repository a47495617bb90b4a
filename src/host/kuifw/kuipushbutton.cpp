// SPDX-License-Identifier: Apache-2.0
#include "hostapi/kuifw/kuipushbutton.h"

#include <QPainter>

// Draws a button wholly from pictures: setImagePath loads them, imageForState picks the one for
// the current state, and paintEvent stretches it over the widget. The down state and the clicks
// come from QAbstractButton.
KuiPushButton::KuiPushButton(QWidget *parent) : QAbstractButton(parent)
{
    // Repaints on hover, so that the hover image follows the mouse.
    setAttribute(Qt::WA_Hover);
}

KuiPushButton::~KuiPushButton() = default;

void KuiPushButton::setImagePath(const QString &paths)
{
    m_imagePath = paths;
    // "a.png|b.png|c.png" gives the normal, hover and pressed images. With any other number of
    // parts only the first is loaded and serves all three states.
    const QStringList parts = paths.split(QLatin1Char('|'));
    m_normal = QPixmap(parts.value(0));
    if (parts.size() == 3) {
        m_hover = QPixmap(parts.at(1));
        m_pressed = QPixmap(parts.at(2));
    } else {
        m_hover = m_normal;
        m_pressed = m_normal;
    }
    updateGeometry();
    update();
}

QString KuiPushButton::imagePath() const
{
    return m_imagePath;
}

QSize KuiPushButton::sizeHint() const
{
    // The normal image alone sets the size; the others are stretched to whatever the button gets.
    return m_normal.isNull() ? QSize(0, 0) : m_normal.size();
}

void KuiPushButton::paintEvent(QPaintEvent *)
{
    const QPixmap &image = imageForState();
    if (image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(rect(), image);
}

const QPixmap &KuiPushButton::imageForState() const
{
    // Tested before the hover, since a pressed button is usually under the mouse too and would
    // show the hover image.
    if (isDown())
        return m_pressed;
    if (underMouse())
        return m_hover;
    return m_normal;
}
