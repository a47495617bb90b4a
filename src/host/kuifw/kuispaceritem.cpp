// SPDX-License-Identifier: Apache-2.0
#include "kuifw/kuispaceritem.h"

// Keeps both sizes and policies in its own fields because changeSize replaces all four at once:
// fixing the width must not undo a height fixed earlier.
KuiSpacerItem::KuiSpacerItem() : QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum) {}

void KuiSpacerItem::setFixedWidth(int width)
{
    m_width = width;
    m_horizontal = QSizePolicy::Fixed;
    apply();
}

void KuiSpacerItem::setFixedHeight(int height)
{
    m_height = height;
    m_vertical = QSizePolicy::Fixed;
    apply();
}

void KuiSpacerItem::apply()
{
    // A layout that already holds the spacer must be invalidated before the change shows.
    changeSize(m_width, m_height, m_horizontal, m_vertical);
}
