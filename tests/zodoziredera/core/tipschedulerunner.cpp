// SPDX-License-Identifier: Apache-2.0
#include "tipschedulerunner.h"

#include "testpictures.h"
#include "tipanswers.h"
#include "tiphost.h"
#include "tipservers.h"

#include "hostapi/kuifw/kuiimagewidget.h"
#include "hostapi/kuifw/kuilabelwidget.h"
#include "hostapi/kuifw/lxhttpresponse.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTimer>

#include <algorithm>

namespace {

// Plays a schedule on a live module and on TipCycleModel side by side and reports the first step
// after which they differ. For each step that applies, run performs it on the host, applies it to
// the model, waits in settle and compares the view from observe with the model's. perform must
// come before apply, because it reads the held requests and the show timer as they stand before
// the step. The servers outlive a run, so startHost clears away what an earlier one left and
// finish releases what is still held. Each wait gives up after kSettleMs.
constexpr int kSettleMs = 5000;

// The tip's key goes into the content text, which lets observe tell from a popup's label which
// pool tip it shows.
QVariantMap poolTipAnswer(const PoolTip &tip, const QString &serverAddress)
{
    QVariantMap answer = withTip(sampleTip(), "propertyTagNum", tip.tagNum);
    answer.insert(QStringLiteral("picUrl"), tip.imagePath.isEmpty() ? QString() : serverAddress + tip.imagePath);
    answer.insert(QStringLiteral("tipsContent"), tip.key());
    answer.insert(QStringLiteral("linkUrl"), tip.link);
    answer.insert(QStringLiteral("tipsShowTimes"), tip.showSeconds);
    return answer;
}

// Waits on the event loop's own events, and on a short tick for what comes from other threads.
bool waitUntil(const std::function<bool()> &condition)
{
    const QDeadlineTimer deadline(kSettleMs);
    QTimer tick;
    // WaitForMoreEvents blocks until an event comes; the tick makes sure one does, so the
    // condition and the deadline are looked at again even when nothing else happens.
    tick.start(1);
    for (;;) {
        QCoreApplication::processEvents();
        // processEvents leaves deferred deletes alone, so they are sent by hand; otherwise
        // responses given to deleteLater would still be counted by settle.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (condition())
            return true;
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

QString queryValue(const QString &url, const QString &key)
{
    // The key must be in the URL. For "a=1&tipsTimes=2&b=3" this gives "2"; when the key is the
    // last one, no '&' is found and the negative length takes the rest.
    const QString marker = key + QLatin1Char('=');
    const qsizetype start = url.indexOf(marker) + marker.size();
    return url.mid(start, url.indexOf(QLatin1Char('&'), start) - start);
}

} // namespace

TipScheduleRunner::TipScheduleRunner(TipServers &servers) : m_servers(servers) {}

// Defined here, where TipHost is a complete type, as the header only declares it and unique_ptr
// must be able to delete it.
TipScheduleRunner::~TipScheduleRunner() = default;

QString TipScheduleRunner::run(const Schedule &schedule)
{
    // startHost can give up before it makes a host, hence the test of m_host.
    if (!startHost())
        return QStringLiteral("the host did not start: ") + (m_host ? m_host->errorString() : QString());
    TipCycleModel model;
    for (qsizetype i = 0; i < schedule.size(); ++i) {
        const ScheduleStep &step = schedule[i];
        // A shrunk schedule can hold steps that have lost their ground. The release methods also
        // take pick modulo the number of held requests, so they count on this check to keep out
        // answers when none is held.
        if (!model.applies(step))
            continue;
        perform(step, model);
        model.apply(step);
        ++m_stepsRun;
        const bool settled = settle(model);
        // Pictures are decoded off the GUI thread: a popup follows its answer a moment later.
        if (settled && (step.kind == ScheduleStep::TipsAnswer || step.kind == ScheduleStep::ImageAnswer))
            waitUntil([&] { return model.view().differenceTo(observe()).isEmpty(); });
        // Observed afresh, so that a picture wait that ran out still ends in a named difference.
        const QString difference = model.view().differenceTo(observe());
        if (!settled || !difference.isEmpty()) {
            // Called for its clean-up alone: the step's difference is reported rather than any
            // reference problem that follows from it.
            finish();
            return QStringLiteral("after step %1 (%2)%3: %4")
                .arg(i + 1)
                .arg(step.text(), settled ? QString() : QStringLiteral(", not settled"), difference);
        }
    }
    return finish();
}

bool TipScheduleRunner::startHost()
{
    // Answers held since an earlier run go out first, as HTTP traffic cannot come to rest while
    // they are held. The records are cleared only after that, so that no late request counts
    // towards the new run.
    m_servers.releaseAllAnswers();
    if (!TipHost::waitForHttpQuiet())
        return false;
    m_servers.clear();
    m_servers.holdAnswers(TipServers::Route::Tips);
    m_servers.holdAnswers(TipServers::Route::Images);
    m_host = std::make_unique<TipHost>();
    return m_host->start();
}

QString TipScheduleRunner::finish()
{
    m_host->uninitialize();
    // Read after uninitialising, when the module has had its chance to give references back, and
    // before the host is destroyed.
    const QStringList problems = m_host->hostReferenceProblems();
    m_host.reset();
    m_servers.releaseAllAnswers();
    return problems.isEmpty() ? QString() : QStringLiteral("host references: ") + problems.join(QStringLiteral("; "));
}

void TipScheduleRunner::perform(const ScheduleStep &step, const TipCycleModel &model)
{
    switch (step.kind) {
    case ScheduleStep::Join:
        m_host->join();
        break;
    case ScheduleStep::Leave:
        m_host->leave();
        break;
    case ScheduleStep::Delay:
        m_host->fireDelay();
        break;
    case ScheduleStep::TipsAnswer:
        releaseTipsAnswer(step, model);
        break;
    case ScheduleStep::ImageAnswer:
        releaseImageAnswer(step, model);
        break;
    case ScheduleStep::ShowTimer:
        m_host->fireTimer(model.showTimerMs().value_or(-1));
        break;
    case ScheduleStep::Click:
        click(step);
        break;
    case ScheduleStep::HostAnswers:
        // Variant 0 gives (0, false), 1 gives (1, false) and 2 gives (0, true), so each change
        // replaces both answers.
        m_host->root().setHostAnswers(step.variant == 1 ? 1 : 0, step.variant == 2);
        break;
    case ScheduleStep::Reload:
        if (step.variant == 1)
            m_host->uninitialize();
        m_host->unload();
        m_host->start();
        break;
    }
}

void TipScheduleRunner::releaseTipsAnswer(const ScheduleStep &step, const TipCycleModel &model)
{
    // The model has not applied the step yet, and settle has matched its count to the server's, so
    // the index fits both. With 2 held, pick 2 wraps to 0, the oldest.
    const int index = step.pick % model.heldTipsAnswers();
    if (step.variant == ScheduleStep::TipsFailed)
        m_servers.releaseAnswer(TipServers::Route::Tips, index, acceptedAnswer(), 500);
    else if (step.variant == ScheduleStep::TipsDeclined)
        m_servers.releaseAnswer(TipServers::Route::Tips, index, R"({"status":"404","message":"none"})");
    else
        m_servers.releaseAnswer(TipServers::Route::Tips, index,
                                acceptedAnswer(poolTipAnswer(TipCycleModel::pool()[step.variant], m_servers.address())));
}

void TipScheduleRunner::releaseImageAnswer(const ScheduleStep &step, const TipCycleModel &model)
{
    const int index = step.pick % model.heldImageAnswers();
    if (step.variant == ScheduleStep::ImageFailed)
        m_servers.releaseAnswer(TipServers::Route::Images, index, QByteArray(), 404);
    else
        m_servers.releaseAnswer(TipServers::Route::Images, index, pngOf(model.imageRequestTip(index).color));
}

void TipScheduleRunner::click(const ScheduleStep &step)
{
    const QList<KuiFrameWindow *> popups = m_host->popups();
    if (popups.isEmpty())
        return;
    KuiFrameWindow *popup = popups[step.pick % popups.size()];
    // Clear of the other parts: the background's middle, the close area beside the button.
    const QPoint position = step.variant == 0 ? QPoint(100, 35) : step.variant == 5 ? QPoint(3, 17) : QPoint();
    TipHost::clickArea(popup, QLatin1String(ScheduleStep::clickArea(step.variant)), position);
}

bool TipScheduleRunner::settle(const TipCycleModel &model)
{
    return waitUntil([this, &model] {
        const int heldTips = m_servers.heldAnswers(TipServers::Route::Tips);
        const int heldImages = m_servers.heldAnswers(TipServers::Route::Images);
        const QList<qint64> timers = m_host->tipTimers();
        // Three things must hold together: the servers hold as many requests as the model, no
        // response object is alive beyond those held, and no zero timer is left, which would be
        // work queued for the next turn of the event loop.
        return heldTips == model.heldTipsAnswers() && heldImages == model.heldImageAnswers()
               && qApp->findChildren<LxHttpResponse *>().size() == heldTips + heldImages && !timers.contains(0);
    });
}

TipCycleView TipScheduleRunner::observe() const
{
    TipCycleView view;
    view.events = m_host->sentEvents();
    view.sessionFroms = m_host->sessionFromTexts();
    // Requests to other addresses are left out and so play no part in the comparison.
    for (const HttpGet &get : m_host->gets()) {
        if (get.url.contains(QLatin1String("/tipsConf/getTipsInfo.do?")))
            view.tipsTimes.append(queryValue(get.url, QStringLiteral("tipsTimes")));
        else if (get.url.startsWith(m_servers.address() + QStringLiteral("/img/")))
            view.imageRequests.append(get.url.mid(m_servers.address().size()));
    }
    view.log = m_host->componentLog();
    view.setTimers(m_host->tipTimers());

    const QString cacheFolder = m_host->imageCacheFolder();
    for (KuiFrameWindow *popup : m_host->popups()) {
        QString image = popup->findChild<KuiImageWidget *>(QStringLiteral("channelTipImage"))->imagePath();
        // The folder's path is replaced by a fixed prefix, so that the text does not depend on
        // where the cache lies.
        if (image.startsWith(cacheFolder))
            image = QStringLiteral("cache:") + image.mid(cacheFolder.size());
        view.popups.append(QStringLiteral("%1, %2, %3")
                               .arg(popup->findChild<KuiLabelWidget *>(QStringLiteral("channelTipContent"))->text(), image,
                                    popup->isVisible() ? QStringLiteral("shown") : QStringLiteral("hidden")));
    }
    for (const HostTicket &ticket : m_host->root().recorder().tickets())
        view.tickets.append(ticket.action + QStringLiteral(" | ") + ticket.argument);
    view.dataReports = int(m_host->root().recorder().dataReports().size());
    const QMap<QString, QString> item = m_host->historyItem();
    if (!item.isEmpty())
        view.history = item.value(QStringLiteral("propertyTag")) + QStringLiteral(", ") + item.value(QStringLiteral("remindCount"));
    // The names are appended straight to cacheFolder, which must therefore end with a separator.
    // entryList sorts by name, which keeps the list in a steady order for the comparison.
    for (const QString &name : QDir(cacheFolder).entryList(QDir::Files))
        view.cacheFiles.append(name + QStringLiteral(": ") + QImage(cacheFolder + name).pixelColor(5, 5).name());
    return view;
}
