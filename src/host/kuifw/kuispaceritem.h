// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxexport.h"

#include <QSpacerItem>

// Empty room in a box layout. A fixed width or height holds in that direction; the other one gives
// way to the layout.
class KUIFW_API KuiSpacerItem : public QSpacerItem
{
public:
    KuiSpacerItem();

    void setFixedWidth(int width);
    void setFixedHeight(int height);

private:
    void apply();

    int m_width = 0;
    int m_height = 0;
    QSizePolicy::Policy m_horizontal = QSizePolicy::Minimum;
    QSizePolicy::Policy m_vertical = QSizePolicy::Minimum;
};
