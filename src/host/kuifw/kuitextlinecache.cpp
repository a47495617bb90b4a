// SPDX-License-Identifier: Apache-2.0
#include "kuifw/kuitextlinecache.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>

namespace {

// Measures and lays out lines of text and keeps the results in two bounded caches. line relies on
// width to decide whether to shorten the text, so one measurement serves every width asked for.
// Both caches are emptied when the application object goes.
QString lineKey(const QFont &font, const QString &text, int width)
{
    // The null characters keep the parts apart: without them width 1 with text "23" and width 12
    // with text "3" would share a key.
    return font.key() + QChar(0) + QString::number(width) + QChar(0) + text;
}

} // namespace

KuiTextLineCache::KuiTextLineCache()
{
    qAddPostRoutine(forgetLines);
}

KuiTextLineCache &KuiTextLineCache::instance()
{
    static KuiTextLineCache cache;
    return cache;
}

void KuiTextLineCache::forgetLines()
{
    instance().m_lines.clear();
    instance().m_widths.clear();
}

int KuiTextLineCache::width(const QFont &font, const QString &text)
{
    const QString key = lineKey(font, text, -1);
    if (const int *known = m_widths.object(key))
        return *known;
    const int measured = QFontMetrics(font).horizontalAdvance(text);
    // The cache owns the new object and may delete it on a later insert, so callers get the value
    // and not a pointer.
    m_widths.insert(key, new int(measured));
    return measured;
}

QStaticText KuiTextLineCache::line(const QFont &font, const QString &text, int width)
{
    const QString key = lineKey(font, text, width);
    if (const QStaticText *known = m_lines.object(key))
        return *known;
    const QString shown =
        this->width(font, text) <= width ? text : QFontMetrics(font).elidedText(text, Qt::ElideRight, width);
    QStaticText laidOut(shown);
    laidOut.setTextFormat(Qt::PlainText);
    // Shapes the line now; a painter with another font would have to lay it out again.
    laidOut.prepare(QTransform(), font);
    m_lines.insert(key, new QStaticText(laidOut));
    return laidOut;
}
