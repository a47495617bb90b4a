// SPDX-License-Identifier: Apache-2.0
#include "hostapi/kuifw/kuiframewindow.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmapCache>
#include <qpa/qplatformnativeinterface.h>
#include <qdrawutil.h>

KuiFrameWindow::KuiFrameWindow(QWidget *parent, FrameStyle style)
    : QWidget(parent, Qt::Window)
{
    setFrameStyle(style);
}

KuiFrameWindow::~KuiFrameWindow() = default;

KuiFrameWindow::FrameStyle KuiFrameWindow::frameStyle() const
{
    return m_frameStyle;
}

void KuiFrameWindow::setFrameStyle(FrameStyle style)
{
    m_frameStyle = style;
    const bool frameless = style.testFlag(FrameLess);
    if (windowFlags().testFlag(Qt::FramelessWindowHint) != frameless)
        setWindowFlag(Qt::FramelessWindowHint, frameless);
}

QRect KuiFrameWindow::realFrameGeometry() const
{
    return frameGeometry();
}

void KuiFrameWindow::setRealFrameGeometry(const QRect &rect)
{
    const QSize frameExtent = frameGeometry().size() - size();
    resize(rect.size() - frameExtent);
    // A window's position is that of its frame.
    move(rect.topLeft());
}

void KuiFrameWindow::setBackgroundImage(const QString &path)
{
    m_backgroundPath = path;
    m_background = path.isEmpty() ? QPixmap() : QPixmap(path);
    updateShape();
    update();
}

QString KuiFrameWindow::backgroundImage() const
{
    return m_backgroundPath;
}

void KuiFrameWindow::colorizeEvent() {}

void KuiFrameWindow::setupAfterLayout() {}

void KuiFrameWindow::onEnterPressed() {}

// Qt raises a tool window as it shows it. The offscreen platform keeps no stacking order and only
// warns about the call, so there the window is shown as a plain one and gets its type back at once.
void KuiFrameWindow::setVisible(bool visible)
{
    const Qt::WindowFlags flags = windowFlags();
    const bool raisedOnShow = (flags & Qt::WindowType_Mask) == Qt::Tool;
    if (!visible || !raisedOnShow || QGuiApplication::platformName() != QLatin1String("offscreen")) {
        QWidget::setVisible(visible);
        return;
    }
    create();
    overrideWindowFlags((flags & ~Qt::WindowType_Mask) | Qt::Window);
    QWidget::setVisible(true);
    overrideWindowFlags(flags);
}

void KuiFrameWindow::paintEvent(QPaintEvent *event)
{
    if (m_background.isNull()) {
        QWidget::paintEvent(event);
        return;
    }
    QPainter painter(this);
    paintBackground(painter);
}

namespace {

// Corners and edges keep their pixels, so a small rounded image can frame a larger window.
QPixmap stretchedBackground(const QPixmap &background, QSize size, qreal pixelRatio)
{
    QPixmap stretched(size * pixelRatio);
    stretched.setDevicePixelRatio(pixelRatio);
    stretched.fill(Qt::transparent);
    QPainter painter(&stretched);
    const QSize image = background.size();
    const QMargins keep(image.width() / 3, image.height() / 3, image.width() / 3, image.height() / 3);
    qDrawBorderPixmap(&painter, QRect(QPoint(0, 0), size), keep, background);
    return stretched;
}

} // namespace

// Windows of one kind share their background and size, so its stretched form is kept for the next
// one. The key names the image's pixels, not its path: a changed file loads as other pixels.
void KuiFrameWindow::paintBackground(QPainter &painter) const
{
    const qreal pixelRatio = painter.device()->devicePixelRatioF();
    const QString key = QStringLiteral("KuiFrameWindow:%1:%2x%3@%4")
                            .arg(m_background.cacheKey())
                            .arg(width())
                            .arg(height())
                            .arg(pixelRatio);
    QPixmap stretched;
    if (!QPixmapCache::find(key, &stretched)) {
        stretched = stretchedBackground(m_background, size(), pixelRatio);
        QPixmapCache::insert(key, stretched);
    }
    painter.drawPixmap(0, 0, stretched);
}

bool KuiFrameWindow::clipsToBackground() const
{
    if (!isWindow() || !testAttribute(Qt::WA_TranslucentBackground) || m_background.isNull())
        return false;
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    // The X11 platform follows the compositing manager's selection; a null answer means none runs.
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    return native == nullptr || native->nativeResourceForScreen("compositingenabled", screen()) == nullptr;
}

// A pixel at least half opaque is kept: the rim stays whole, the faint shadow and the corners go.
void KuiFrameWindow::updateShape()
{
    if (!clipsToBackground()) {
        if (!mask().isEmpty())
            clearMask();
        return;
    }
    QImage painted(size(), QImage::Format_ARGB32_Premultiplied);
    painted.fill(Qt::transparent);
    QPainter painter(&painted);
    paintBackground(painter);
    painter.end();
    setMask(QBitmap::fromImage(painted.createAlphaMask(Qt::ThresholdAlphaDither)));
}

void KuiFrameWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateShape();
    emit resized();
}

void KuiFrameWindow::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    emit posChanged();
}

void KuiFrameWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        colorizeEvent();
}

// Translucency and the compositing manager may both have changed since the last resize.
void KuiFrameWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateShape();
}

void KuiFrameWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        onEnterPressed();
        return;
    }
    QWidget::keyPressEvent(event);
}
