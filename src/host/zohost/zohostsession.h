#pragma once

#include "zohosteventprinter.h"
#include "zohostoptions.h"

#include "framework/hostcomponentroot.h"
#include "framework/hostmoduleloader.h"

#include "hostapi/kuifw/kuiframewindow.h"

#include <QFile>
#include <QObject>

#include <memory>

// One run of the reference host: the channel window, the root built from the options, the module and
// its component, the join, the leave and the quit.
class ZohostSession : public QObject
{
    Q_OBJECT

public:
    enum ExitCode { Success = 0, UsageError = 1, ModuleError = 2, InitializeError = 3 };

    explicit ZohostSession(const ZohostOptions &options);
    ~ZohostSession() override;

    // Prepares the data folder and the log, loads and initialises the component; false, with the
    // reason in errorString, when it cannot.
    bool start();
    // Joins the channel and arranges the leave and the quit.
    void joinChannel();

    QString errorString() const { return m_errorString; }
    ExitCode failure() const { return m_failure; }

private:
    bool prepareDataFolder();
    void installLogSink();
    HostConfig hostConfig() const;
    bool loadComponent();
    void leaveChannel();
    void finish();
    void saveScreenshot() const;
    void stop();

    ZohostOptions m_options;
    ZohostEventPrinter m_printer;
    QFile m_logFile;
    std::unique_ptr<KuiFrameWindow> m_channelWindow;
    std::unique_ptr<HostComponentRoot> m_root;
    HostModuleLoader m_loader;
    InterfacePtr<ILxComponentEntry> m_entry;
    bool m_initialized = false;
    QString m_errorString;
    ExitCode m_failure = Success;
};
