// SPDX-License-Identifier: Apache-2.0
#include "zohosteventprinter.h"

#include "zohostpopup.h"

#include "framework/hostrecorder.h"
#include "kuifw/kuiperflog.h"
#include "lxbase/lxlogsink.h"

#include <QJsonDocument>
#include <QMutexLocker>
#include <QSize>

// Turns each event into one line on the stream, as JSON or as readable text. The event methods
// build both forms, a set of JSON fields and a sentence, and hand them to print, which picks one
// by m_json. print holds the mutex while it takes the time and writes, so lines from several
// threads come out whole and in the order of their times. The clock behind those times is started
// by the first join and is guarded by the same mutex.
ZohostEventPrinter::ZohostEventPrinter(std::FILE *stream, bool json) : m_stream(stream), m_json(json) {}

void ZohostEventPrinter::join(std::uint32_t topChannel, std::uint32_t subChannel)
{
    {
        // This block ends before print is called, because print locks the same mutex and QMutex is
        // not recursive: holding it further would deadlock.
        QMutexLocker lock(&m_mutex);
        // A run's times count from its first join, whatever joins follow.
        if (!m_sinceJoin.isValid())
            m_sinceJoin.start();
    }
    print(QStringLiteral("join"),
          {{QStringLiteral("top_channel"), qint64(topChannel)}, {QStringLiteral("sub_channel"), qint64(subChannel)}},
          QStringLiteral("joined channel %1/%2").arg(topChannel).arg(subChannel));
}

void ZohostEventPrinter::leave()
{
    print(QStringLiteral("leave"), {}, QStringLiteral("left the channel"));
}

void ZohostEventPrinter::log(const lxbase::LogLine &line)
{
    // The "event" entry of the log line's own JSON is dropped, since print puts the event name
    // "log" under that key.
    QJsonObject fields = lxbase::logLineToJson(line);
    fields.remove(QStringLiteral("event"));
    print(QStringLiteral("log"), fields, QStringLiteral("log ") + lxbase::formatLogLine(line));
}

void ZohostEventPrinter::perf(const kuifw::PerfLogEntry &entry)
{
    const QString name = QString::fromUtf8(entry.name.data(), qsizetype(entry.name.size()));
    // The cast cuts towards zero: a scope of 1999 ns is told as 1 us.
    const qint64 microseconds = std::chrono::duration_cast<std::chrono::microseconds>(entry.elapsed).count();
    print(QStringLiteral("perf"), {{QStringLiteral("name"), name}, {QStringLiteral("us"), microseconds}},
          QStringLiteral("perf %1 took %2 us").arg(name).arg(microseconds));
}

void ZohostEventPrinter::dataReport(const HostDataReport &report)
{
    // The bytes are decoded as UTF-8, where invalid ones become replacement characters, so
    // "length" carries the report's own count and is not taken from the decoded text.
    const QString data = QString::fromUtf8(report.data);
    print(QStringLiteral("data_report"),
          {{QStringLiteral("protocol"), QString::fromUtf8(report.protocol)},
           {QStringLiteral("data"), data},
           {QStringLiteral("length"), report.length},
           {QStringLiteral("flag"), report.flag}},
          QStringLiteral("data report %1 (%2 bytes, flag %3): %4")
              .arg(QString::fromUtf8(report.protocol))
              .arg(report.length)
              .arg(report.flag)
              .arg(data));
}

void ZohostEventPrinter::ticket(const HostTicket &ticket)
{
    // Both texts go into one arg call, which fills all places in a single pass; with chained calls
    // a "%2" inside the action would be taken for a place to fill.
    print(QStringLiteral("ticket"),
          {{QStringLiteral("action"), ticket.action}, {QStringLiteral("argument"), ticket.argument}},
          QStringLiteral("ticket %1 %2").arg(ticket.action, ticket.argument));
}

void ZohostEventPrinter::print(const QString &event, QJsonObject fields, const QString &readable)
{
    // The time is read under the lock, so a later line never shows a smaller time than an earlier
    // one after the first join.
    QMutexLocker lock(&m_mutex);
    const qint64 ms = sinceJoin();
    QByteArray line;
    if (m_json) {
        // These inserts come last and replace any field of the same name, so "event" and "ms" mean
        // the same on every line. fields is a copy, so the caller's object stays as it was.
        fields.insert(QStringLiteral("event"), event);
        fields.insert(QStringLiteral("ms"), ms);
        // Compact JSON has no line breaks of its own and escapes those inside texts, which keeps
        // one event to one line.
        line = QJsonDocument(fields).toJson(QJsonDocument::Compact);
    } else {
        // Texts come from servers and the component; a line break in one must not forge an event line.
        line = QStringLiteral("%1 ms  %2").arg(ms, 7).arg(lxbase::oneLine(readable)).toUtf8();
    }
    line += '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), m_stream);
    // Flushed after each line, so that a reader behind a pipe or a file sees the event at once and
    // not when the buffer fills.
    std::fflush(m_stream);
}

// Must be called with m_mutex held, as print does, because join may start the timer on another
// thread.
qint64 ZohostEventPrinter::sinceJoin() const
{
    return m_sinceJoin.isValid() ? m_sinceJoin.elapsed() : 0;
}

void ZohostEventPrinter::httpGet(const QString &url, const QString &tag, bool answerWanted)
{
    // One arg call for all three texts matters here, since URLs often hold percent escapes: a
    // "%20" in the address would look like a place to fill to a second call.
    print(QStringLiteral("http_get"),
          {{QStringLiteral("url"), url}, {QStringLiteral("tag"), tag}, {QStringLiteral("answer"), answerWanted}},
          QStringLiteral("GET %1 (tag %2, %3)")
              .arg(url, tag, answerWanted ? QStringLiteral("answer awaited") : QStringLiteral("no answer wanted")));
}

void ZohostEventPrinter::frameShown(const zohost::PopupView &view)
{
    const QRect &place = view.geometry;
    // The four numbers are filled in first and the four texts together at the end, so that no text
    // is searched for places again.
    print(QStringLiteral("frame_shown"),
          {{QStringLiteral("x"), place.x()},
           {QStringLiteral("y"), place.y()},
           {QStringLiteral("width"), place.width()},
           {QStringLiteral("height"), place.height()},
           {QStringLiteral("image"), view.image},
           {QStringLiteral("content"), view.content},
           {QStringLiteral("title"), view.title},
           {QStringLiteral("background"), view.background}},
          QStringLiteral("popup shown at %1,%2, %3 x %4: image %5, content \"%6\", title \"%7\", background %8")
              .arg(place.x())
              .arg(place.y())
              .arg(place.width())
              .arg(place.height())
              .arg(view.image, view.content, view.title, view.background));
}

void ZohostEventPrinter::frameClosed()
{
    print(QStringLiteral("frame_closed"), {}, QStringLiteral("popup closed"));
}

void ZohostEventPrinter::mouseClick(const QString &area, const QPoint &inPopup)
{
    // The coordinates are turned into strings so that they can share the single arg call with the
    // area's name.
    print(QStringLiteral("mouse_click"),
          {{QStringLiteral("area"), area}, {QStringLiteral("x"), inPopup.x()}, {QStringLiteral("y"), inPopup.y()}},
          QStringLiteral("clicked the popup's %1 at %2,%3")
              .arg(area, QString::number(inPopup.x()), QString::number(inPopup.y())));
}

void ZohostEventPrinter::screenshot(const QString &file, const QSize &size)
{
    print(QStringLiteral("screenshot"),
          {{QStringLiteral("file"), file}, {QStringLiteral("width"), size.width()}, {QStringLiteral("height"), size.height()}},
          QStringLiteral("screenshot %1 (%2 x %3)")
              .arg(file, QString::number(size.width()), QString::number(size.height())));
}

void ZohostEventPrinter::tipsRequest(const QString &query)
{
    // The question mark belongs to the readable text only; the JSON field holds the query as it
    // was passed.
    print(QStringLiteral("tips_request"), {{QStringLiteral("query"), query}},
          QStringLiteral("tips server got ?%1").arg(query));
}

void ZohostEventPrinter::imageRequest(const QString &path)
{
    print(QStringLiteral("image_request"), {{QStringLiteral("path"), path}},
          QStringLiteral("image server got %1").arg(path));
}

void ZohostEventPrinter::statsRequest(const QString &query)
{
    print(QStringLiteral("stats_request"), {{QStringLiteral("query"), query}},
          QStringLiteral("statistics server got ?%1").arg(query));
}
