// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "popuplayout.h"

#include <QByteArray>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <optional>

class QPainter;

namespace zotipsd {

class TipDocument;

// What the popup of one tip is made of, as the module gets it.
struct PreviewTip
{
    int style = 0;
    QString content;
    QString title;
    QString picUrl;
    // The picture a download of picUrl gives, as PictureCheck decoded it (null when it did not:
    // a picture larger than the module shows, or one refused); none when the download would fail.
    std::optional<QImage> picture;

    // The style and texts as the module reads them from the tips answer of this tip (a style the
    // document leaves out reads as 0); no picture.
    static PreviewTip fromDocument(const TipDocument &tip);
};

// The popup of a tip drawn as the module shows it: 270 x 55 on a transparent ground, from the
// module's own layout file and images (compiled into zotipsd from the module's resource folder),
// with its font, colours, elision and choice of picture.
//
// Drawn here with QPainter rather than laid out in HTML: the popup elides its texts with Qt's font
// metrics and draws them with the fonts fontconfig gives Qt, and stretches its background the way
// Qt's border-pixmap drawing does; an HTML copy would be drawn by the browser's own text and image
// scaling, so it could only come near the popup, while the same Qt calls on the same files give the
// popup's own pixels. The picture is a plain PNG for an <img>, whatever fonts the browser has.
//
// Needs a QGuiApplication (text needs Qt's font database); on the offscreen platform its default
// font is the one the module's labels take there. It draws pixmaps as the module's widgets do; the
// offscreen platform's pixmaps are images, so any thread may draw there.
class PopupPreview
{
public:
    PopupPreview();

    // Why the module's layout could not be read; empty when the preview can be drawn.
    QString error() const { return m_error; }

    // The popup, or a null image when the module shows none for this tip (a style 1 tip without
    // content).
    QImage render(const PreviewTip &tip) const;
    // The same as PNG bytes; empty when the module shows none.
    QByteArray png(const PreviewTip &tip) const;

private:
    QPixmap shownPicture(const PreviewTip &tip) const;
    void paintBackground(QPainter &painter, const QPixmap &background) const;
    void paintPart(QPainter &painter, const PopupLayout::Part &part, const PreviewTip &tip, const QPixmap &picture) const;
    void paintLine(QPainter &painter, const PopupLayout::Part &part, const QString &text) const;

    std::optional<PopupLayout> m_layout;
    QString m_error;
    // The layout's images and the module's own pictures, by resource path.
    QHash<QString, QPixmap> m_pixmaps;
    QFont m_labelFont;
};

} // namespace zotipsd
