// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "zohosteventprinter.h"
#include "zohostheldtip.h"
#include "zohostoptions.h"

#include "framework/hostcomponentroot.h"
#include "framework/hostdemoserver.h"
#include "framework/hostmoduleloader.h"

#include "hostapi/kuifw/kuiframewindow.h"

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

class ZohostPopupWatcher;

// One run of the reference host: the demo server, the channel window, the root built from the
// options, the module and its component, the join, what is done with the popup, the leave and the quit.
class ZohostSession : public QObject
{
    Q_OBJECT

public:
    enum ExitCode {
        Success = 0,
        UsageError = 1,
        ModuleError = 2,
        InitializeError = 3,
        // An asked-for click or screenshot could not be made.
        IncompleteRun = 4,
        DemoServerError = 5,
    };

    explicit ZohostSession(const ZohostOptions &options);
    ~ZohostSession() override;

    // Prepares the data folder, the log and the demo server, loads and initialises the component;
    // false, with the reason in errorString, when it cannot.
    bool start();
    // Joins the channel and arranges the leave and the quit. The application exits with the run's
    // exit code; errorString tells why when it is not Success.
    void joinChannel();

    QString errorString() const { return m_errorString; }
    ExitCode failure() const { return m_failure; }

private:
    // What became of an asked-for action on the popup: nothing yet, done, or why not.
    struct Outcome
    {
        bool done = false;
        QString problem;
    };

    bool fail(ExitCode code, const QString &reason);
    bool prepareDataFolder();
    bool startDemoServer();
    void applySettings() const;
    void installLogSink();
    void watchHttpGets();
    void openChannelWindow();
    HostConfig hostConfig() const;
    bool loadComponent();
    void fireJoin();
    void joinAgain();
    void leaveChannel();
    // Runs slot when the host event asked for SEC seconds after the first join is due.
    void scheduleHostEvent(double seconds, void (ZohostSession::*slot)());
    void onPopupShown(KuiFrameWindow *popup);
    void onPopupClosed();
    void actOnPopup();
    void saveScreenshot();
    void clickPopup();
    bool popupOpen() const;
    void quitUnlessTold(int milliseconds);
    void finish();
    void stop();

    ZohostOptions m_options;
    ZohostEventPrinter m_printer;
    ZohostHeldTip m_heldTip;
    QFile m_logFile;
    std::unique_ptr<HostDemoServer> m_demoServer;
    std::unique_ptr<KuiFrameWindow> m_channelWindow;
    std::unique_ptr<ZohostPopupWatcher> m_popupWatcher;
    std::unique_ptr<HostComponentRoot> m_root;
    HostModuleLoader m_loader;
    InterfacePtr<ILxComponentEntry> m_entry;
    bool m_initialized = false;
    QPointer<KuiFrameWindow> m_popup;
    Outcome m_screenshot;
    Outcome m_click;
    QTimer m_quitTimer;
    // Leaves and joins asked for that are still to come: the run does not end before them.
    int m_scheduledHostEvents = 0;
    QString m_errorString;
    ExitCode m_failure = Success;
};
