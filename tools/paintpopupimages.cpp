// SPDX-License-Identifier: Apache-2.0
// Paints the popup's images into a folder: zo_paint_popup_images <res/theme/doziredera>
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

const QColor RimColor(168, 192, 203);

QImage transparentImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// The panel with its notch, as a path through pixel centres so that straight rim lines cover whole
// pixels: columns 2..81, rows 6..34, the notch tip at column 61, row 1.
QPainterPath panelOutline()
{
    QPainterPath panel;
    panel.addRoundedRect(QRectF(2.5, 6.5, 79, 28), 3, 3);
    QPainterPath notch;
    notch.moveTo(56.5, 6.5);
    notch.lineTo(61.5, 1.5);
    notch.lineTo(66.5, 6.5);
    notch.closeSubpath();
    return panel.united(notch);
}

QImage paintBackground()
{
    QImage image = transparentImage(84, 37);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath outline = panelOutline();
    // A faint shadow, two pixels wide and fading outwards.
    for (const auto &[width, alpha] : {std::pair{4.0, 16}, std::pair{2.0, 32}}) {
        painter.setPen(QPen(QColor(0, 0, 0, alpha), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(outline);
    }
    painter.setPen(QPen(RimColor, 1));
    painter.setBrush(Qt::white);
    painter.drawPath(outline);
    return image;
}

QImage paintGiftBox()
{
    QImage image = transparentImage(32, 32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor orange(247, 148, 29);
    const QColor darkOrange(222, 112, 12);
    const QColor red(214, 35, 35);
    const QColor darkRed(160, 20, 24);

    // The bow: two loops and a knot above the lid.
    painter.setPen(QPen(darkRed, 1));
    painter.setBrush(red);
    painter.drawEllipse(QRectF(7.5, 3.5, 8, 6));
    painter.drawEllipse(QRectF(16.5, 3.5, 8, 6));
    // The box and its lid.
    painter.setPen(QPen(darkOrange, 1));
    painter.setBrush(orange);
    painter.drawRect(QRectF(4.5, 14.5, 23, 15));
    painter.drawRect(QRectF(2.5, 9.5, 27, 5));
    // The ribbon, down the middle of lid and box.
    painter.setPen(Qt::NoPen);
    painter.setBrush(red);
    painter.drawRect(QRectF(14, 10, 4, 19));
    painter.drawEllipse(QRectF(13.5, 6.5, 5, 4));
    return image;
}

// A diagonal cross 9 x 9 pixels with strokes up to three pixels thick, its top row at top.
QImage paintCross(const QColor &color, int top)
{
    QImage image = transparentImage(12, 12);
    QPainter painter(&image);
    for (int dy = 0; dy < 9; ++dy) {
        for (int dx = 0; dx < 9; ++dx) {
            const bool onFall = std::abs(dx - dy) <= 1;
            const bool onRise = std::abs(dx + dy - 8) <= 1;
            if (onFall || onRise)
                painter.fillRect(1 + dx, top + dy, 1, 1, color);
        }
    }
    return image;
}

bool save(const QImage &image, const QDir &folder, const char *name)
{
    const QString path = folder.filePath(QString::fromLatin1(name));
    if (image.save(path, "PNG"))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const bool saved = save(paintBackground(), folder, "channeltip_bk_image.png")
                       && save(paintGiftBox(), folder, "channeltip_default_image.png")
                       && save(paintCross(QColor(129, 158, 174), 1), folder, "channeltip_close_normal.png")
                       && save(paintCross(QColor(80, 158, 201), 0), folder, "channeltip_close_hover.png")
                       && save(paintCross(QColor(103, 130, 145), 1), folder, "channeltip_close_press.png");
    return saved ? 0 : 1;
}
