#include "hostapi/kuifw/kuilabelwidget.h"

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
    const QFontMetrics metrics = fontMetrics();
    return {metrics.horizontalAdvance(m_text), metrics.height()};
}

void KuiLabelWidget::paintEvent(QPaintEvent *)
{
    if (m_text.isEmpty())
        return;
    QPainter painter(this);
    painter.setPen(m_textColor);
    const QString shown = fontMetrics().elidedText(m_text, Qt::ElideRight, width());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}
