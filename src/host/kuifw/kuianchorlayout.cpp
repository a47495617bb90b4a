// SPDX-License-Identifier: Apache-2.0
#include "kuifw/kuianchorlayout.h"

#include <QWidget>

namespace {

// Lays children out by fixed distances from the sides of the parent. Each item is stored with its
// anchor; setGeometry has placement turn the anchors into rectangles within the given area, and
// sizeHint does the same with an empty area to learn how much room the children need. The layout
// owns its items and deletes those still left when it is destroyed.
int edgePosition(const KuiAnchor::Edge &edge, int nearSide, int farSide)
{
    const bool fromNear = edge.side == KuiAnchor::Left || edge.side == KuiAnchor::Top;
    return fromNear ? nearSide + edge.distance : farSide - edge.distance;
}

// All four edges are measured from the near sides, so the item keeps this size when the parent
// grows.
KuiAnchor anchorAtTopLeft(const QSize &size)
{
    KuiAnchor anchor;
    anchor.right = {KuiAnchor::Left, size.width()};
    anchor.bottom = {KuiAnchor::Top, size.height()};
    return anchor;
}

} // namespace

KuiAnchorLayout::KuiAnchorLayout(QWidget *parent) : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
}

KuiAnchorLayout::~KuiAnchorLayout()
{
    // takeAt hands over ownership, so the item is deleted here; the widget it wraps belongs to its
    // parent widget and stays.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void KuiAnchorLayout::addAnchoredWidget(QWidget *widget, const KuiAnchor &anchor)
{
    // Makes the widget a child of the layout's parent widget, whose coordinates setGeometry works
    // in.
    addChildWidget(widget);
    m_items.append({new QWidgetItemV2(widget), anchor});
    invalidate();
}

void KuiAnchorLayout::addItem(QLayoutItem *item)
{
    m_items.append({item, anchorAtTopLeft(item->sizeHint())});
    invalidate();
}

QLayoutItem *KuiAnchorLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index).item : nullptr;
}

QLayoutItem *KuiAnchorLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem *item = m_items.takeAt(index).item;
    invalidate();
    return item;
}

int KuiAnchorLayout::count() const
{
    return int(m_items.size());
}

QSize KuiAnchorLayout::sizeHint() const
{
    // Large enough for every child anchored to the near sides; children anchored to the far sides
    // follow whatever size the parent gets.
    QRect bounds;
    // An empty area puts both sides at 0: an edge 80 from the left lies at 80, while one 10 from
    // the right lies at -10 and asks for no room.
    for (const Placed &placed : m_items)
        bounds |= placement(placed, QRect());
    // QRect's right and bottom name the last pixel inside, so children that reach pixel 99 need a
    // size of 100.
    return bounds.isValid() ? QSize(bounds.right() + 1, bounds.bottom() + 1) : QSize(0, 0);
}

QSize KuiAnchorLayout::minimumSize() const
{
    // Lets the parent shrink freely instead of holding it to the children's minimum sizes.
    return QSize(0, 0);
}

void KuiAnchorLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    for (const Placed &placed : std::as_const(m_items))
        placed.item->setGeometry(placement(placed, rect));
}

QRect KuiAnchorLayout::placement(const Placed &placed, const QRect &area) const
{
    const KuiAnchor &anchor = placed.anchor;
    // Taken from the width because QRect::right() is one pixel short of the far side.
    const int farX = area.left() + area.width();
    const int farY = area.top() + area.height();
    const int left = edgePosition(anchor.left, area.left(), farX);
    const int right = edgePosition(anchor.right, area.left(), farX);
    const int top = edgePosition(anchor.top, area.top(), farY);
    const int bottom = edgePosition(anchor.bottom, area.top(), farY);
    // In an area 200 wide at 0, edges 10 from the left and 10 from the right lie at 10 and 190, a
    // span of 180; a child with a maximum width of 100 stays at 10 and gets 100. The maximum is
    // applied last, so it wins over the minimum. Edges that cross give a negative span, which the
    // minimum raises.
    const QSize span = QSize(right - left, bottom - top)
                           .expandedTo(placed.item->minimumSize())
                           .boundedTo(placed.item->maximumSize());
    return {QPoint(left, top), span};
}
