#include "zohostsession.h"

#include "lxbase/lxlogsink.h"
#include "lxutility/lxappdatapath.h"

#include "hostapi/lxutility/lxutility.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTimer>

namespace {

int millisecondsOf(double seconds)
{
    return int(seconds * 1000 + 0.5);
}

} // namespace

ZohostSession::ZohostSession(const ZohostOptions &options)
    : m_options(options), m_printer(stdout, options.events)
{
}

ZohostSession::~ZohostSession()
{
    stop();
}

bool ZohostSession::start()
{
    if (!prepareDataFolder())
        return false;
    installLogSink();

    m_channelWindow = std::make_unique<KuiFrameWindow>(nullptr, KuiFrameWindow::Resizable);
    m_channelWindow->setWindowTitle(
        QStringLiteral("zohost channel %1/%2").arg(m_options.topChannel).arg(m_options.subChannel));
    m_channelWindow->setRealFrameGeometry(QRect(120, 120, 900, 640));
    m_channelWindow->show();

    m_root = std::make_unique<HostComponentRoot>(hostConfig());
    if (!loadComponent())
        return false;
    if (!m_entry->initialize(m_root.get(), nullptr)) {
        m_errorString = QStringLiteral("the component refused to initialise");
        m_failure = InitializeError;
        return false;
    }
    m_initialized = true;
    return true;
}

bool ZohostSession::prepareDataFolder()
{
    if (!m_options.dataDir.isEmpty())
        LxUtility::AppDataPath::SetBusinessPath(QDir(m_options.dataDir).absolutePath());
    const QString folder = QString::fromStdU16String(LxUtility::AppDataPath::GetBusinessPath());
    if (!QDir().mkpath(folder)) {
        m_errorString = QStringLiteral("cannot create the data folder %1").arg(folder);
        m_failure = UsageError;
        return false;
    }
    m_logFile.setFileName(QDir(folder).filePath(QStringLiteral("zohost.log")));
    if (!m_logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        m_errorString = QStringLiteral("cannot write the host log %1: %2").arg(m_logFile.fileName(), m_logFile.errorString());
        m_failure = UsageError;
        return false;
    }
    return true;
}

void ZohostSession::installLogSink()
{
    lxbase::setLogSink([this](const lxbase::LogLine &line) {
        if (!line.enabled)
            return;
        m_logFile.write(lxbase::formatLogLine(line).toUtf8() + '\n');
        m_logFile.flush();
        m_printer.log(line);
    });
}

HostConfig ZohostSession::hostConfig() const
{
    HostConfig config;
    const auto setProperty = [&config](const char *key, const std::optional<QString> &value) {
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
    m_failure = ModuleError;
    if (!m_loader.load(m_options.modulePath)) {
        m_errorString = QStringLiteral("cannot load the module %1: %2").arg(m_options.modulePath, m_loader.errorString());
        return false;
    }
    m_entry = m_loader.createEntry("com.zo.doziredera");
    if (!m_entry) {
        m_errorString = QStringLiteral("the module %1 gives no component: %2").arg(m_options.modulePath, m_loader.errorString());
        return false;
    }
    connect(&m_root->recorder(), &HostRecorder::dataReported, this,
            [this](const HostDataReport &report) { m_printer.dataReport(report); });
    connect(&m_root->recorder(), &HostRecorder::ticketSimulated, this,
            [this](const HostTicket &ticket) { m_printer.ticket(ticket); });
    m_failure = Success;
    return true;
}

void ZohostSession::joinChannel()
{
    m_printer.join(m_options.topChannel, m_options.subChannel);
    m_root->eventBus().fire("ChannelService", "channelBeenJoined");
    if (m_options.leaveAfterSeconds)
        QTimer::singleShot(millisecondsOf(*m_options.leaveAfterSeconds), this, &ZohostSession::leaveChannel);
    QTimer::singleShot(millisecondsOf(m_options.quitAfterSeconds), this, &ZohostSession::finish);
}

void ZohostSession::leaveChannel()
{
    m_printer.leave();
    m_root->eventBus().fire("ChannelService", "channelBeenLeft");
}

void ZohostSession::finish()
{
    if (!m_options.screenshotPath.isEmpty())
        saveScreenshot();
    QApplication::quit();
}

// The offscreen platform shows translucent areas black on a screen grab, so each frame window inside
// the channel window is painted from its own picture at its place.
void ZohostSession::saveScreenshot() const
{
    QPixmap picture = m_channelWindow->grab();
    QPainter painter(&picture);
    const QPoint origin = m_channelWindow->mapToGlobal(QPoint(0, 0));
    for (KuiFrameWindow *frame : m_channelWindow->findChildren<KuiFrameWindow *>()) {
        if (frame->isVisible())
            painter.drawPixmap(frame->mapToGlobal(QPoint(0, 0)) - origin, frame->grab());
    }
    painter.end();
    if (!picture.save(m_options.screenshotPath, "PNG"))
        qWarning("zohost: cannot save the screenshot %s", qPrintable(m_options.screenshotPath));
}

// The component's windows live under the channel window and belong to the module's code: both go
// before the module does.
void ZohostSession::stop()
{
    if (m_entry && m_initialized)
        m_entry->uninitialize(nullptr);
    m_initialized = false;
    m_entry.reset();
    m_channelWindow.reset();
    m_loader.unload();
    lxbase::setLogSink({});
}
