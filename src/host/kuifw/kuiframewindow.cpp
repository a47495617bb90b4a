#include "hostapi/kuifw/kuiframewindow.h"

#include <QKeyEvent>
#include <QPainter>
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
    update();
}

QString KuiFrameWindow::backgroundImage() const
{
    return m_backgroundPath;
}

void KuiFrameWindow::colorizeEvent() {}

void KuiFrameWindow::setupAfterLayout() {}

void KuiFrameWindow::onEnterPressed() {}

void KuiFrameWindow::paintEvent(QPaintEvent *event)
{
    if (m_background.isNull()) {
        QWidget::paintEvent(event);
        return;
    }
    // Corners and edges keep their pixels, so a small rounded image can frame a larger window.
    const QSize image = m_background.size();
    const QMargins keep(image.width() / 3, image.height() / 3, image.width() / 3, image.height() / 3);
    QPainter painter(this);
    qDrawBorderPixmap(&painter, rect(), keep, m_background);
}

void KuiFrameWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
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

void KuiFrameWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        onEnterPressed();
        return;
    }
    QWidget::keyPressEvent(event);
}
