// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

// The tip of the current cycle, as the tips server gave it.
struct TipInfo
{
    int intervals = 0;
    QString propertyTag;
    QString validTagDate;
    QString propertyTagNum;
    int tipsTimes = 0;
    int tipsStyle = 1;
    QString picUrl;
    QString tipsContent;
    QString tipsTitle;
    QString linkUrl;
    int tipsShowTimes = 0;
};
