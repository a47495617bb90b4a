#include "hostapi/kuifw/kuilabelwidget.h"

#include <QEvent>
#include <QPainter>

namespace {

constexpr int LabelFontPixels = 12;

} // namespace

KuiLabelWidget::KuiLabelWidget(QWidget *parent) : KuiWidget(parent), m_textColor(Qt::black)
{
    QFont labelFont = font();
    labelFont.setPixelSize(LabelFontPixels);
    setFont(labelFont);
}

KuiLabelWidget::~KuiLabelWidget() = default;

void KuiLabelWidget::setText(const QString &text)
{
    m_text = text;
    m_textWidth.reset();
    updateGeometry();
    update();
}

QString KuiLabelWidget::text() const
{
    return m_text;
}

void KuiLabelWidget::setTextColor(const QColor &color)
{
    m_textColor = color;
    update();
}

QColor KuiLabelWidget::textColor() const
{
    return m_textColor;
}

QSize KuiLabelWidget::sizeHint() const
{
    return {textWidth(), fontMetrics().height()};
}

void KuiLabelWidget::paintEvent(QPaintEvent *)
{
    if (m_text.isEmpty())
        return;
    QPainter painter(this);
    painter.setPen(m_textColor);
    const QString shown = textWidth() <= width() ? m_text : fontMetrics().elidedText(m_text, Qt::ElideRight, width());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void KuiLabelWidget::changeEvent(QEvent *event)
{
    KuiWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_textWidth.reset();
        updateGeometry();
    }
}

int KuiLabelWidget::textWidth() const
{
    if (!m_textWidth)
        m_textWidth = fontMetrics().horizontalAdvance(m_text);
    return *m_textWidth;
}
