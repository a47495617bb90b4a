#pragma once

#include "tipstore.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

namespace zotipsd {

// The dashboard as HTML with its charts drawn in inline SVG; every text from a client or a tip is
// escaped, and the page needs no script.
class DashboardPage
{
public:
    static constexpr int kChartDays = 30;

    // titles: the catalogue's tipsTitle by "tag_num".
    static QByteArray render(const QList<DayFigures> &rows, const QHash<QString, QString> &titles, const QString &today);
    static QByteArray loginForm(bool failed);
};

} // namespace zotipsd
