#include "zohosteventprinter.h"

#include "framework/hostrecorder.h"
#include "lxbase/lxlogsink.h"

#include <QJsonDocument>
#include <QMutexLocker>

ZohostEventPrinter::ZohostEventPrinter(std::FILE *stream, bool json) : m_stream(stream), m_json(json) {}

void ZohostEventPrinter::join(std::uint32_t topChannel, std::uint32_t subChannel)
{
    {
        QMutexLocker lock(&m_mutex);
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
    QJsonObject fields = lxbase::logLineToJson(line);
    fields.remove(QStringLiteral("event"));
    print(QStringLiteral("log"), fields, QStringLiteral("log ") + lxbase::formatLogLine(line));
}

void ZohostEventPrinter::dataReport(const HostDataReport &report)
{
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
    print(QStringLiteral("ticket"),
          {{QStringLiteral("action"), ticket.action}, {QStringLiteral("argument"), ticket.argument}},
          QStringLiteral("ticket %1 %2").arg(ticket.action, ticket.argument));
}

void ZohostEventPrinter::print(const QString &event, QJsonObject fields, const QString &readable)
{
    QMutexLocker lock(&m_mutex);
    const qint64 ms = sinceJoin();
    QByteArray line;
    if (m_json) {
        fields.insert(QStringLiteral("event"), event);
        fields.insert(QStringLiteral("ms"), ms);
        line = QJsonDocument(fields).toJson(QJsonDocument::Compact);
    } else {
        line = QStringLiteral("%1 ms  %2").arg(ms, 7).arg(readable).toUtf8();
    }
    line += '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), m_stream);
    std::fflush(m_stream);
}

qint64 ZohostEventPrinter::sinceJoin() const
{
    return m_sinceJoin.isValid() ? m_sinceJoin.elapsed() : 0;
}
