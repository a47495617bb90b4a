#include "zotipsdcommand.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zotipsd"));
    return zotipsd::ZotipsdCommand().run(QCoreApplication::arguments());
}
