// SPDX-License-Identifier: Apache-2.0
#include "popuppreview.h"

#include "tipdocument.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <QPixmap>
#include <QStaticText>
#include <qdrawutil.h>

#include <algorithm>

namespace zotipsd {

namespace {

// The rules below are the module's and its UI framework's, restated: zotipsd links nothing of
// either. tst_popuppreview holds the two to the same pixels.

// What the module's code names, beside what its layout names.
const QString kLayoutPath = QStringLiteral(":/theme/doziredera/layout/zogamechanneltipwidget.xml");
const QString kDefaultImage = QStringLiteral(":/theme/doziredera/channeltip_default_image.png");
const QString kBackgroundImage = QStringLiteral(":/theme/doziredera/channeltip_bk_image.png");
const QString kImageName = QStringLiteral("channelTipImage");
const QString kContentName = QStringLiteral("channelTipContent");
const QString kTitleName = QStringLiteral("channelTipTitle");
const char kDefaultTitle[] = "立即领取";
const QLatin1String kImageWidgetClass("KuiImageWidget");
const QLatin1String kPushButtonClass("KuiPushButton");
const QLatin1String kLabelClass("KuiLabelWidget");

// The framework's labels: the application's font at 12 px, one line of at most 1024 units measured.
constexpr int kLabelFontPixels = 12;
constexpr qsizetype kMaxMeasuredUnits = 1024;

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

// A label shows one line: breaks and control characters as blanks, a text longer than any line cut
// with an ellipsis before it is measured.
QString oneLine(const QString &text)
{
    const bool cut = text.size() > kMaxMeasuredUnits;
    qsizetype kept = cut ? kMaxMeasuredUnits : text.size();
    if (cut && text.at(kept - 1).isHighSurrogate())
        --kept;
    QString line = text.left(kept);
    std::replace_if(line.begin(), line.end(), breaksLines, QLatin1Char(' '));
    if (cut)
        line += QChar(0x2026);
    return line;
}

// The module keeps a picture in its cache under the last part of picUrl.
QString cacheFileName(const QString &picUrl)
{
    const qsizetype lastSeparator = std::max(picUrl.lastIndexOf(QLatin1Char('/')), picUrl.lastIndexOf(QLatin1Char('\\')));
    return picUrl.mid(lastSeparator + 1);
}

bool isCacheFileName(const QString &name)
{
    const bool control = std::any_of(name.cbegin(), name.cend(), [](QChar unit) { return unit.category() == QChar::Other_Control; });
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !control;
}

// The module shows its cache file: the decoded picture written again in the format its name's
// suffix names, and loaded as a pixmap. Null when the suffix names no format Qt writes.
QPixmap cachedPicture(const QImage &decoded, const QString &cacheName)
{
    QBuffer file;
    file.open(QIODevice::WriteOnly);
    QImageWriter writer(&file, QFileInfo(cacheName).suffix().toLower().toLatin1());
    QPixmap pixmap;
    if (writer.write(decoded))
        pixmap.loadFromData(file.data());
    return pixmap;
}

} // namespace

PreviewTip PreviewTip::fromDocument(const TipDocument &tip)
{
    const QJsonObject members = tip.toJson();
    PreviewTip preview;
    preview.style = members.value(QStringLiteral("tipsStyle")).toString().toInt();
    preview.content = members.value(QStringLiteral("tipsContent")).toString();
    preview.title = members.value(QStringLiteral("tipsTitle")).toString();
    preview.picUrl = members.value(QStringLiteral("picUrl")).toString();
    return preview;
}

PopupPreview::PopupPreview()
{
    QFile layoutFile(kLayoutPath);
    if (!layoutFile.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot open %1").arg(kLayoutPath);
        return;
    }
    m_layout = PopupLayout::read(layoutFile.readAll(), &m_error);
    if (!m_layout)
        return;
    QStringList paths{kDefaultImage, kBackgroundImage, m_layout->backgroundImage()};
    for (const PopupLayout::Part &part : m_layout->parts())
        paths.append(part.imagePath);
    for (const QString &path : std::as_const(paths)) {
        if (!path.isEmpty())
            m_pixmaps.insert(path, QPixmap(path));
    }
    m_labelFont = QGuiApplication::font();
    m_labelFont.setPixelSize(kLabelFontPixels);
}

QImage PopupPreview::render(const PreviewTip &tip) const
{
    if (!m_layout || (tip.style == 1 && tip.content.isEmpty()))
        return {};
    const QPixmap picture = shownPicture(tip);
    QImage popup(m_layout->size(), QImage::Format_ARGB32_Premultiplied);
    popup.fill(Qt::transparent);
    QPainter painter(&popup);
    paintBackground(painter, tip.style == 2 ? picture : m_pixmaps.value(m_layout->backgroundImage()));
    for (const PopupLayout::Part &part : m_layout->parts())
        paintPart(painter, part, tip, picture);
    return popup;
}

QByteArray PopupPreview::png(const PreviewTip &tip) const
{
    const QImage popup = render(tip);
    QBuffer bytes;
    bytes.open(QIODevice::WriteOnly);
    if (!popup.isNull())
        popup.save(&bytes, "PNG");
    return bytes.data();
}

// The module's choice: the default picture when picUrl names no cache file, the failure picture of
// the style when the download, the decoding or the cache file fails.
QPixmap PopupPreview::shownPicture(const PreviewTip &tip) const
{
    const QString cacheName = cacheFileName(tip.picUrl);
    if (!isCacheFileName(cacheName))
        return m_pixmaps.value(kDefaultImage);
    const QImage decoded = tip.picture.value_or(QImage());
    const QPixmap cached = decoded.isNull() ? QPixmap() : cachedPicture(decoded, cacheName);
    return cached.isNull() ? m_pixmaps.value(tip.style == 2 ? kBackgroundImage : kDefaultImage) : cached;
}

// The frame stretches its background to its size and keeps a third of the image at each edge as it
// is, so that the rounded corners stay round.
void PopupPreview::paintBackground(QPainter &painter, const QPixmap &background) const
{
    if (background.isNull())
        return;
    const int keepX = background.width() / 3;
    const int keepY = background.height() / 3;
    qDrawBorderPixmap(&painter, QRect(QPoint(0, 0), m_layout->size()), QMargins(keepX, keepY, keepX, keepY), background);
}

void PopupPreview::paintPart(QPainter &painter, const PopupLayout::Part &part, const PreviewTip &tip,
                             const QPixmap &picture) const
{
    const bool filled = tip.style == 1;
    if (part.className == kImageWidgetClass || part.className == kPushButtonClass) {
        const QPixmap image = filled && part.objectName == kImageName ? picture : m_pixmaps.value(part.imagePath);
        if (image.isNull())
            return;
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(part.rect, image);
        painter.restore();
    } else if (part.className == kLabelClass && filled) {
        if (part.objectName == kContentName)
            paintLine(painter, part, tip.content);
        else if (part.objectName == kTitleName)
            paintLine(painter, part, tip.title.isEmpty() ? QString::fromUtf8(kDefaultTitle) : tip.title);
    }
}

// As the framework's label draws its text: elided on the right when wider than the label, centred
// in its height by the font's own height, and clipped to the label.
void PopupPreview::paintLine(QPainter &painter, const PopupLayout::Part &part, const QString &text) const
{
    const QString line = oneLine(text);
    if (line.isEmpty())
        return;
    const QFontMetrics metrics(m_labelFont);
    const int width = part.rect.width();
    QStaticText shown(metrics.horizontalAdvance(line) <= width ? line : metrics.elidedText(line, Qt::ElideRight, width));
    shown.setTextFormat(Qt::PlainText);
    shown.prepare(QTransform(), m_labelFont);
    painter.save();
    painter.setClipRect(part.rect);
    painter.setFont(m_labelFont);
    painter.setPen(part.textColor);
    painter.drawStaticText(QPointF(part.rect.left(), part.rect.top() + (part.rect.height() - metrics.height()) / 2.0), shown);
    painter.restore();
}

} // namespace zotipsd
