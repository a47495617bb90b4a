// SPDX-License-Identifier: Apache-2.0
#include "zotipsdcommand.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <memory>

int main(int argc, char *argv[])
{
    // The popup preview draws text, which takes a GUI application (see drawsText()); a server opens
    // no window, so it draws on the offscreen platform whether or not a display is there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without a runtime folder Qt warns on stderr at start; a service often has none.
    std::unique_ptr<QTemporaryDir> runtimeFolder;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        runtimeFolder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/zotipsd-runtime-XXXXXX"));
        if (runtimeFolder->isValid())
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeFolder->path()));
    }
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const std::unique_ptr<QCoreApplication> application = zotipsd::ZotipsdCommand::drawsText(arguments)
                                                              ? std::make_unique<QGuiApplication>(argc, argv)
                                                              : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zotipsd"));
    return zotipsd::ZotipsdCommand().run(QCoreApplication::arguments());
}
