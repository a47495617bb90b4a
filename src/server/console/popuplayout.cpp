// SPDX-License-Identifier: Apache-2.0
#include "popuplayout.h"

#include <QXmlStreamReader>

namespace zotipsd {

namespace {

const QLatin1String kSpacerClass("KuiSpacerItem");
const QLatin1String kLabelClass("KuiLabelWidget");
const QLatin1String kPushButtonClass("KuiPushButton");

// A label the layout gives no colour is drawn in the framework's default, black.
const QColor kLabelDefaultColor(Qt::black);

std::optional<int> pixels(QStringView text)
{
    bool isNumber = false;
    const int value = text.toInt(&isNumber);
    return isNumber && value >= 0 ? std::optional<int>(value) : std::nullopt;
}

// The fixed width and height the attributes give; -1 for one they leave free.
QSize fixedSize(const QXmlStreamAttributes &attributes)
{
    QSize size(-1, -1);
    const QList<QStringView> both = attributes.value(QLatin1String("fixSize")).split(QLatin1Char(','));
    if (both.size() == 2)
        size = QSize(pixels(both.at(0)).value_or(-1), pixels(both.at(1)).value_or(-1));
    if (const std::optional<int> width = pixels(attributes.value(QLatin1String("fixWidth"))))
        size.setWidth(*width);
    if (const std::optional<int> height = pixels(attributes.value(QLatin1String("fixHeight"))))
        size.setHeight(*height);
    return size;
}

// One edge of "Left:7|Left:39|Top:7|Top:39": a distance from the area's near or far side.
std::optional<int> anchoredEdge(QStringView edge, QLatin1String nearSide, QLatin1String farSide, int nearAt, int farAt)
{
    const QList<QStringView> parts = edge.split(QLatin1Char(':'));
    const std::optional<int> distance = parts.size() == 2 ? pixels(parts.at(1)) : std::nullopt;
    if (!distance)
        return std::nullopt;
    if (parts.at(0) == nearSide)
        return nearAt + *distance;
    if (parts.at(0) == farSide)
        return farAt - *distance;
    return std::nullopt;
}

// The anchors give the edges; a fixed size wins over the span they give, as the framework's layout
// bounds a widget by its own minimum and maximum.
std::optional<QRect> anchoredRect(const QRect &area, QStringView anchor, QSize fixed)
{
    const QList<QStringView> edges = anchor.split(QLatin1Char('|'));
    if (edges.size() != 4)
        return std::nullopt;
    const QLatin1String left("Left"), right("Right"), top("Top"), bottom("Bottom");
    const int farX = area.left() + area.width();
    const int farY = area.top() + area.height();
    const auto l = anchoredEdge(edges.at(0), left, right, area.left(), farX);
    const auto r = anchoredEdge(edges.at(1), left, right, area.left(), farX);
    const auto t = anchoredEdge(edges.at(2), top, bottom, area.top(), farY);
    const auto b = anchoredEdge(edges.at(3), top, bottom, area.top(), farY);
    if (!l || !r || !t || !b)
        return std::nullopt;
    const QSize span(fixed.width() >= 0 ? fixed.width() : *r - *l, fixed.height() >= 0 ? fixed.height() : *b - *t);
    return QRect(QPoint(*l, *t), span);
}

} // namespace

// Walks the layout file as the framework builds it: a box packs its children from its start with
// neither margins nor spacing, an anchor layout places each child by its anchor.
class PopupLayout::Reader
{
public:
    Reader(const QByteArray &layout, PopupLayout &result) : m_xml(layout), m_result(result) {}

    bool read()
    {
        if (!m_xml.readNextStartElement() || m_xml.name() != QLatin1String("xmlui"))
            return fail(QStringLiteral("the root element is not xmlui"));
        if (!m_xml.readNextStartElement())
            return fail(QStringLiteral("xmlui holds no window"));
        const QXmlStreamAttributes frame = m_xml.attributes();
        m_result.m_size = fixedSize(frame);
        if (m_result.m_size.width() < 0 || m_result.m_size.height() < 0)
            return fail(QStringLiteral("the window has no fixed size"));
        m_result.m_backgroundImage = frame.value(QLatin1String("backgroundImage")).toString();
        if (!readChildren(QRect(QPoint(0, 0), m_result.m_size), frame.value(QLatin1String("layout")).toString()))
            return false;
        if (m_xml.hasError())
            return fail(m_xml.errorString());
        return true;
    }

    QString error() const { return m_error; }

private:
    bool fail(const QString &why)
    {
        m_error = QStringLiteral("line %1: %2").arg(m_xml.lineNumber()).arg(why);
        return false;
    }

    bool readChildren(const QRect &area, const QString &layout)
    {
        QPoint next = area.topLeft();
        while (m_xml.readNextStartElement()) {
            const QString className = m_xml.name().toString();
            const QXmlStreamAttributes attributes = m_xml.attributes();
            const std::optional<QRect> rect = placed(area, layout, attributes, next);
            if (!rect)
                return fail(QStringLiteral("%1 has no place this reader knows in %2").arg(
                    className, layout.isEmpty() ? QStringLiteral("a parent without a layout") : QStringLiteral("a %1 layout").arg(layout)));
            if (className != kSpacerClass)
                m_result.m_parts.append(part(className, attributes, *rect));
            if (!readChildren(*rect, attributes.value(QLatin1String("layout")).toString()))
                return false;
        }
        return true;
    }

    // Moves next on past a child of a box.
    static std::optional<QRect> placed(const QRect &area, const QString &layout, const QXmlStreamAttributes &attributes,
                                       QPoint &next)
    {
        const QSize fixed = fixedSize(attributes);
        if (layout == QLatin1String("Anchor"))
            return anchoredRect(area, attributes.value(QLatin1String("anchor")), fixed);
        const bool vertical = layout == QLatin1String("VBox");
        if (!vertical && layout != QLatin1String("HBox"))
            return std::nullopt;
        if ((vertical ? fixed.height() : fixed.width()) < 0)
            return std::nullopt;
        // Across the box a child takes the box's whole extent unless its own is fixed.
        const QSize size(fixed.width() >= 0 ? fixed.width() : area.width(),
                         fixed.height() >= 0 ? fixed.height() : area.height());
        const QRect rect(next, size);
        next += vertical ? QPoint(0, size.height()) : QPoint(size.width(), 0);
        return rect;
    }

    static Part part(const QString &className, const QXmlStreamAttributes &attributes, const QRect &rect)
    {
        Part part{className, attributes.value(QLatin1String("objectName")).toString(), rect, {}, {}};
        const QString imagePath = attributes.value(QLatin1String("imagePath")).toString();
        // A push button's list names its images at rest, under the mouse and pressed.
        part.imagePath = className == kPushButtonClass ? imagePath.section(QLatin1Char('|'), 0, 0) : imagePath;
        if (className == kLabelClass) {
            const QList<QStringView> rgb = attributes.value(QLatin1String("textColor")).split(QLatin1Char(','));
            part.textColor = rgb.size() == 3 ? QColor(rgb.at(0).toInt(), rgb.at(1).toInt(), rgb.at(2).toInt())
                                             : kLabelDefaultColor;
        }
        return part;
    }

    QXmlStreamReader m_xml;
    PopupLayout &m_result;
    QString m_error;
};

std::optional<PopupLayout> PopupLayout::read(const QByteArray &layout, QString *error)
{
    PopupLayout result;
    Reader reader(layout, result);
    if (!reader.read()) {
        if (error)
            *error = reader.error();
        return std::nullopt;
    }
    return result;
}

} // namespace zotipsd
