// SPDX-License-Identifier: Apache-2.0
#include "zohostsession.h"

#include "zohostpopup.h"
#include "zohostpopupwatcher.h"

#include "kuifw/kuiperflog.h"
#include "kuifw/lxhttpsettings.h"
#include "lxbase/lxlogsink.h"
#include "lxutility/lxappdatapath.h"

#include "hostapi/lxutility/lxutility.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>

namespace {

constexpr int kNoPopupQuitMs = 15000;
constexpr int kAfterPopupQuitMs = 2000;
// A person looks before clicking; the popup is painted by then, too.
constexpr int kPopupSettleMs = 300;

// Adding 0.5 before the cut rounds to the nearest millisecond: 1.2346 s gives 1235.1 and so 1235.
int millisecondsOf(double seconds)
{
    return int(seconds * 1000 + 0.5);
}

} // namespace

ZohostSession::ZohostSession(const ZohostOptions &options)
    : m_options(options), m_printer(stdout, options.events)
{
    m_quitTimer.setSingleShot(true);
    connect(&m_quitTimer, &QTimer::timeout, this, &ZohostSession::finish);
}

ZohostSession::~ZohostSession()
{
    stop();
}

// It returns false in every case, so a step can record its reason and leave with one return
// statement.
bool ZohostSession::fail(ExitCode code, const QString &reason)
{
    m_failure = code;
    m_errorString = reason;
    return false;
}

// The order matters. The log sink writes to the file that prepareDataFolder opens, applySettings
// asks the demo server for its addresses, hostConfig takes the channel window's pointer and
// loadComponent connects to the root's recorder. A failure midway leaves the later members null,
// which stop can deal with.
bool ZohostSession::start()
{
    if (!prepareDataFolder())
        return false;
    installLogSink();
    if (m_options.demo && !startDemoServer())
        return false;
    applySettings();
    watchHttpGets();
    openChannelWindow();

    m_root = std::make_unique<HostComponentRoot>(hostConfig());
    if (!loadComponent())
        return false;
    if (!m_entry->initialize(m_root.get(), nullptr))
        return fail(InitializeError, QStringLiteral("the component refused to initialise"));
    m_initialized = true;
    return true;
}

bool ZohostSession::prepareDataFolder()
{
    // The path is made absolute, so a later change of the working directory does not move the
    // folder.
    if (!m_options.dataDir.isEmpty())
        LxUtility::AppDataPath::SetBusinessPath(QDir(m_options.dataDir).absolutePath());
    const QString folder = QString::fromStdU16String(LxUtility::AppDataPath::GetBusinessPath());
    if (!QDir().mkpath(folder))
        return fail(UsageError, QStringLiteral("cannot create the data folder %1").arg(folder));
    m_logFile.setFileName(QDir(folder).filePath(QStringLiteral("zohost.log")));
    // Append keeps the lines of earlier runs in the same folder.
    if (!m_logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return fail(UsageError, QStringLiteral("cannot write the host log %1: %2").arg(m_logFile.fileName(), m_logFile.errorString()));
    return true;
}

bool ZohostSession::startDemoServer()
{
    m_demoServer = std::make_unique<HostDemoServer>();
    if (!m_demoServer->start())
        return fail(DemoServerError, QStringLiteral("cannot start the demo server on 127.0.0.1"));
    connect(m_demoServer.get(), &HostDemoServer::tipsRequested, this, [this](const QString &query) { m_printer.tipsRequest(query); });
    connect(m_demoServer.get(), &HostDemoServer::imageRequested, this, [this](const QString &path) { m_printer.imageRequest(path); });
    connect(m_demoServer.get(), &HostDemoServer::statsRequested, this, [this](const QString &query) { m_printer.statsRequest(query); });
    return true;
}

// The module reads its two settings from the environment each time it needs them.
void ZohostSession::applySettings() const
{
    QString tipsServer = m_options.tipsServer;
    QString statsServer = m_options.statsServer;
    // An address the user gave wins over the demo server's; with only a tips server given, the
    // demo server still supplies the stats address.
    if (m_demoServer) {
        if (tipsServer.isEmpty())
            tipsServer = m_demoServer->tipsServerAddress();
        if (statsServer.isEmpty())
            statsServer = m_demoServer->statsServerAddress();
    }
    // An address that is still empty leaves the variable as the environment had it.
    if (!tipsServer.isEmpty())
        qputenv("ZODOZIREDERA_TIPS_SERVER", tipsServer.toUtf8());
    if (!statsServer.isEmpty())
        qputenv("ZODOZIREDERA_STATS_SERVER", statsServer.toUtf8());
}

void ZohostSession::installLogSink()
{
    // Both sinks hold this and write through members, so stop has to take them away before the
    // session is gone.
    lxbase::setLogSink([this](const lxbase::LogLine &line) {
        m_logFile.write(lxbase::formatLogLine(line).toUtf8() + '\n');
        // Flushed line by line, so the file is complete up to the last line if the process dies.
        m_logFile.flush();
        m_printer.log(line);
    });
    kuifw::setPerfLogSink([this](const kuifw::PerfLogEntry &entry) { m_printer.perf(entry); });
}

void ZohostSession::watchHttpGets()
{
    LxHttpSettings::setGetWatcher([this](const QString &url, const QString &tag, bool answerWanted) {
        m_printer.httpGet(url, tag, answerWanted);
        m_heldTip.getStarted(url);
    });
}

void ZohostSession::openChannelWindow()
{
    m_channelWindow = std::make_unique<KuiFrameWindow>(nullptr, KuiFrameWindow::Resizable);
    const QString title = QStringLiteral("zohost channel %1/%2").arg(m_options.topChannel).arg(m_options.subChannel);
    m_channelWindow->setWindowTitle(title);
    // Screenshots have no window decoration to name the window.
    auto *caption = new QLabel(title, m_channelWindow.get());
    caption->move(12, 8);
    // The watcher sees only children added after it, so it has to exist before the component makes
    // its popup.
    m_popupWatcher = std::make_unique<ZohostPopupWatcher>(*m_channelWindow);
    connect(m_popupWatcher.get(), &ZohostPopupWatcher::popupShown, this, &ZohostSession::onPopupShown);
    connect(m_popupWatcher.get(), &ZohostPopupWatcher::popupClosed, this, &ZohostSession::onPopupClosed);
    m_channelWindow->show();
    // The frame's extent is known once the window is on screen.
    m_channelWindow->setRealFrameGeometry(QRect(120, 120, 900, 640));
}

HostConfig ZohostSession::hostConfig() const
{
    HostConfig config;
    const auto setProperty = [&config](const char *key, const std::optional<QString> &value) {
        // An option not given leaves the key out; one given as empty text puts the key in with an
        // empty value.
        if (value)
            config.properties.insert(QLatin1String(key), *value);
    };
    setProperty("uid", m_options.uid);
    setProperty("passport", m_options.passport);
    setProperty("jifen", m_options.jifen);
    config.miscValue = m_options.misc;
    config.topChannelId = m_options.topChannel;
    config.subChannelId = m_options.subChannel;
    const HostChannelRowValues row{m_options.btType, m_options.typeString, m_options.templateId};
    if (m_options.topRow)
        config.channelRows[m_options.topChannel] = row;
    if (m_options.subRow)
        config.channelRows[m_options.subChannel] = row;
    config.joinChannelStyle = m_options.joinStyle;
    config.popupWindowDisabled = m_options.popupsDisabled;
    config.channelFrame = m_channelWindow.get();
    return config;
}

bool ZohostSession::loadComponent()
{
    if (!m_loader.load(m_options.modulePath))
        return fail(ModuleError, QStringLiteral("cannot load the module %1: %2").arg(m_options.modulePath, m_loader.errorString()));
    m_entry = m_loader.createEntry("com.zo.doziredera");
    if (!m_entry)
        return fail(ModuleError, QStringLiteral("the module %1 gives no component: %2").arg(m_options.modulePath, m_loader.errorString()));
    // Connected before initialize is called, so what the component reports while initialising is
    // printed as well.
    connect(&m_root->recorder(), &HostRecorder::dataReported, this,
            [this](const HostDataReport &report) { m_printer.dataReport(report); });
    connect(&m_root->recorder(), &HostRecorder::ticketSimulated, this,
            [this](const HostTicket &ticket) { m_printer.ticket(ticket); });
    return true;
}

// The leaves, further joins and the quit run from timers, so the application's event loop has to
// run for them. With neither a popup nor further events, the run ends 15 s after the join; a given
// quit time replaces that wait.
void ZohostSession::joinChannel()
{
    fireJoin();
    for (const double seconds : m_options.leaveAfterSeconds)
        scheduleHostEvent(seconds, &ZohostSession::leaveChannel);
    for (const double seconds : m_options.joinAfterSeconds)
        scheduleHostEvent(seconds, &ZohostSession::joinAgain);
    m_quitTimer.start(m_options.quitAfterSeconds ? millisecondsOf(*m_options.quitAfterSeconds) : kNoPopupQuitMs);
}

void ZohostSession::fireJoin()
{
    m_printer.join(m_options.topChannel, m_options.subChannel);
    // The held tip hears of the join before the event goes out, so a GET that the event sets off
    // comes after it.
    m_heldTip.joined();
    m_root->eventBus().fire("ChannelService", "channelBeenJoined");
}

void ZohostSession::scheduleHostEvent(double seconds, void (ZohostSession::*slot)())
{
    ++m_scheduledHostEvents;
    // Precise: a coarse timer may fire up to 5% early.
    QTimer::singleShot(millisecondsOf(seconds), Qt::PreciseTimer, this, [this, slot] {
        // Counted down before the slot runs: for the last event, quitUnlessTold must find zero or
        // it would not start the quit timer.
        --m_scheduledHostEvents;
        (this->*slot)();
    });
}

// The same channel again, as a host does that reports a join twice; its wait for a popup starts anew.
void ZohostSession::joinAgain()
{
    fireJoin();
    if (!m_options.quitAfterSeconds)
        m_quitTimer.start(kNoPopupQuitMs);
}

// With a popup open, a last leave at 10 s ends the run at 12 s. With no popup, a leave at 10 s
// lets the 15 s timer run on, while one at 20 s finds it spent and ends the run at 22 s.
void ZohostSession::leaveChannel()
{
    m_printer.leave();
    m_root->eventBus().fire("ChannelService", "channelBeenLeft");
    // The component forgets its popup at a leave: nothing will close it any more. A popup that closed
    // while this leave was still to come left no quit behind.
    if (popupOpen() || !m_quitTimer.isActive())
        quitUnlessTold(kAfterPopupQuitMs);
}

void ZohostSession::onPopupShown(KuiFrameWindow *popup)
{
    // A popup hidden and shown again is still the same one: it is neither printed nor acted on a
    // second time.
    if (popup == m_popup)
        return;
    m_popup = popup;
    m_printer.frameShown(zohost::viewOf(*popup));
    // An open popup stops the countdown; its closing, or a later leave or join, can start it
    // again.
    if (!m_options.quitAfterSeconds)
        m_quitTimer.stop();
    if (!m_options.screenshotPath.isEmpty() || m_options.clickArea)
        QTimer::singleShot(kPopupSettleMs, this, &ZohostSession::actOnPopup);
}

void ZohostSession::onPopupClosed()
{
    m_printer.frameClosed();
    quitUnlessTold(kAfterPopupQuitMs);
}

void ZohostSession::actOnPopup()
{
    const QString closedEarly = QStringLiteral("the popup was gone before it could be taken");
    if (!m_options.screenshotPath.isEmpty()) {
        if (popupOpen())
            saveScreenshot();
        else
            m_screenshot.problem = closedEarly;
    }
    // The click comes last because it may close the popup, and whether the popup is open is tested
    // anew for each of the two.
    if (m_options.clickArea) {
        if (popupOpen())
            clickPopup();
        else
            m_click.problem = closedEarly;
    }
}

void ZohostSession::saveScreenshot()
{
    const QString file = QFileInfo(m_options.screenshotPath).absoluteFilePath();
    const QPixmap picture = zohost::pictureWithPopups(*m_channelWindow);
    if (!picture.save(file, "PNG")) {
        m_screenshot.problem = QStringLiteral("cannot save the screenshot %1").arg(file);
        return;
    }
    m_screenshot.done = true;
    m_printer.screenshot(file, picture.size());
}

void ZohostSession::clickPopup()
{
    const QString &area = *m_options.clickArea;
    const std::optional<QPoint> point = zohost::clickPointOf(*m_popup, area);
    if (!point) {
        m_click.problem = QStringLiteral("the popup has no visible %1 to click").arg(area);
        return;
    }
    // Marked and printed before the click is sent, since the click runs the popup's handlers at
    // once and may close it.
    m_click.done = true;
    m_printer.mouseClick(area, *point);
    zohost::clickAt(*m_popup, *point);
}

bool ZohostSession::popupOpen() const
{
    // m_popup turns null when the popup is deleted, and a popup that is only hidden counts as
    // closed too.
    return m_popup && m_popup->isVisible();
}

void ZohostSession::quitUnlessTold(int milliseconds)
{
    if (!m_options.quitAfterSeconds && m_scheduledHostEvents == 0)
        m_quitTimer.start(milliseconds);
}

// Take a further join asked for at 30 s: the timer fires at 15 s, finish sees one event to come
// and returns, the join starts the 15 s wait anew and, without a popup, the run ends at 45 s.
void ZohostSession::finish()
{
    // Without a time given, the last leave or join asked for decides when the run ends.
    if (!m_options.quitAfterSeconds && m_scheduledHostEvents > 0)
        return;
    m_heldTip.report(m_printer, QString::fromStdU16String(LxUtility::AppDataPath::GetBusinessPath()), m_options.uid);
    QStringList undone;
    const auto check = [&undone](const Outcome &outcome, const QString &what) {
        // Done is looked at first, so a later popup's problem does not undo an earlier success.
        if (!outcome.done)
            undone.append(QStringLiteral("%1: %2").arg(what, outcome.problem.isEmpty() ? QStringLiteral("no popup came") : outcome.problem));
    };
    if (!m_options.screenshotPath.isEmpty())
        check(m_screenshot, QStringLiteral("no screenshot"));
    if (m_options.clickArea)
        check(m_click, QStringLiteral("no click on the %1").arg(*m_options.clickArea));
    if (!undone.isEmpty())
        fail(IncompleteRun, undone.join(QStringLiteral("; ")));
    QCoreApplication::exit(m_failure);
}

// The component's windows live under the channel window and belong to the module's code: both go
// before the module does.
void ZohostSession::stop()
{
    // After a refused initialize there is an entry but nothing to uninitialise.
    if (m_entry && m_initialized)
        m_entry->uninitialize(nullptr);
    m_initialized = false;
    m_entry.reset();
    // The watcher holds a reference to the window, so it goes first.
    m_popupWatcher.reset();
    m_channelWindow.reset();
    m_loader.unload();
    LxHttpSettings::setGetWatcher({});
    lxbase::setLogSink({});
    kuifw::setPerfLogSink({});
}
