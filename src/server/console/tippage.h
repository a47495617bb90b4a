// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "tipdocument.h"
#include "tipstatus.h"
#include "tipstore.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace zotipsd {

// One tip's page: its fields and popup, its figures per day with their chart, its sessions, and
// its variants side by side.
class TipPage
{
public:
    static constexpr int kDays = 30;

    struct Variant
    {
        TipDocument tip;
        TipFigures figures; // pops and clicks of the last kDays days
    };
    struct Content
    {
        TipDocument tip;
        TipStatus status;
        QList<DayFigures> days; // of the last kDays days
        TipFigures total;       // over every day kept
        QList<Variant> variants; // the tip among them
        QByteArray previewPng;  // empty when the module shows no popup
        QString today;
        QString notice;
        QList<qint64> sharingName; // other tips of the same tag and number, stored before that was refused
    };
    // A click-through's 95 % interval (Wilson's score interval), as fractions.
    struct Interval
    {
        double low = 0;
        double high = 0;
    };

    static QByteArray render(const Content &content, const QString &formField);
    // The figures of the last kDays days, one line per day, oldest first.
    static QByteArray csv(const QList<DayFigures> &days, const QString &firstDay);
    static Interval clickThroughInterval(qint64 clicks, qint64 pops);
    // The tips of the same priority and audience: the module's weighted choice picks one of them.
    static bool areVariants(const TipDocument &a, const TipDocument &b);
    // The popup as an <img> of its own PNG, or a line saying the module shows none.
    static QString previewImage(const QByteArray &png);
};

} // namespace zotipsd
