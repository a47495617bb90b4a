// Records one tip with a tag of the given length in a user's remind history and saves it:
// remindwriter <business folder> <uid> <tag length>
#include "lxutility/lxappdatapath.h"

#include "remindstore.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    LxUtility::AppDataPath::SetBusinessPath(args.at(1));

    RemindStore store(args.at(2).toULongLong(), args.at(2));
    store.record(QString(args.at(3).toInt(), QLatin1Char('x')), QStringLiteral("20240116"), 3);
    store.save();
    return 0;
}
