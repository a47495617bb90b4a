// SPDX-License-Identifier: Apache-2.0
#include "hostapi/kuifw/kuiimagewidget.h"

#include <QPainter>

// Shows one picture stretched over the whole widget, with clicks switched on in the base class.
// setImagePath loads the pixmap at once, and the size hint and painting then work from that copy.
KuiImageWidget::KuiImageWidget(QWidget *parent) : KuiWidget(parent)
{
    setAcceptClick(true);
}

KuiImageWidget::~KuiImageWidget() = default;

void KuiImageWidget::setImagePath(const QString &path)
{
    m_imagePath = path;
    // A file that cannot be loaded also leaves a null pixmap: nothing is painted and sizeHint
    // falls back to the base class.
    m_image = path.isEmpty() ? QPixmap() : QPixmap(path);
    updateGeometry();
    update();
}

QString KuiImageWidget::imagePath() const
{
    return m_imagePath;
}

QSize KuiImageWidget::sizeHint() const
{
    return m_image.isNull() ? KuiWidget::sizeHint() : m_image.size();
}

void KuiImageWidget::paintEvent(QPaintEvent *)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(rect(), m_image);
}
