// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxexport.h"

#include <QLayout>
#include <QList>

// Where an anchored child goes: each of its edges at a distance from one side of the parent, the
// left and right edges from the parent's left or right side, the top and bottom edges from its top
// or bottom.
struct KuiAnchor
{
    enum Side { Left, Right, Top, Bottom };
    struct Edge
    {
        Side side = Left;
        int distance = 0;
    };

    Edge left;
    Edge right{Left, 0};
    Edge top{Top, 0};
    Edge bottom{Top, 0};
};

// Places each child by its anchor. A child's own minimum and maximum size bound the anchored span, so
// a fixed size wins over a wider anchor: the child then keeps its left and top edges.
class KUIFW_API KuiAnchorLayout : public QLayout
{
    Q_OBJECT

public:
    explicit KuiAnchorLayout(QWidget *parent = nullptr);
    ~KuiAnchorLayout() override;

    void addAnchoredWidget(QWidget *widget, const KuiAnchor &anchor);

    // An item added without an anchor stays at the top left with its size hint.
    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    struct Placed
    {
        QLayoutItem *item;
        KuiAnchor anchor;
    };

    QRect placement(const Placed &placed, const QRect &area) const;

    QList<Placed> m_items;
};
