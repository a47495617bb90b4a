// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QProcess>
#include <QString>

// Debian's wrk sending reports spread over 20 tips (TAG1 to TAG20), a new session every three
// reports, until it is stopped.
class SpreadLoad
{
public:
    void start(const QString &url, const QString &tag);
    // Ends the run (wrk prints its summary on SIGINT): the reports answered, -1 when one was
    // answered other than 2xx or wrk gave no summary, with its output in why.
    qint64 stop(QString *why);
    // Why a run cannot be had on this machine, empty when it can.
    static QString missing();

private:
    QProcess m_wrk;
};
