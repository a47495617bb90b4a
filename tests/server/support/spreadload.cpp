// SPDX-License-Identifier: Apache-2.0
#include "spreadload.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <csignal>

// Drives one run of wrk as a child process: start() launches it without waiting for it, and stop()
// interrupts it and reads the result from its printed summary.
void SpreadLoad::start(const QString &url, const QString &tag)
{
    m_wrk.start(QStandardPaths::findExecutable(QStringLiteral("wrk")),
                {"-t2", "-c32", "-d120s", "-s", SPREAD_REPORTS_SCRIPT, url, "--", tag, "20", "3"});
}

qint64 SpreadLoad::stop(QString *why)
{
    ::kill(pid_t(m_wrk.processId()), SIGINT);
    m_wrk.waitForFinished(30000);
    *why = QString::fromUtf8(m_wrk.readAllStandardOutput() + m_wrk.readAllStandardError());
    // A summary with "4096 requests in" gives 4096; without one the capture is empty, converts to
    // 0 and ends as -1 below.
    const qint64 requests = QRegularExpression("(\\d+) requests in").match(*why).captured(1).toLongLong();
    return requests > 0 && !why->contains("Non-2xx") ? requests : -1;
}

QString SpreadLoad::missing()
{
    return QStandardPaths::findExecutable(QStringLiteral("wrk")).isEmpty() ? QStringLiteral("wrk, from Debian's wrk package, is needed") : QString();
}
