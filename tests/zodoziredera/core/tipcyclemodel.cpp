// SPDX-License-Identifier: Apache-2.0
#include "tipcyclemodel.h"

#include <QDateTime>

#include <algorithm>

namespace {

// Predicts what the tip module should do for a sequence of schedule steps, as a plain state
// machine without timers or network. apply() skips a step that cannot happen now, runs the handler
// for the rest and then rebuilds the view, whose texts differenceTo() compares with another view.
// A tip goes from join through delay, tips answer and, if needed, image answer to show(). The
// cycle number ties these together: requests and popups carry the one they were made in, and join,
// leave and reload raise it, so late answers are recognised and dropped.
constexpr int kDelayMs = 10000;
constexpr int kCloseClick = 4;

const QString RequestLine = QStringLiteral("ZgNotifyChannelTipMgr::requestTipDatas: request channeltip content datas");
const QString ImageRequestLine = QStringLiteral("ZgNotifyChannelTipMgr::requestTipImage: request channeltip image datas");
const QString FailedLine = QStringLiteral("ZgNotifyChannelTipMgr::on_tipcontent_response: tip content response failed.");
const QString DeclinedLine = QStringLiteral("ZgNotifyChannelTipMgr::loadTipDatas: error code message: none");

// The remind history's month, taken as the component takes it: at UTC+8.
int currentMonth()
{
    // For example, 31 January 17:00 UTC is already 1 February 01:00 there, so the month is 2.
    return QDateTime::currentDateTimeUtc().addSecs(8 * 3600).date().month();
}

QString cacheName(const QString &imagePath)
{
    // "/img/two.png" gives "two.png". Without a slash lastIndexOf() returns -1, and the whole text
    // is kept.
    return imagePath.mid(imagePath.lastIndexOf(QLatin1Char('/')) + 1);
}

QString listText(const QStringList &list)
{
    return QLatin1Char('[') + list.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

// Gives the first field that differs, in the order listed below, or an empty text when the views
// agree. A single value is wrapped in a one-item list to be compared the same way.
QString TipCycleView::differenceTo(const TipCycleView &other) const
{
    const auto differ = [](const char *what, const QStringList &mine, const QStringList &theirs) -> QString {
        if (mine == theirs)
            return {};
        return QStringLiteral("%1: %2 vs %3").arg(QLatin1String(what), listText(mine), listText(theirs));
    };
    const QString differences[] = {
        differ("statistics events", events, other.events),
        differ("session from texts", sessionFroms, other.sessionFroms),
        differ("tips requests' tipsTimes", tipsTimes, other.tipsTimes),
        differ("image requests", imageRequests, other.imageRequests),
        differ("log", log, other.log),
        differ("tip timers", timers, other.timers),
        differ("popups", popups, other.popups),
        differ("tickets", tickets, other.tickets),
        differ("data reports", QStringList{QString::number(dataReports)}, QStringList{QString::number(other.dataReports)}),
        differ("history item", QStringList{history}, QStringList{other.history}),
        differ("cache files", cacheFiles, other.cacheFiles),
    };
    for (const QString &difference : differences) {
        if (!difference.isEmpty())
            return difference;
    }
    return {};
}

void TipCycleView::setTimers(QList<qint64> intervals)
{
    // Sorted as numbers, so that views agree whatever order the timers were gathered in.
    std::sort(intervals.begin(), intervals.end());
    timers.clear();
    for (const qint64 interval : intervals)
        timers.append(QString::number(interval));
}

// A tip's index in this list serves as its number in answer variants, requests and popups, so a
// change of order changes what existing schedules mean.
const QList<PoolTip> &TipCycleModel::pool()
{
    // Two tips share a cache file name; one is shown for no time at all; one link does not match.
    static const QList<PoolTip> tips{
        {"1", QString(), QColor(), "zo://openGame-[1&from=alpha]", "openGame", "1&from=alpha", "alpha", 600},
        {"2", "/img/two.png", QColor(Qt::red), "zo://openGame-[2]", "openGame", "2", "", 600},
        {"3", "/img/three.png", QColor(Qt::green), "zo://open-[a.b]", "", "", "", 0},
        {"4", "/img/two.png", QColor(Qt::blue), "zo://play-[4&from=beta]", "play", "4&from=beta", "beta", 300},
    };
    return tips;
}

QString TipCycleModel::defaultImage()
{
    return QStringLiteral(":/theme/doziredera/channeltip_default_image.png");
}

std::optional<int> TipCycleModel::showTimerMs() const
{
    // The optional is needed because index 0 is a real tip and cannot stand for "no timer".
    if (!m_showTimerTip)
        return std::nullopt;
    return pool()[*m_showTimerTip].showSeconds * 1000;
}

// Also guards the handlers: answers and clicks take an index modulo the list's size, which would
// divide by zero on an empty list, and endShowing() needs a tip whose timer runs.
bool TipCycleModel::applies(const ScheduleStep &step) const
{
    switch (step.kind) {
    case ScheduleStep::Join:
    case ScheduleStep::Reload:
        return true;
    case ScheduleStep::Leave:
        return m_inChannel;
    case ScheduleStep::HostAnswers:
        // Variant 0 allows joins and any other forbids them; the step applies only if it changes
        // the current setting.
        return m_joinAllowed != (step.variant == 0);
    case ScheduleStep::Delay:
        return m_delayRunning;
    case ScheduleStep::TipsAnswer:
        return !m_tipsRequests.isEmpty();
    case ScheduleStep::ImageAnswer:
        return !m_imageRequests.isEmpty();
    case ScheduleStep::ShowTimer:
        return m_showTimerTip.has_value();
    case ScheduleStep::Click:
        return !m_popups.isEmpty();
    }
    return false;
}

void TipCycleModel::apply(const ScheduleStep &step)
{
    if (!applies(step))
        return;
    switch (step.kind) {
    case ScheduleStep::Join:
        join();
        break;
    case ScheduleStep::Leave:
        leave();
        break;
    case ScheduleStep::Delay:
        fireDelay();
        break;
    case ScheduleStep::TipsAnswer:
        answerTips(step);
        break;
    case ScheduleStep::ImageAnswer:
        answerImage(step);
        break;
    case ScheduleStep::ShowTimer:
        endShowing();
        break;
    case ScheduleStep::Click:
        click(step);
        break;
    case ScheduleStep::HostAnswers:
        m_joinAllowed = step.variant == 0;
        break;
    case ScheduleStep::Reload:
        reload();
        break;
    }
    refreshView();
}

// Every join is a cycle of its own, whatever became of the one before.
void TipCycleModel::join()
{
    // Requests still open become stale, but a popup on screen and its show timer go on until the
    // timer ends or another tip is shown.
    ++m_cycle;
    m_inChannel = true;
    m_view.sessionFroms.append(m_fromText);
    // A join that is not allowed also cancels a delay still running from the join before.
    m_delayRunning = m_joinAllowed;
}

void TipCycleModel::leave()
{
    ++m_cycle;
    m_inChannel = false;
    m_delayRunning = false;
    // The show timer stops without a "disappear" event. The popup stays in m_popups, no longer
    // tied to a timer, until it is clicked or the module is reloaded.
    m_showTimerTip.reset();
    m_shownPopup.reset();
}

void TipCycleModel::fireDelay()
{
    m_delayRunning = false;
    // The working copy is read afresh from the saved history, so changes made to it since the last
    // show() are lost. An item from another month counts as none, and the request then says 1.
    m_store = m_historyFile;
    if (m_store && m_store->month != currentMonth())
        m_store.reset();
    m_view.tipsTimes.append(QString::number(m_store ? m_store->remindCount : 1));
    m_view.log.append(RequestLine);
    // The 0 is only a filler: no tip is known yet, and answerTips() reads just the cycle.
    m_tipsRequests.append({m_cycle, 0});
}

void TipCycleModel::answerTips(const ScheduleStep &step)
{
    // The modulo turns a pick into a valid index: pick 5 with 3 requests open takes index 2. The
    // request is removed even when it is stale, so its answer is used up without effect.
    const Request request = m_tipsRequests.takeAt(step.pick % m_tipsRequests.size());
    if (request.cycle != m_cycle)
        return;
    if (step.variant == ScheduleStep::TipsFailed) {
        m_view.log.append(FailedLine);
        return;
    }
    if (step.variant == ScheduleStep::TipsDeclined) {
        m_view.log.append(DeclinedLine);
        return;
    }
    // Past the two failure cases the variant is an index into pool().
    const int tipIndex = step.variant;
    const PoolTip &tip = pool()[tipIndex];
    // Every pool tip's interval is a day: the tip served last is refused, and recorded all the same.
    const bool refused = m_store && m_store->key == tip.key();
    // The refusal had to be decided before this line overwrites the key. The count starts at 1
    // without an item and goes from 3 to 4 with one; it reaches m_historyFile only through show(),
    // so a refused tip's count is not saved.
    m_store = HistoryItem{tip.key(), (m_store ? m_store->remindCount : 0) + 1, currentMonth()};
    if (refused)
        return;
    // Set as soon as the tip is accepted, before any image arrives; the next join reports it, even
    // if it is empty.
    m_fromText = tip.from;
    if (tip.imagePath.isEmpty()) {
        show(tipIndex, defaultImage());
    } else if (m_cache.contains(cacheName(tip.imagePath))) {
        // The cache is looked up by file name alone, so once tip "2" has stored two.png, tip "4"
        // shows that picture without a request.
        show(tipIndex, QStringLiteral("cache:") + cacheName(tip.imagePath));
    } else {
        m_view.imageRequests.append(tip.imagePath);
        m_view.log.append(ImageRequestLine);
        m_imageRequests.append({m_cycle, tipIndex});
    }
}

void TipCycleModel::answerImage(const ScheduleStep &step)
{
    const Request request = m_imageRequests.takeAt(step.pick % m_imageRequests.size());
    if (request.cycle != m_cycle)
        return;
    const PoolTip &tip = pool()[request.tip];
    // A failed image still leads to a popup, but nothing is cached, so the next showing asks for
    // the image again.
    if (step.variant == ScheduleStep::ImageFailed) {
        show(request.tip, defaultImage());
        return;
    }
    m_cache.insert(cacheName(tip.imagePath), tip.color);
    show(request.tip, QStringLiteral("cache:") + cacheName(tip.imagePath));
}

void TipCycleModel::show(int tip, const QString &image)
{
    // Must run before the fields below are replaced, as it uses them to close the old popup; its
    // "disappear" therefore comes before the new "pop".
    if (m_showTimerTip)
        endShowing();
    m_popups.append({m_nextPopupId, m_cycle, tip, image});
    m_shownPopup = m_nextPopupId++;
    m_showTimerTip = tip;
    // The only place where history is saved: a tip counts once it is shown, not when it is served.
    m_historyFile = m_store;
    m_view.events.append(pool()[tip].eventText("pop"));
    ++m_view.dataReports;
    // A display time of none ends at the next pass of the event loop.
    if (pool()[tip].showSeconds == 0)
        endShowing();
}

void TipCycleModel::endShowing()
{
    // A click may already have closed the popup. The timer runs on regardless, so "disappear" is
    // still reported.
    if (m_shownPopup)
        closePopup(*m_shownPopup);
    m_view.events.append(pool()[*m_showTimerTip].eventText("disappear"));
    m_showTimerTip.reset();
}

void TipCycleModel::closePopup(int id)
{
    m_popups.removeIf([id](const Popup &popup) { return popup.id == id; });
    if (m_shownPopup == id)
        m_shownPopup.reset();
}

// A popup of an ended cycle closes and reports its close button, and opens nothing.
void TipCycleModel::click(const ScheduleStep &step)
{
    // A copy, because closePopup() removes the entry from the list while its cycle is still needed
    // below.
    const Popup popup = m_popups[step.pick % m_popups.size()];
    const PoolTip &tip = pool()[popup.tip];
    closePopup(popup.id);
    if (ScheduleStep::clickCode(step.variant) == kCloseClick) {
        m_view.events.append(tip.eventText("close"));
        return;
    }
    if (popup.cycle != m_cycle)
        return;
    m_view.tickets.append(tip.action + QStringLiteral(" | ") + tip.argument);
    m_view.events.append(tip.eventText("click"));
}

// The module goes with everything it made; the one loaded again knows nothing of it.
void TipCycleModel::reload()
{
    // The saved history, the image cache and the host's answer to joins survive a reload. Open
    // requests stay listed too, but the new cycle number makes their answers count for nothing.
    ++m_cycle;
    m_inChannel = false;
    m_delayRunning = false;
    m_popups.clear();
    m_shownPopup.reset();
    m_showTimerTip.reset();
    m_fromText = QStringLiteral("from_channel_tips");
}

void TipCycleModel::refreshView()
{
    // Timers, popups, history and cache files are rebuilt from the current state after each step,
    // while events, log lines and requests pile up in the handlers. A delay running beside tip "4"
    // gives 10000 and 300000.
    QList<qint64> timers;
    if (m_delayRunning)
        timers.append(kDelayMs);
    if (const std::optional<int> showMs = showTimerMs())
        timers.append(*showMs);
    m_view.setTimers(timers);

    m_view.popups.clear();
    for (const Popup &popup : m_popups)
        m_view.popups.append(QStringLiteral("%1, %2, shown").arg(pool()[popup.tip].key(), popup.image));
    m_view.history = m_historyFile ? QStringLiteral("%1, %2").arg(m_historyFile->key).arg(m_historyFile->remindCount)
                                   : QString();
    m_view.cacheFiles.clear();
    for (auto file = m_cache.cbegin(); file != m_cache.cend(); ++file)
        m_view.cacheFiles.append(file.key() + QStringLiteral(": ") + file.value().name());
}
