// SPDX-License-Identifier: Apache-2.0
#include "tiphost.h"

#include "recordingeventdispatcher.h"

#include "kuifw/lxhttpsettings.h"
#include "lxbase/lxlogsink.h"
#include "lxutility/lxappdatapath.h"

#include "hostapi/kuifw/lxhttpresponse.h"
#include "hostapi/lxutility/lxutility.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QXmlStreamReader>
#include <QTest>
#include <QUrl>

namespace {

// Runs the component in a test host. The constructor shows a channel window and puts it into the
// configuration; start() points the business path, log sink and GET watcher at this object, then
// loads the module, creates its entry and initialises it with the root. After that, join(),
// leave() and fireTimer() drive the component, while the popup, log and report methods read back
// what it did. Path, sink and watcher are set through static functions rather than per host, so
// the destructor resets them.
const char TipManagerClass[] = "ZgNotifyChannelTipMgr";
const char TipFrameClass[] = "ZgNotifyChannelTipFrame";
const QString LogPrefix = QStringLiteral("name : com.zo.doziredera; ");

} // namespace

HostConfig TipHost::defaultConfig()
{
    HostConfig config;
    config.properties.insert(QStringLiteral("uid"), QStringLiteral("987"));
    config.miscValue = 77;
    config.topChannelId = 1001;
    config.subChannelId = 1002;
    config.channelRows[1001] = {1, QStringLiteral("game room"), 0};
    config.channelRows[1002] = {0, std::nullopt, 33};
    config.joinChannelStyle = 0;
    config.popupWindowDisabled = false;
    return config;
}

TipHost::TipHost(HostConfig config)
    : m_channelWindow(std::make_unique<KuiFrameWindow>(nullptr, KuiFrameWindow::Resizable)),
      m_config(std::move(config))
{
    // Shown first: the platform's frame counts into the real frame geometry only once there is one.
    m_channelWindow->show();
    m_channelWindow->setRealFrameGeometry(channelGeometry());
    // start() builds the root from m_config, so the pointer must be in place before then. A
    // channelFrame set by the caller is overwritten.
    m_config.channelFrame = m_channelWindow.get();
}

TipHost::~TipHost()
{
    // The component is ended while its code is still loaded, and the module goes before the window
    // and the root it was given.
    uninitialize();
    unload();
    m_channelWindow.reset();
    m_root.reset();
    // Watcher and sink capture this, so they are taken away before the lists they append to are
    // destroyed. Until here they still record what the teardown logs or requests.
    LxHttpSettings::setGetWatcher({});
    lxbase::setLogSink({});
    LxUtility::AppDataPath::SetBusinessPath(QString());
}

bool TipHost::start()
{
    if (!m_businessFolder.isValid()) {
        m_errorString = QStringLiteral("no temporary business folder");
        return false;
    }
    LxUtility::AppDataPath::SetBusinessPath(m_businessFolder.path());
    lxbase::setLogThreshold(lxbase::LogInfo);
    lxbase::setLogSink([this](const lxbase::LogLine &line) {
        m_logLines.append({line.level, QString::fromUtf8(line.module), QString::fromUtf8(line.file), line.line,
                           QString::fromUtf8(line.function), QString::fromUtf16(line.text),
                           QString::fromUtf8(line.moduleFile)});
    });
    LxHttpSettings::setGetWatcher([this](const QString &url, const QString &tag, bool answerWanted) {
        // Texts of the module's literals point into its code: the host keeps copies of its own.
        m_gets.append({QString(url.constData(), url.size()), QString(tag.constData(), tag.size()), answerWanted});
        // The hook gets a reference into m_gets, good only until the next GET is appended; a hook
        // that keeps the record must copy it.
        if (m_getHook)
            m_getHook(m_gets.last());
    });

    // After an unload() the root stays, so references a former load did not give back still show
    // in hostReferenceProblems().
    if (!m_root)
        m_root = std::make_unique<HostComponentRoot>(m_config);
    if (!m_loader.load(QStringLiteral(ZODOZIREDERA_MODULE_PATH))) {
        m_errorString = m_loader.errorString();
        return false;
    }
    m_entry = m_loader.createEntry("com.zo.doziredera");
    if (!m_entry) {
        m_errorString = m_loader.errorString();
        return false;
    }
    m_initialized = m_entry->initialize(m_root.get(), nullptr);
    if (!m_initialized)
        m_errorString = QStringLiteral("the component refused to initialise");
    return m_initialized;
}

QString TipHost::businessFolder() const
{
    return QString::fromStdU16String(LxUtility::AppDataPath::GetBusinessPath());
}

QString TipHost::historyFile(const QString &uid) const
{
    // businessFolder() ends in a slash, so none is added: uid 987 gives "doziredera/987.xml" below
    // it.
    return businessFolder() + QStringLiteral("doziredera/") + uid + QStringLiteral(".xml");
}

QMap<QString, QString> TipHost::historyItem(const QString &uid) const
{
    QFile file(historyFile(uid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader reader(&file);
    while (!reader.atEnd()) {
        // readNext() advances on every pass, so the continue cannot stall. Malformed XML also
        // makes atEnd() true, and the result is then empty unless the item came before the error.
        if (reader.readNext() != QXmlStreamReader::StartElement || reader.name() != QLatin1String("item")
            || reader.attributes().value(QLatin1String("uid")) != uid)
            continue;
        QMap<QString, QString> item;
        for (const QXmlStreamAttribute &attribute : reader.attributes())
            item.insert(attribute.name().toString(), attribute.value().toString());
        return item;
    }
    return {};
}

void TipHost::join()
{
    m_root->eventBus().fire("ChannelService", "channelBeenJoined");
}

void TipHost::leave()
{
    m_root->eventBus().fire("ChannelService", "channelBeenLeft");
}

void TipHost::uninitialize()
{
    // The flag makes a second call harmless: a test's cleanup ends the component, and the
    // destructor calls this again.
    if (m_initialized)
        m_entry->uninitialize(nullptr);
    m_initialized = false;
}

// The hook is told of a GET when its response is the manager's newest child and the receiver's slot is
// connected to it; a connection made after that one runs after it.
void TipHost::afterAnswerHandled(std::function<void()> then)
{
    // Without a response, then is never called. The response is also the context object, so the
    // connection goes with it, and the ignored bool means that failed answers count too.
    const QList<LxHttpResponse *> responses = qApp->findChildren<LxHttpResponse *>();
    if (!responses.isEmpty())
        QObject::connect(responses.last(), &LxHttpResponse::finished, responses.last(), [then](bool) { then(); });
}

bool TipHost::unload()
{
    // Cleared without calling the entry, so a later uninitialize() does not touch the released
    // pointer.
    m_initialized = false;
    // Releasing the entry may run code of the module, so it comes before the library is unloaded.
    m_entry.reset();
    return m_loader.unload();
}

bool TipHost::fireTimer(int intervalMs)
{
    return RecordingEventDispatcher::instance()->fire(TipManagerClass, intervalMs);
}

QList<qint64> TipHost::tipTimers() const
{
    QList<qint64> intervals;
    for (const RecordingEventDispatcher::Timer &timer : RecordingEventDispatcher::instance()->timersOf(TipManagerClass))
        intervals.append(timer.interval);
    return intervals;
}

QList<KuiFrameWindow *> TipHost::popups() const
{
    QList<KuiFrameWindow *> result;
    for (KuiFrameWindow *frame : m_channelWindow->findChildren<KuiFrameWindow *>()) {
        // The class is known here only by name. The comparison is exact, so other frames under the
        // channel window, derived classes included, are left out.
        if (qstrcmp(frame->metaObject()->className(), TipFrameClass) == 0)
            result.append(frame);
    }
    return result;
}

KuiFrameWindow *TipHost::shownPopup() const
{
    for (KuiFrameWindow *frame : popups()) {
        if (frame->isVisible())
            return frame;
    }
    return nullptr;
}

bool TipHost::waitForPopup()
{
    return QTest::qWaitFor([this] { return shownPopup() != nullptr; });
}

bool TipHost::clickArea(KuiFrameWindow *popup, const QString &area, QPoint position)
{
    // A null popup is refused before the wait. The wait matters because a click is meant for a
    // window that is really on screen.
    if (popup == nullptr || !QTest::qWaitForWindowExposed(popup))
        return false;
    auto *target = popup->findChild<QWidget *>(area);
    if (target == nullptr)
        return false;
    // QPoint(0, 0) is the null point, so it clicks the centre and not the top left corner.
    QTest::mouseClick(target, Qt::LeftButton, {}, position);
    return true;
}

bool TipHost::joinAndShow()
{
    join();
    // When the join started no 10000 ms timer, fireDelay() is false and the wait for a popup is
    // skipped.
    return fireDelay() && waitForPopup();
}

bool TipHost::waitForHttpQuiet(int waiting)
{
    // The count must match exactly: with waiting 1, one held GET may stay open, but having none
    // open runs into the timeout as well.
    return QTest::qWaitFor([waiting] { return qApp->findChildren<LxHttpResponse *>().size() == waiting; });
}

QStringList TipHost::sentEvents() const
{
    return reportValues(QStringLiteral("?act=/event&"), QStringLiteral("&eid="), QStringLiteral("&gam="));
}

QStringList TipHost::sessionFromTexts() const
{
    return reportValues(QStringLiteral("?act=/session_data&"), QStringLiteral("&rso="), QStringLiteral("&ive="));
}

// The texts the component wrote between key and nextKey into each statistics report of the kind,
// their escapes undone.
QStringList TipHost::reportValues(const QString &report, const QString &key, const QString &nextKey) const
{
    QStringList values;
    for (const HttpGet &get : m_gets) {
        // A missing key gives -1, so for the five characters of "&eid=" start becomes 4 and fails
        // the test below; a key found at 30 gives 35, the first character of the value.
        const qsizetype start = get.url.indexOf(key) + key.size();
        if (get.url.contains(report) && start >= key.size())
            values.append(QUrl::fromPercentEncoding(get.url.mid(start, get.url.indexOf(nextKey, start) - start).toUtf8()));
    }
    return values;
}

QStringList TipHost::componentLog() const
{
    QStringList lines;
    for (const LoggedLine &line : m_logLines) {
        if (line.module != QLatin1String("Component"))
            continue;
        const QString message = line.text.startsWith(LogPrefix) ? line.text.mid(LogPrefix.size()) : line.text;
        lines.append(line.function + QStringLiteral(": ") + message);
    }
    return lines;
}

QStringList TipHost::hostReferenceProblems() const
{
    // Meant to be asked after uninitialize(), as TipCycleTest::cleanup() does: only then is a
    // reference still held one that was not given back.
    QStringList problems = m_root->misuses();
    const QMap<QString, int> outstanding = m_root->outstandingReferences();
    for (auto it = outstanding.cbegin(); it != outstanding.cend(); ++it)
        problems.append(QStringLiteral("%1 still holds %2").arg(it.key()).arg(it.value()));
    return problems;
}
