// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "framework/hostcomponentroot.h"
#include "framework/hostmoduleloader.h"

#include "hostapi/kuifw/kuiframewindow.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

struct LoggedLine
{
    int level = 0;
    QString module;
    QString file;
    int line = 0;
    QString function;
    QString text;
    QString moduleFile;
};

struct HttpGet
{
    QString url;
    QString tag;
    bool answerWanted = false;
};

// A host with the built module loaded through its export and initialised: the framework's root from
// a configuration, a shown channel window, a business folder of its own, the host log and the HTTP
// manager's requests recorded, and the component's timers under the test's control (the process must
// have installed RecordingEventDispatcher).
class TipHost
{
public:
    // User 987 in channel 1001/1002; the top row has btType 1 and the type text "game room", the sub
    // row template 33; no "jifen"; the host lets joins start the tip wait.
    static HostConfig defaultConfig();
    // Where the channel window lies: a popup belongs 413 px left of its right edge, 34 px below its top.
    static QRect channelGeometry() { return QRect(100, 50, 1000, 600); }

    explicit TipHost(HostConfig config = defaultConfig());
    ~TipHost();
    TipHost(const TipHost &) = delete;
    TipHost &operator=(const TipHost &) = delete;

    // False, with the reason in errorString, when the module cannot be loaded or initialised. After an
    // unload it loads the module again into the same root.
    bool start();
    QString errorString() const { return m_errorString; }

    HostComponentRoot &root() { return *m_root; }
    KuiFrameWindow &channelWindow() { return *m_channelWindow; }
    // The host's business folder, ending in "/".
    QString businessFolder() const;
    // The attributes of the user's item in the remind history file; empty when there is none.
    QMap<QString, QString> historyItem(const QString &uid = QStringLiteral("987")) const;
    QString historyFile(const QString &uid = QStringLiteral("987")) const;
    QString imageCacheFolder() const { return businessFolder() + QStringLiteral("doziredera/channeltip/"); }

    void join();
    void leave();
    // Ends the component: uninitialises it, as the host does before it unloads the module.
    void uninitialize();
    // Unloads the module as it stands, uninitialised or not; start() loads it again.
    bool unload();

    // Delivers the event of the component's live timer of this interval at once; false when none runs.
    bool fireTimer(int intervalMs);
    bool fireDelay() { return fireTimer(10000); }
    // Intervals of the tip manager's live timers, oldest first.
    QList<qint64> tipTimers() const;

    // The popups the component created under the channel window, and the one on screen (or null).
    QList<KuiFrameWindow *> popups() const;
    KuiFrameWindow *shownPopup() const;
    bool waitForPopup();
    // A real mouse click on the popup's child of that object name, at position (its centre when null).
    static bool clickArea(KuiFrameWindow *popup, const QString &area, QPoint position = QPoint());
    // Joins, delivers the delay timer's event and waits for the popup.
    bool joinAndShow();
    // Waits until every GET of the HTTP manager but the given number has been answered and its answer
    // delivered.
    static bool waitForHttpQuiet(int waiting = 0);

    const QList<LoggedLine> &logLines() const { return m_logLines; }
    // The component's lines as "function: message", the common prefix taken off where it stands.
    QStringList componentLog() const;
    const QList<HttpGet> &gets() const { return m_gets; }
    // The event texts of the statistics event reports the component sent, in the order it sent them
    // (they may reach the server in another).
    QStringList sentEvents() const;
    // The from text of each session report, as the component wrote it into the URL.
    QStringList sessionFromTexts() const;
    // Called for each GET the HTTP manager starts, after it is recorded and before it is sent.
    void setGetHook(std::function<void(const HttpGet &)> hook) { m_getHook = std::move(hook); }
    // From a GET hook: runs then once, right after the receiver of that GET has handled its answer.
    static void afterAnswerHandled(std::function<void()> then);
    // References not given back and misuses of the host's interfaces; empty for a correct component.
    QStringList hostReferenceProblems() const;

private:
    QStringList reportValues(const QString &report, const QString &key, const QString &nextKey) const;

    std::unique_ptr<KuiFrameWindow> m_channelWindow;
    HostConfig m_config;
    QTemporaryDir m_businessFolder;
    std::unique_ptr<HostComponentRoot> m_root;
    HostModuleLoader m_loader;
    InterfacePtr<ILxComponentEntry> m_entry;
    bool m_initialized = false;
    QList<LoggedLine> m_logLines;
    QList<HttpGet> m_gets;
    std::function<void(const HttpGet &)> m_getHook;
    QString m_errorString;
};
