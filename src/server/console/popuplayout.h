// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

namespace zotipsd {

// The module's popup as its UI framework lays it out: the frame's size and background, and where in
// the frame each widget of the layout file lies. Read from the same layout file the module is built
// with, so that the preview follows every change of it.
class PopupLayout
{
public:
    struct Part
    {
        QString className;
        QString objectName;
        QRect rect; // in the frame
        QString imagePath; // an image widget's picture; a push button's image at rest
        QColor textColor; // a label's
    };

    // Null, with the reason in error, when the layout cannot be read or places a widget in a way
    // this reader does not know.
    static std::optional<PopupLayout> read(const QByteArray &layout, QString *error);

    QSize size() const { return m_size; }
    QString backgroundImage() const { return m_backgroundImage; }
    // In the order the framework paints them: a widget before its children, siblings in layout order.
    const QList<Part> &parts() const { return m_parts; }

private:
    class Reader;

    QSize m_size;
    QString m_backgroundImage;
    QList<Part> m_parts;
};

} // namespace zotipsd
