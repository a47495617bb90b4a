// SPDX-License-Identifier: Apache-2.0
#include "zohostoptions.h"
#include "zohostplatform.h"
#include "zohostsession.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

namespace {

// Parses the command line, starts one session and runs the Qt event loop until it ends with an
// exit code. The options are read first, the platform object is made before the application
// object, and an empty module path is filled in only after both, since its default depends on the
// application's folder. A failure goes through failWith, which writes the message to stderr and
// hands the code back as main's result.
int failWith(const QString &message, int code)
{
    std::fprintf(stderr, "zohost: %s\n", qPrintable(message));
    return code;
}

QStringList argumentsOf(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

QString defaultModulePath()
{
    const QDir folder(QCoreApplication::applicationDirPath());
    const QString installed = folder.filePath(QStringLiteral(ZOHOST_INSTALLED_MODULE));
    return QDir::cleanPath(QFileInfo::exists(installed) ? installed : folder.filePath(QStringLiteral(ZOHOST_BUILT_MODULE)));
}

} // namespace

int main(int argc, char **argv)
{
    // Read before the application exists, so that --help and usage errors need no display.
    ZohostOptions options;
    if (!options.parse(argumentsOf(argc, argv)))
        return failWith(options.errorString() + QStringLiteral("\n(see zohost --help)"), ZohostSession::UsageError);
    if (options.helpRequested()) {
        std::fputs(qPrintable(options.helpText()), stdout);
        return ZohostSession::Success;
    }
    const ZohostPlatform platform;
    if (!platform.notice().isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(platform.notice()));
    QApplication application(argc, argv);
    if (options.modulePath.isEmpty())
        options.modulePath = defaultModulePath();
    ZohostSession session(options);
    if (!session.start())
        return failWith(session.errorString(), session.failure());
    // A zero timer fires only once the event loop runs, so the join happens inside exec and not
    // before it.
    QTimer::singleShot(0, &session, &ZohostSession::joinChannel);
    const int exitCode = application.exec();
    return exitCode == ZohostSession::Success ? exitCode : failWith(session.errorString(), exitCode);
}
