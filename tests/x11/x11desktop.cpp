// SPDX-License-Identifier: Apache-2.0
#include "x11desktop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QThread>

#include <functional>

namespace {

// Runs Xvfb, openbox and, if asked, xcompmgr as child processes, then zohost on the same display,
// and answers questions about the windows and output that result. start() has to succeed before
// startHost(), since the display name and the X connection come from it; inside it, each stage
// waits until the one before can be seen working. zohost's standard output becomes a list of JSON
// events as the event loop runs, so events() knows only what has been processed by then.
constexpr int kStartMs = 15000;

QProcessEnvironment environmentFor(const QByteArray &display, const QString &folder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    // zohost and the helpers find their own platform, runtime folder and settings.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Home and configuration lie in the desktop's temporary folder, so the settings of whoever
    // runs the test neither affect the programs nor get changed.
    environment.insert(QStringLiteral("HOME"), folder);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    return environment;
}

} // namespace

X11Desktop::X11Desktop(bool composited) : m_composited(composited) {}

X11Desktop::~X11Desktop()
{
    // Reverse order of starting: the connection and the clients go while the server they talk to
    // still runs.
    m_x.reset();
    stop(m_host);
    stop(m_compositor);
    stop(m_windowManager);
    stop(m_server);
}

void X11Desktop::stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // A process that ignores the polite request for 3 s is killed, so stopping one takes about 6 s
    // at worst.
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

bool X11Desktop::fail(const QString &problem)
{
    m_problem = problem;
    return false;
}

QString X11Desktop::problem() const
{
    return m_problem;
}

bool X11Desktop::composited() const
{
    return m_composited;
}

XConnection &X11Desktop::x()
{
    return *m_x;
}

// The condition is tested before the deadline, so one that already holds costs no wait. Events are
// processed between tests because QProcess output and state changes arrive through the event loop.
bool X11Desktop::waitUntil(const std::function<bool()> &condition, int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return true;
}

bool X11Desktop::start()
{
    if (!startServer())
        return false;
    if (!startHelper(m_windowManager, QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}))
        return false;
    // A window manager following EWMH sets this property on the root once it is in charge; a
    // started process alone does not prove that.
    if (!waitUntil([this] { return !m_x->property(m_x->root(), "_NET_SUPPORTING_WM_CHECK").isEmpty(); }, kStartMs))
        return fail(QStringLiteral("openbox did not take the screen on %1").arg(QString::fromLatin1(m_display)));
    if (!m_composited)
        return true;
    if (!startHelper(m_compositor, QStringLiteral("xcompmgr"), {}))
        return false;
    // A compositing manager owns this selection while it runs; S0 stands for screen 0, the one
    // Xvfb was given.
    if (!waitUntil([this] { return m_x->hasSelectionOwner("_NET_WM_CM_S0"); }, kStartMs))
        return fail(QStringLiteral("xcompmgr did not take the compositing selection"));
    return true;
}

bool X11Desktop::serverStarted() const
{
    return m_x != nullptr;
}

// Xvfb picks a display that is free and names it on the descriptor given.
bool X11Desktop::startServer()
{
    m_server.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    if (!m_server.waitForStarted(kStartMs))
        return fail(QStringLiteral("Xvfb cannot start: %1").arg(m_server.errorString()));
    // An Xvfb that exits early also ends the wait, so its failure is reported at once instead of
    // after 15 s; the line read next is then empty.
    const bool named = waitUntil([this] { return m_server.canReadLine() || m_server.state() == QProcess::NotRunning; }, kStartMs);
    const QByteArray number = m_server.readLine().trimmed();
    if (!named || number.isEmpty())
        return fail(QStringLiteral("Xvfb cannot start: %1").arg(QString::fromLocal8Bit(m_server.readAllStandardError())));
    // Xvfb prints the bare number: "99" becomes the display name ":99".
    m_display = ':' + number;
    m_x = std::make_unique<XConnection>(m_display);
    if (!m_x->isValid()) {
        // Without this reset serverStarted() would say true, and the caller could not tell a
        // missing server from a later failure.
        m_x.reset();
        return fail(QStringLiteral("Xvfb started, but %1 takes no connection").arg(QString::fromLatin1(m_display)));
    }
    return true;
}

bool X11Desktop::startHelper(QProcess &process, const QString &program, const QStringList &arguments)
{
    process.setProcessEnvironment(environmentFor(m_display, m_folder.path()));
    process.setProcessChannelMode(QProcess::MergedChannels);
    // With the channels merged, errors go to the null device as well, so nobody has to read a
    // helper's output.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(kStartMs))
        return fail(QStringLiteral("%1 cannot start: %2").arg(program, process.errorString()));
    return true;
}

bool X11Desktop::startHost(const QString &tipsServer, const QString &statsServer)
{
    m_host.setProcessEnvironment(environmentFor(m_display, m_folder.path()));
    m_host.setWorkingDirectory(m_folder.path());
    QObject::connect(&m_host, &QProcess::readyReadStandardOutput, [this] { readEvents(); });
    m_host.start(QStringLiteral(ZOHOST_PATH), {"--events", "--data-dir", m_folder.filePath(QStringLiteral("data")),
                                               "--tips-server", tipsServer, "--stats-server", statsServer});
    if (!m_host.waitForStarted(kStartMs))
        return fail(QStringLiteral("zohost cannot start: %1").arg(m_host.errorString()));
    return true;
}

// Output comes in chunks that may end inside a line. Complete lines are parsed and the rest stays
// in m_pendingOutput: after "A\nB" the line A is taken, and B waits for its line break.
void X11Desktop::readEvents()
{
    m_pendingOutput += m_host.readAllStandardOutput();
    int end;
    while ((end = m_pendingOutput.indexOf('\n')) >= 0) {
        const QByteArray line = m_pendingOutput.left(end);
        m_pendingOutput.remove(0, end + 1);
        if (!line.isEmpty())
            m_events.append(QJsonDocument::fromJson(line).object());
    }
}

QList<QJsonObject> X11Desktop::events(const QString &name)
{
    QList<QJsonObject> found;
    for (const QJsonObject &event : std::as_const(m_events)) {
        if (event.value(QLatin1String("event")).toString() == name)
            found.append(event);
    }
    return found;
}

bool X11Desktop::hostFinished()
{
    return m_host.state() == QProcess::NotRunning;
}

// A crash gives -1, so it cannot pass for exit code 0. Ask only after hostFinished() is true.
int X11Desktop::hostExitCode() const
{
    return m_host.exitStatus() == QProcess::NormalExit ? m_host.exitCode() : -1;
}

// Reading empties the buffer: a second call returns only what was written since the first.
QByteArray X11Desktop::hostErrors()
{
    return m_host.readAllStandardError();
}

xcb_window_t X11Desktop::channelWindow()
{
    for (quint32 client : m_x->property(m_x->root(), "_NET_CLIENT_LIST")) {
        if (m_x->textProperty(client, "_NET_WM_NAME").startsWith("zohost channel"))
            return client;
    }
    return XCB_WINDOW_NONE;
}

// The component's popup is the client that belongs to the channel window.
xcb_window_t X11Desktop::popupWindow()
{
    const xcb_window_t channel = channelWindow();
    for (quint32 client : m_x->property(m_x->root(), "_NET_CLIENT_LIST")) {
        if (channel != XCB_WINDOW_NONE && m_x->property(client, "WM_TRANSIENT_FOR") == QList<quint32>{channel})
            return client;
    }
    return XCB_WINDOW_NONE;
}

QRect X11Desktop::frameOnRoot(xcb_window_t window)
{
    const QRect inner = m_x->geometryOnRoot(window);
    QList<quint32> extents = m_x->property(window, "_NET_FRAME_EXTENTS"); // left, right, top, bottom
    // A window without the property counts as having no frame. With extents 1, 1, 20, 5, an inner
    // area of 400x300 at 100,100 becomes 402x325 at 99,80.
    extents.resize(4, 0);
    return inner.adjusted(-int(extents[0]), -int(extents[2]), int(extents[1]), int(extents[3]));
}
