#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMutex>
#include <QString>

#include <cstdio>

struct HostDataReport;
struct HostTicket;

namespace lxbase {
struct LogLine;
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
    void dataReport(const HostDataReport &report);
    void ticket(const HostTicket &ticket);

    // Any other event: fields beside "event" and "ms", and the readable text.
    void print(const QString &event, QJsonObject fields, const QString &readable);

private:
    qint64 sinceJoin() const;

    std::FILE *m_stream;
    bool m_json;
    QElapsedTimer m_sinceJoin;
    mutable QMutex m_mutex;
};
