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

    // titles: the catalogue's tipsTitle by "tag_num"; formField: the hidden input every form of
    // the page carries (see FormGuard).
    static QByteArray render(const QList<DayFigures> &rows, const QHash<QString, QString> &titles, const QString &today,
                             const QString &formField);
    static QByteArray loginForm(bool failed, const QString &formField);
    // A page with one line of text, and the way back to the dashboard.
    static QByteArray message(const QString &text);
};

} // namespace zotipsd
