// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMutex>
#include <QPoint>
#include <QString>

#include <cstdio>

struct HostDataReport;
struct HostTicket;
class QSize;

namespace zohost {
struct PopupView;
}

namespace lxbase {
struct LogLine;
}

namespace kuifw {
struct PerfLogEntry;
}

// Tells what the host sees, one line per event on the given stream: a JSON object with "event" and
// "ms" (milliseconds since the join; 0 before it), or a readable line for a person.
class ZohostEventPrinter
{
public:
    ZohostEventPrinter(std::FILE *stream, bool json);

    void join(std::uint32_t topChannel, std::uint32_t subChannel);
    void leave();
    void log(const lxbase::LogLine &line);
    void perf(const kuifw::PerfLogEntry &entry);
    void dataReport(const HostDataReport &report);
    void ticket(const HostTicket &ticket);
    void httpGet(const QString &url, const QString &tag, bool answerWanted);
    void frameShown(const zohost::PopupView &view);
    void frameClosed();
    void mouseClick(const QString &area, const QPoint &inPopup);
    void screenshot(const QString &file, const QSize &size);
    // What the demo server received.
    void tipsRequest(const QString &query);
    void imageRequest(const QString &path);
    void statsRequest(const QString &query);

    // Any other event: fields beside "event" and "ms", and the readable text.
    void print(const QString &event, QJsonObject fields, const QString &readable);

private:
    qint64 sinceJoin() const;

    std::FILE *m_stream;
    bool m_json;
    QElapsedTimer m_sinceJoin;
    mutable QMutex m_mutex;
};
