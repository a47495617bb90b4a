// SPDX-License-Identifier: Apache-2.0
#include "hostapi/kuifw/kuilabelwidget.h"

#include "kuifw/kuitextlinecache.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

namespace {

constexpr int LabelFontPixels = 12;
// Far more characters than one line of any label shows; measuring more would only cost time, and
// measuring millions overflows the width.
constexpr qsizetype MaxMeasuredUnits = 1024;

bool breaksLines(QChar unit)
{
    switch (unit.category()) {
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Control:
        return true;
    default:
        return false;
    }
}

// One line: every line or paragraph separator and control character shows as a blank, and a text
// longer than any line is cut, with an ellipsis, before anything measures it.
QString oneLine(const QString &text)
{
    const bool cut = text.size() > MaxMeasuredUnits;
    qsizetype kept = cut ? MaxMeasuredUnits : text.size();
    if (cut && text.at(kept - 1).isHighSurrogate())
        --kept;
    QString line = text.left(kept);
    std::replace_if(line.begin(), line.end(), breaksLines, QLatin1Char(' '));
    if (cut)
        line += QChar(0x2026);
    return line;
}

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
    m_shownText = oneLine(text);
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
    if (m_shownText.isEmpty())
        return;
    QPainter painter(this);
    painter.setPen(m_textColor);
    const QStaticText line = KuiTextLineCache::instance().line(font(), m_shownText, width());
    const qreal top = (height() - fontMetrics().height()) / 2.0;
    painter.drawStaticText(QPointF(0, top), line);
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
        m_textWidth = KuiTextLineCache::instance().width(font(), m_shownText);
    return *m_textWidth;
}
