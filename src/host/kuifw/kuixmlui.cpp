// SPDX-License-Identifier: Apache-2.0
#include "kuifw/kuixmlui.h"

#include "hostapi/kuifw/kuiframewindow.h"
#include "hostapi/kuifw/kuiimagewidget.h"
#include "hostapi/kuifw/kuilabelwidget.h"
#include "hostapi/kuifw/kuipushbutton.h"
#include "hostapi/kuifw/metafuncwrapper.h"
#include "hostapi/lxbase.h"
#include "kuifw/kuianchorlayout.h"
#include "kuifw/kuispaceritem.h"
#include "lxbase/lxlogsink.h"

#include <QBoxLayout>
#include <QFile>
#include <QHash>
#include <QXmlStreamReader>

#include <memory>
#include <optional>
#include <vector>

namespace {

// Turns an XML layout into a live window in two steps: the text is read into a tree of Element
// nodes, then a window and its widgets are built from that tree. build picks the window element,
// creates the window through the registry, applies its attributes and descends through
// buildChildren and addWidget, which call each other. Parsers of attribute values answer bad text
// with an empty optional, which the appliers turn into a LayoutError carrying the element's line.
// buildOrRefuse catches that, logs the reason and gives null. Trees of files are cached for later
// calls; in-memory data is parsed on every call.
struct Element
{
    QString name;
    QXmlStreamAttributes attributes;
    qint64 line = 0;
    std::vector<Element> children;
};

// Thrown inside the loader only, never past createFromData.
struct LayoutError
{
    qint64 line;
    QString message;
};

// Being noreturn, it can end a function that returns a value, as in windowElement, with no dummy
// return after it.
[[noreturn]] void fail(const Element &element, const QString &message)
{
    throw LayoutError{element.line, message};
}

// --- reading the XML ------------------------------------------------------------------------------

// Real layouts nest a few levels; a deeper one is refused before its reading and building, both
// recursive, could run out of stack.
constexpr int kMaxDepth = 64;

// Expects the reader to stand on a start tag and leaves it on the matching end tag, so the
// caller's loop goes on with the next sibling.
Element readElement(QXmlStreamReader &xml, int depth)
{
    // Name, attributes and line are copied before the reader moves on, since it holds them for the
    // current tag only. Filling them before the depth check also gives the refusal a name and a
    // line.
    Element element{xml.name().toString(), xml.attributes(), xml.lineNumber(), {}};
    if (depth > kMaxDepth)
        fail(element, QStringLiteral("%1 is nested deeper than %2 levels").arg(element.name).arg(kMaxDepth));
    // Gives false at this element's end tag but also on malformed XML. The tree may then be cut
    // short, which readDocument finds out afterwards.
    while (xml.readNextStartElement())
        element.children.push_back(readElement(xml, depth + 1));
    return element;
}

Element readDocument(const QByteArray &layout)
{
    QXmlStreamReader xml(layout);
    if (!xml.readNextStartElement())
        throw LayoutError{xml.lineNumber(), xml.hasError() ? xml.errorString() : QStringLiteral("no root element")};
    Element root = readElement(xml, 0);
    // Reads past the root's end tag, so that malformed text after it, such as a second root
    // element, is refused too.
    while (!xml.atEnd())
        xml.readNext();
    // This check also covers errors met inside readElement, which returns what it has without
    // reporting them. Without it a truncated file would build part of a window.
    if (xml.hasError())
        throw LayoutError{xml.lineNumber(), xml.errorString()};
    return root;
}

// --- attribute values -----------------------------------------------------------------------------

// Pixel counts: plain decimal digits, no sign or blanks, at most the largest widget size.
std::optional<int> parsePixels(QStringView text)
{
    // Eight digits hold QWIDGETSIZE_MAX (16777215) and cannot overflow an int: the largest value
    // the loop can reach is 99999999.
    if (text.isEmpty() || text.size() > 8)
        return std::nullopt;
    int value = 0;
    for (QChar c : text) {
        // Compares with the ASCII digits instead of asking whether the character is a digit, since
        // Unicode has digits of other scripts for which the subtraction below would be wrong.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        // For "120" the value goes 1, 12, 120. Leading zeros are accepted, so "007" gives 7.
        value = value * 10 + (c.unicode() - '0');
    }
    if (value > QWIDGETSIZE_MAX)
        return std::nullopt;
    return value;
}

// Succeeds only when there are exactly count numbers and each one parses; a single bad part
// refuses the whole list.
std::optional<std::vector<int>> parsePixelList(QStringView text, int count)
{
    // The split keeps empty parts, so "10,,20" has three of them and "10," has two. The empty one
    // is then refused by parsePixels.
    const QList<QStringView> parts = text.split(QLatin1Char(','));
    if (parts.size() != count)
        return std::nullopt;
    std::vector<int> values;
    for (QStringView part : parts) {
        const std::optional<int> value = parsePixels(part);
        if (!value)
            return std::nullopt;
        values.push_back(*value);
    }
    return values;
}

// Width first, then height: "120,40" gives 120 by 40.
std::optional<QSize> parseSize(QStringView text)
{
    const auto values = parsePixelList(text, 2);
    if (!values)
        return std::nullopt;
    return QSize(values->at(0), values->at(1));
}

// Red, green and blue in decimal: "255,128,0" is an opaque orange, while "256,0,0" is refused.
std::optional<QColor> parseColor(QStringView text)
{
    const auto values = parsePixelList(text, 3);
    if (!values)
        return std::nullopt;
    for (int value : *values) {
        if (value > 255)
            return std::nullopt;
    }
    return QColor(values->at(0), values->at(1), values->at(2));
}

// Just these two lower-case words count; "1", "True" and an empty value are refused instead of
// being read as false.
std::optional<bool> parseBool(QStringView text)
{
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

// Reads one edge as a side's name and a distance from that side. With Left and Right as the sides,
// "Right:39" gives the far side and 39. The distance has no sign, as parsePixels takes none.
std::optional<KuiAnchor::Edge> parseEdge(QStringView text, KuiAnchor::Side nearSide, KuiAnchor::Side farSide,
                                         QLatin1String nearName, QLatin1String farName)
{
    const QList<QStringView> parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return std::nullopt;
    const std::optional<int> distance = parsePixels(parts.at(1));
    if (!distance)
        return std::nullopt;
    if (parts.at(0) == nearName)
        return KuiAnchor::Edge{nearSide, *distance};
    if (parts.at(0) == farName)
        return KuiAnchor::Edge{farSide, *distance};
    return std::nullopt;
}

// "Left:7|Left:39|Top:7|Top:39": the left and right edges, then the top and bottom edges.
std::optional<KuiAnchor> parseAnchor(QStringView text)
{
    const QList<QStringView> parts = text.split(QLatin1Char('|'));
    if (parts.size() != 4)
        return std::nullopt;
    const QLatin1String left("Left"), right("Right"), top("Top"), bottom("Bottom");
    // The first two parts accept Left or Right and the last two Top or Bottom, so parts in the
    // wrong order fail here instead of giving a twisted anchor.
    const auto l = parseEdge(parts.at(0), KuiAnchor::Left, KuiAnchor::Right, left, right);
    const auto r = parseEdge(parts.at(1), KuiAnchor::Left, KuiAnchor::Right, left, right);
    const auto t = parseEdge(parts.at(2), KuiAnchor::Top, KuiAnchor::Bottom, top, bottom);
    const auto b = parseEdge(parts.at(3), KuiAnchor::Top, KuiAnchor::Bottom, top, bottom);
    if (!l || !r || !t || !b)
        return std::nullopt;
    return KuiAnchor{*l, *r, *t, *b};
}

// Combines the named flags, so "FrameLess|Shadow" sets both and a repeated name changes nothing.
// An empty value splits into one empty name and is refused.
std::optional<KuiFrameWindow::FrameStyle> parseFrameStyle(QStringView text)
{
    KuiFrameWindow::FrameStyle style;
    for (QStringView name : text.split(QLatin1Char('|'))) {
        if (name == QLatin1String("FrameLess"))
            style |= KuiFrameWindow::FrameLess;
        else if (name == QLatin1String("Resizable"))
            style |= KuiFrameWindow::Resizable;
        else if (name == QLatin1String("Shadow"))
            style |= KuiFrameWindow::Shadow;
        else
            return std::nullopt;
    }
    return style;
}

// Creating the layout with the widget as its parent also installs it there. placeInParent,
// addSpacer and buildChildren later find it through the widget's layout(). Null means an unknown
// kind.
QLayout *makeLayout(QStringView kind, QWidget *widget)
{
    QLayout *layout = nullptr;
    if (kind == QLatin1String("VBox"))
        layout = new QVBoxLayout(widget);
    else if (kind == QLatin1String("HBox"))
        layout = new QHBoxLayout(widget);
    else if (kind == QLatin1String("Anchor"))
        return new KuiAnchorLayout(widget);
    else
        return nullptr;
    // Qt's style would otherwise add its own margins and gaps, and the pixel sizes given in the
    // layout would not add up.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// Takes one image or three separated by bars: "a|b|c" passes and "a|b" does not. It counts the
// bars only; whether the images exist is not looked at.
bool isPushButtonImageList(QStringView paths)
{
    const qsizetype count = paths.count(QLatin1Char('|')) + 1;
    return count == 1 || count == 3;
}

// --- attributes -----------------------------------------------------------------------------------

// A widget under construction and what its attributes said about its place in the parent.
struct WidgetUnderConstruction
{
    // Not owned here: a child belongs to its parent widget, and the window to the unique_ptr in
    // build.
    QWidget *widget;
    std::optional<KuiAnchor> anchor;
};

// BadValue and NotForThisClass are kept apart so that applyAttributes can tell the layout's writer
// whether the value or the attribute itself is out of place.
enum class Applied { Yes, BadValue, NotForThisClass };

using ApplyAttribute = Applied (*)(WidgetUnderConstruction &target, QStringView value);

// Runs set on the widget when it is a T, or derived from it, and the value was parsed. The caller
// parses before the call, so value arrives empty when the text was bad.
template <class T, class Value, class Set>
Applied applyTo(QWidget *widget, const std::optional<Value> &value, Set set)
{
    // The class is checked before the value, so a bad textColor on a push button that is no label
    // is reported as an attribute that does not apply.
    T *typed = qobject_cast<T *>(widget);
    if (!typed)
        return Applied::NotForThisClass;
    if (!value)
        return Applied::BadValue;
    set(typed, *value);
    return Applied::Yes;
}

// Ties an attribute's name to the function that parses and applies it. The functions are plain
// pointers, so the lambdas in the table must capture nothing.
struct AttributeRule
{
    QLatin1String name;
    ApplyAttribute apply;
};

// The order of this table has no effect: applyAttributes looks each attribute up by its exact name
// and applies them in the order of the document.
const AttributeRule s_widgetAttributes[] = {
    {QLatin1String("objectName"),
     [](WidgetUnderConstruction &t, QStringView v) {
         t.widget->setObjectName(v.toString());
         return Applied::Yes;
     }},
    {QLatin1String("layout"),
     [](WidgetUnderConstruction &t, QStringView v) {
         return makeLayout(v, t.widget) ? Applied::Yes : Applied::BadValue;
     }},
    {QLatin1String("fixSize"),
     [](WidgetUnderConstruction &t, QStringView v) {
         return applyTo<QWidget>(t.widget, parseSize(v), [](QWidget *w, QSize s) { w->setFixedSize(s); });
     }},
    {QLatin1String("fixWidth"),
     [](WidgetUnderConstruction &t, QStringView v) {
         return applyTo<QWidget>(t.widget, parsePixels(v), [](QWidget *w, int n) { w->setFixedWidth(n); });
     }},
    {QLatin1String("fixHeight"),
     [](WidgetUnderConstruction &t, QStringView v) {
         return applyTo<QWidget>(t.widget, parsePixels(v), [](QWidget *w, int n) { w->setFixedHeight(n); });
     }},
    {QLatin1String("anchor"),
     [](WidgetUnderConstruction &t, QStringView v) {
         // Only remembered here, because the place belongs to the parent's layout. placeInParent
         // uses it once all attributes are read, and build refuses it on a window.
         t.anchor = parseAnchor(v);
         return t.anchor ? Applied::Yes : Applied::BadValue;
     }},
    {QLatin1String("handHover"),
     [](WidgetUnderConstruction &t, QStringView v) {
         // A false value removes the widget's own cursor, so it shows its parent's again instead
         // of being forced to an arrow.
         return applyTo<QWidget>(t.widget, parseBool(v), [](QWidget *w, bool hand) {
             if (hand)
                 w->setCursor(Qt::PointingHandCursor);
             else
                 w->unsetCursor();
         });
     }},
    {QLatin1String("acceptClick"),
     [](WidgetUnderConstruction &t, QStringView v) {
         return applyTo<KuiWidget>(t.widget, parseBool(v), [](KuiWidget *w, bool on) { w->setAcceptClick(on); });
     }},
    {QLatin1String("acceptHover"),
     [](WidgetUnderConstruction &t, QStringView v) {
         return applyTo<KuiWidget>(t.widget, parseBool(v), [](KuiWidget *w, bool on) { w->setAcceptHover(on); });
     }},
    {QLatin1String("textColor"),
     [](WidgetUnderConstruction &t, QStringView v) {
         return applyTo<KuiLabelWidget>(t.widget, parseColor(v),
                                        [](KuiLabelWidget *w, const QColor &c) { w->setTextColor(c); });
     }},
    {QLatin1String("imagePath"),
     [](WidgetUnderConstruction &t, QStringView v) {
         // Two classes share this attribute with different rules: a button's value must pass the
         // image count, while an image widget takes the text as it is. Any other class falls
         // through to applyTo and is refused there.
         if (auto *button = qobject_cast<KuiPushButton *>(t.widget)) {
             if (!isPushButtonImageList(v))
                 return Applied::BadValue;
             button->setImagePath(v.toString());
             return Applied::Yes;
         }
         return applyTo<KuiImageWidget>(t.widget, std::optional<QString>(v.toString()),
                                        [](KuiImageWidget *w, const QString &path) { w->setImagePath(path); });
     }},
    {QLatin1String("backgroundImage"),
     [](WidgetUnderConstruction &t, QStringView v) {
         // The text is wrapped in an optional that is always filled, so this can fail for the
         // wrong class but not for a bad value. A wrong path is not noticed here.
         return applyTo<KuiFrameWindow>(t.widget, std::optional<QString>(v.toString()),
                                        [](KuiFrameWindow *w, const QString &path) { w->setBackgroundImage(path); });
     }},
    {QLatin1String("frameStyle"),
     [](WidgetUnderConstruction &t, QStringView v) {
         return applyTo<KuiFrameWindow>(t.widget, parseFrameStyle(v),
                                        [](KuiFrameWindow *w, KuiFrameWindow::FrameStyle s) { w->setFrameStyle(s); });
     }},
};

// Quotes make an empty value, or one with blanks at its ends, visible in the log.
QString quoted(QStringView text)
{
    return QLatin1Char('"') + text.toString() + QLatin1Char('"');
}

// Applies the attributes one by one and throws at the first that fails. Those before it stay
// applied, which does no harm because the window being built is then deleted.
void applyAttributes(WidgetUnderConstruction &target, const Element &element)
{
    for (const QXmlStreamAttribute &attribute : element.attributes) {
        const QStringView name = attribute.name();
        const auto rule = std::find_if(std::begin(s_widgetAttributes), std::end(s_widgetAttributes),
                                       [&](const AttributeRule &r) { return name == r.name; });
        if (rule == std::end(s_widgetAttributes))
            fail(element, QStringLiteral("unknown attribute %1 on %2").arg(name, element.name));
        switch (rule->apply(target, attribute.value())) {
        case Applied::Yes:
            break;
        case Applied::BadValue:
            // One arg() call with all three texts fills the places in a single pass. Chained calls
            // would take a "%2" inside the attribute's value for a place to fill.
            fail(element, QStringLiteral("bad value %1 of attribute %2 on %3")
                              .arg(quoted(attribute.value()), name, element.name));
        case Applied::NotForThisClass:
            fail(element, QStringLiteral("attribute %1 does not apply to %2").arg(name, element.name));
        }
    }
}

// A spacer is no QWidget, so it cannot go through the table above and has its own short list.
// Everything but the three size attributes is refused, objectName and anchor included.
void applySpacerAttributes(KuiSpacerItem &spacer, const Element &element)
{
    for (const QXmlStreamAttribute &attribute : element.attributes) {
        const QStringView name = attribute.name();
        bool good = false;
        if (name == QLatin1String("fixWidth") || name == QLatin1String("fixHeight")) {
            // Neither setter runs when the number is bad; good stays false and the common check at
            // the end of the loop reports it.
            const std::optional<int> pixels = parsePixels(attribute.value());
            good = pixels.has_value();
            if (good && name == QLatin1String("fixWidth"))
                spacer.setFixedWidth(*pixels);
            else if (good)
                spacer.setFixedHeight(*pixels);
        } else if (name == QLatin1String("fixSize")) {
            const std::optional<QSize> size = parseSize(attribute.value());
            good = size.has_value();
            if (good) {
                spacer.setFixedWidth(size->width());
                spacer.setFixedHeight(size->height());
            }
        } else {
            // Thrown at once, so that an unsuitable name is not reported below as a bad value.
            fail(element, QStringLiteral("attribute %1 does not apply to %2").arg(name, element.name));
        }
        if (!good)
            fail(element, QStringLiteral("bad value %1 of attribute %2 on %3")
                              .arg(quoted(attribute.value()), name, element.name));
    }
}

// --- building -------------------------------------------------------------------------------------

using WidgetFactory = QWidget *(*)(QWidget *parent);

// Maps an element's name to a function creating that class under a given parent. A new child class
// needs one more row in the table below; window classes come from the registry instead.
struct ChildClass
{
    QLatin1String name;
    WidgetFactory create;
};

const ChildClass s_childClasses[] = {
    {QLatin1String("KuiWidget"), [](QWidget *parent) -> QWidget * { return new KuiWidget(parent); }},
    {QLatin1String("KuiImageWidget"), [](QWidget *parent) -> QWidget * { return new KuiImageWidget(parent); }},
    {QLatin1String("KuiLabelWidget"), [](QWidget *parent) -> QWidget * { return new KuiLabelWidget(parent); }},
    {QLatin1String("KuiPushButton"), [](QWidget *parent) -> QWidget * { return new KuiPushButton(parent); }},
};

// Kept out of the table because a spacer is a layout item, which the factories' QWidget pointer
// cannot carry.
const QLatin1String s_spacerClass("KuiSpacerItem");

// Declared ahead because addWidget and buildChildren call each other. The recursion ends within
// kMaxDepth, which readElement has already enforced on the tree.
void buildChildren(QWidget *parent, const Element &element);

void addSpacer(QWidget *parent, const Element &element)
{
    // Null both when the parent has no layout and when it has an Anchor layout, so one message
    // covers the two cases.
    auto *box = qobject_cast<QBoxLayout *>(parent->layout());
    if (!box)
        fail(element, QStringLiteral("%1 needs a parent with layout VBox or HBox").arg(element.name));
    if (!element.children.empty())
        fail(element, QStringLiteral("%1 cannot have children").arg(element.name));
    // Held by a unique_ptr while its attributes are applied, since those may throw. The box layout
    // takes ownership at addItem, and only then is it released.
    auto spacer = std::make_unique<KuiSpacerItem>();
    applySpacerAttributes(*spacer, element);
    box->addItem(spacer.release());
}

// Matches the child's anchor with the parent's layout: an Anchor layout demands one, and any other
// parent refuses one. A mismatch is thus an error and not a widget silently left in a corner.
void placeInParent(QWidget *parent, const WidgetUnderConstruction &child, const Element &element)
{
    QLayout *layout = parent->layout();
    if (auto *anchorLayout = qobject_cast<KuiAnchorLayout *>(layout)) {
        if (!child.anchor)
            fail(element, QStringLiteral("%1 in an Anchor layout needs an anchor").arg(element.name));
        anchorLayout->addAnchoredWidget(child.widget, *child.anchor);
        return;
    }
    if (child.anchor)
        fail(element, QStringLiteral("anchor on %1 needs a parent with layout Anchor").arg(element.name));
    // Under a parent with no layout the child is still its child widget, but nothing positions it.
    if (layout)
        layout->addWidget(child.widget);
}

// Creates one child of the parent and everything below it.
void addWidget(QWidget *parent, const Element &element)
{
    const auto childClass = std::find_if(std::begin(s_childClasses), std::end(s_childClasses),
                                         [&](const ChildClass &c) { return element.name == c.name; });
    if (childClass == std::end(s_childClasses))
        fail(element, QStringLiteral("unknown class %1").arg(quoted(element.name)));
    // The parent owns the child from here on; deleting the window on failure takes it along.
    WidgetUnderConstruction child{childClass->create(parent), std::nullopt};
    // Attributes come first: they yield the anchor that placeInParent needs and install the
    // child's own layout, which must exist before buildChildren adds anything to it.
    applyAttributes(child, element);
    placeInParent(parent, child, element);
    buildChildren(child.widget, element);
}

void buildChildren(QWidget *parent, const Element &element)
{
    // Document order decides the order in a box layout, spacers included.
    for (const Element &child : element.children) {
        if (child.name == s_spacerClass)
            addSpacer(parent, child);
        else
            addWidget(parent, child);
    }
    // Fixed-size children stay packed at the start instead of being spread out.
    if (auto *box = qobject_cast<QBoxLayout *>(parent->layout()))
        box->addStretch();
}

// Returns a reference into root, so the caller must keep the tree alive while using it. Every path
// that finds no window throws.
const Element &windowElement(const Element &root, const QString &name)
{
    if (root.name != QLatin1String("xmlui"))
        fail(root, QStringLiteral("the root element is %1, not xmlui").arg(quoted(root.name)));
    if (!root.attributes.isEmpty())
        fail(root, QStringLiteral("xmlui takes no attributes"));
    for (const Element &window : root.children) {
        // The first match wins, both for an empty name and when two windows share an objectName. A
        // window without that attribute is found by an empty name only.
        if (name.isEmpty() || window.attributes.value(QLatin1String("objectName")) == name)
            return window;
    }
    if (name.isEmpty())
        fail(root, QStringLiteral("xmlui holds no window"));
    fail(root, QStringLiteral("xmlui holds no window named %1").arg(quoted(name)));
}

std::unique_ptr<KuiFrameWindow> createWindow(const Element &element, QWidget *parent)
{
    // value() gives null for a name that is not registered, so the test below covers an unknown
    // class as well as a node without a creator.
    const KuiDynamicCreateDataNode *node = MetaFuncWrapper<KuiFrameWindow>::Handlers().value(element.name);
    if (!node || !node->creator)
        fail(element, QStringLiteral("no window class %1 is registered").arg(quoted(element.name)));
    std::unique_ptr<KuiFrameWindow> window(node->creator(parent));
    if (!window)
        fail(element, QStringLiteral("the creator of %1 gave no window").arg(element.name));
    return window;
}

// Builds the whole window or throws. The caller receives a plain pointer and, if parent is null,
// has to delete the window itself.
KuiFrameWindow *build(const Element &root, const QString &name, QWidget *parent)
{
    const Element &element = windowElement(root, name);
    // Owns the window until the release at the end, so a throw from any step in between deletes it
    // together with the children made so far.
    std::unique_ptr<KuiFrameWindow> window = createWindow(element, parent);
    WidgetUnderConstruction target{window.get(), std::nullopt};
    applyAttributes(target, element);
    if (target.anchor)
        fail(element, QStringLiteral("a window cannot be anchored"));
    buildChildren(window.get(), element);
    // Runs last, so that window code looking up its children finds all of them, with attributes
    // applied.
    window->setupAfterLayout();
    return window.release();
}

// --- parsed layout files --------------------------------------------------------------------------

// A window is built anew from its layout file each time, but the file is parsed again only when its
// bytes differ from those parsed last time under its path: a layout file may change while the host
// runs. Layouts build widgets, so like them the cache lives on the GUI thread.
class ParsedLayouts
{
public:
    // Gives the tree for these bytes, parsing them only if needed. The result is shared ownership:
    // a window still being built keeps its tree even if another load replaces or evicts the entry
    // meanwhile.
    std::shared_ptr<const Element> parsed(const QString &path, const QByteArray &bytes)
    {
        const auto found = m_layouts.constFind(path);
        // Compares the whole content and not a file time, so a change that leaves size or time as
        // they were is still seen.
        if (found != m_layouts.constEnd() && found->bytes == bytes)
            return found->root;
        // Parsed before the cache is touched: if this throws, the entry of the last good content
        // stays, and the same bad bytes are parsed and refused again next time.
        auto root = std::make_shared<const Element>(readDocument(bytes));
        // Evicts only for a new path; a changed file replaces its own entry. With 32 paths held,
        // the 33rd removes whichever entry comes first in the hash, not the oldest one.
        if (found == m_layouts.constEnd() && m_layouts.size() >= kMaxPaths)
            m_layouts.erase(m_layouts.begin());
        // A copy of the path's text: a module's literal goes when the module is unloaded.
        m_layouts.insert(QString(path.constData(), path.size()), {bytes, root});
        return root;
    }

private:
    // A host has a handful of layouts; one that reads more files parses some of them again.
    static constexpr qsizetype kMaxPaths = 32;

    struct Parsed
    {
        // Kept beside the tree to be compared on the next call, so each entry costs the file's
        // size as well as its tree.
        QByteArray bytes;
        std::shared_ptr<const Element> root;
    };
    QHash<QString, Parsed> m_layouts;
};

ParsedLayouts &parsedLayouts()
{
    // Created on first use and never locked, which is why calls must stay on the GUI thread.
    static ParsedLayouts layouts;
    return layouts;
}

void logRefusal(const QString &source, const QString &reason)
{
    // Both texts go into one arg() call, so a percent sign in a path or reason is not taken for a
    // place to fill. The named variable must also outlive the log call, which gets a pointer into
    // it.
    const QString text = QStringLiteral("layout %1 refused: %2").arg(quoted(source), reason);
    DoLog2(lxbase::LogError, "kuifw", __FILE__, __LINE__, "kuifw::xmlui", reinterpret_cast<const LxWChar *>(text.utf16()),
           "libkuifw.so");
}

// Builds the window from the tree that parse gives, or logs why it cannot and gives null.
template <typename Parse>
KuiFrameWindow *buildOrRefuse(Parse parse, const QString &name, QWidget *parent, const QString &source)
{
    // Parsing and building both run inside the try, so neither a LayoutError nor a standard
    // exception, such as one for lack of memory, leaves through the exported functions.
    try {
        // Held until build returns, since the building functions work on references into this
        // tree.
        const std::shared_ptr<const Element> root = parse();
        return build(*root, name, parent);
    } catch (const LayoutError &error) {
        logRefusal(source, QStringLiteral("line %1: %2").arg(error.line).arg(error.message));
    } catch (const std::exception &error) {
        logRefusal(source, QString::fromLocal8Bit(error.what()));
    }
    return nullptr;
}

} // namespace

namespace kuifw::xmlui {

KuiFrameWindow *createFromFile(const QString &path, const QString &name, QWidget *parent)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logRefusal(path, QStringLiteral("cannot open it: %1").arg(file.errorString()));
        return nullptr;
    }
    // The file is read on every call, even when its tree is cached, because the cache decides by
    // comparing these bytes.
    const QByteArray layout = file.readAll();
    // The lambda captures by reference, which holds because buildOrRefuse calls it before
    // returning. The path serves as cache key and as the name in log messages.
    return buildOrRefuse([&] { return parsedLayouts().parsed(path, layout); }, name, parent, path);
}

KuiFrameWindow *createFromData(const QByteArray &layout, const QString &name, QWidget *parent,
                               const QString &source)
{
    // Bypasses the cache, which is keyed by path: source is just a label for the log, and two
    // different layouts may carry the same one. The tree goes once the window is built.
    return buildOrRefuse([&] { return std::make_shared<const Element>(readDocument(layout)); }, name, parent,
                         source);
}

} // namespace kuifw::xmlui
