// SPDX-License-Identifier: Apache-2.0
// Records one tip with a tag of the given length in a user's remind history and saves it:
// remindwriter <business folder> <uid> <tag length> [wait]
// With "wait" it prints "recorded" once the tip is recorded in memory, and saves only when a line
// arrives on its input, so that a test can line up the saves of several processes.
#include "lxutility/lxappdatapath.h"

#include "remindstore.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool wait = args.size() == 5 && args.at(4) == QLatin1String("wait");
    if (args.size() != 4 && !wait)
        return 2;
    LxUtility::AppDataPath::SetBusinessPath(args.at(1));

    RemindStore store(args.at(2).toULongLong(), args.at(2));
    store.mayRequest();
    store.record(QString(args.at(3).toInt(), QLatin1Char('x')), QStringLiteral("20240116"), 3);
    if (wait) {
        std::puts("recorded");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return 3;
    }
    store.save();
    return 0;
}
