// SPDX-License-Identifier: Apache-2.0
// A host of its own for the channel-tip component, built only against the installed package:
//
//   ZODOZIREDERA_TIPS_SERVER=http://127.0.0.1:8480 ZODOZIREDERA_STATS_SERVER=http://127.0.0.1:8480/data.do \
//       minimalhost DATA_FOLDER [MODULE]
//
// It sets the host libraries up, loads the module through its one export, initialises it with a root
// of its own, joins a channel, and ends when the popup it showed has closed again and its data report
// came. Exit codes: 0 so it went, 1 bad arguments, 2 the module cannot be loaded or refuses, 3 no
// popup, report and close within 30 s.

#include "minimalroot.h"

#include "hostapi/createcominstance.h"
#include "hostapi/ilxcomponententry.h"
#include "hostapi/interfaceptr.h"
#include "hostapi/kuifw/kuiframewindow.h"
#include "kuifw/kuiperflog.h"
#include "kuifw/lxhttpsettings.h"
#include "lxbase/lxlogsink.h"
#include "lxutility/lxappdatapath.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int kPatienceMs = 30000;

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

int failWith(const QString &reason, int code)
{
    std::fprintf(stderr, "minimalhost: %s\n", qPrintable(reason));
    return code;
}

// Everything the host libraries need before the module is loaded: where the component keeps its files,
// where its log lines go and from which level, what the performance log does, and how long a GET may take.
void setUpHostLibraries(const QString &dataFolder, QFile &log)
{
    LxUtility::AppDataPath::SetBusinessPath(dataFolder);
    lxbase::setLogThreshold(lxbase::LogInfo);
    lxbase::setLogSink([&log](const lxbase::LogLine &line) {
        log.write(lxbase::formatLogLine(line).toUtf8() + '\n');
        log.flush();
    });
    kuifw::setPerfLogSink([](const kuifw::PerfLogEntry &entry) {
        say(QStringLiteral("perf %1 took %2 us")
                .arg(QString::fromUtf8(entry.name.data(), qsizetype(entry.name.size())))
                .arg(std::chrono::duration_cast<std::chrono::microseconds>(entry.elapsed).count()));
    });
    LxHttpSettings::setDeadline(10000);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 2 || arguments.size() > 3)
        return failWith(QStringLiteral("usage: minimalhost DATA_FOLDER [MODULE]"), 1);
    const QString dataFolder = QDir(arguments.at(1)).absolutePath() + QLatin1Char('/');
    const QString modulePath = arguments.size() == 3 ? arguments.at(2) : QStringLiteral(MINIMALHOST_MODULE);
    QFile log(dataFolder + QStringLiteral("minimalhost.log"));
    if (!QDir().mkpath(dataFolder) || !log.open(QIODevice::WriteOnly | QIODevice::Append))
        return failWith(QStringLiteral("cannot write %1").arg(log.fileName()), 1);
    setUpHostLibraries(dataFolder, log);

    // The popup is placed against the channel window's frame, whose extent is known only once the
    // window is on screen: shown first, then placed, frame included.
    KuiFrameWindow channelWindow(nullptr, KuiFrameWindow::Resizable);
    channelWindow.setWindowTitle(QStringLiteral("minimalhost channel"));
    channelWindow.show();
    channelWindow.setRealFrameGeometry(QRect(100, 50, 1000, 640));
    MinimalRoot root(QStringLiteral("123456"), channelWindow);

    QLibrary module(modulePath);
    const auto create = reinterpret_cast<decltype(&createComInstance)>(module.resolve("createComInstance"));
    if (!create)
        return failWith(QStringLiteral("cannot load %1: %2").arg(modulePath, module.errorString()), 2);
    InterfacePtr<ILxComponentEntry> entry;
    {
        void *object = nullptr;
        if (create("com.zo.doziredera", nullptr, &object) != S_OK)
            return failWith(QStringLiteral("%1 gives no component").arg(modulePath), 2);
        InterfacePtr<IUnk> unknown(static_cast<IUnk *>(object));
        entry = queryInterfaceAs<ILxComponentEntry>(unknown.get());
    }
    if (!entry || !entry->initialize(&root, nullptr))
        return failWith(QStringLiteral("the component refused to initialise"), 2);

    bool reportReceived = false;
    // The popup's display time ends it, and the module then sends its disappear report; an uninitialize
    // during the display would destroy the popup without one.
    QObject::connect(&root.uiCreator(), &UiCreatorService::windowHidden, [&] {
        say(QStringLiteral("popup closed"));
        if (reportReceived)
            QCoreApplication::exit(0);
    });
    QObject::connect(&root.uiCreator(), &UiCreatorService::windowShown, [&](KuiFrameWindow *popup) {
        const QRect place = popup->realFrameGeometry();
        const QRect channel = channelWindow.realFrameGeometry();
        say(QStringLiteral("popup shown at %1,%2, %3 x %4; channel window %5,%6 to %7,%8")
                .arg(place.x()).arg(place.y()).arg(place.width()).arg(place.height())
                .arg(channel.left()).arg(channel.top()).arg(channel.right()).arg(channel.bottom()));
    });
    QObject::connect(&root.dataReport(), &DataReportService::reported, [&](const QByteArray &protocol, const QByteArray &data) {
        say(QStringLiteral("data report %1: %2").arg(QString::fromUtf8(protocol), QString::fromUtf8(data)));
        reportReceived = true;
    });
    QTimer::singleShot(kPatienceMs, [] { QCoreApplication::exit(3); });
    QTimer::singleShot(0, [&root] {
        say(QStringLiteral("joined channel %1/%2").arg(ChannelService::kTopChannel).arg(ChannelService::kSubChannel));
        root.commonService().fire("ChannelService", "channelBeenJoined");
    });
    const int exitCode = application.exec();

    // uninitialize destroys the component's popups too: their code goes with the module.
    entry->uninitialize(nullptr);
    entry.reset();
    if (!root.allReleased())
        say(QStringLiteral("the component still holds an interface of the host"));
    module.unload();
    lxbase::setLogSink({});
    kuifw::setPerfLogSink({});
    return exitCode == 0 ? 0 : failWith(QStringLiteral("no popup, data report and close within %1 s").arg(kPatienceMs / 1000), exitCode);
}
