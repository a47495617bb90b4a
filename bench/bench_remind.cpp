// One tip cycle's work on the remind history: load, ask, record, save, for histories of growing size;
// beside it the floor, the same file read and written by hand with Qt's stream reader and writer.
#include "lxutility/lxappdatapath.h"

#include "remindclock.h"
#include "reminditem.h"
#include "remindstore.h"

#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <benchmark/benchmark.h>

#include <map>

namespace {

constexpr quint64 User = 42;

QByteArray historyOfSize(qint64 items, quint64 user)
{
    QByteArray xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<remind>\n");
    for (qint64 index = 0; index < items; ++index) {
        const quint64 uid = index == items / 2 ? user : quint64(1000000 + index);
        xml += "<item uid=\"" + QByteArray::number(uid)
               + "\" propertyTag=\"summer_2\" validTagDate=\"20240115\" lastTickCount=\"1705284000\""
                 " remindCount=\"3\" month=\"1\" interval=\"3\"/>\n";
    }
    return xml + "</remind>\n";
}

// The user's history file with items items, in a business folder of its own.
class HistoryFile
{
public:
    explicit HistoryFile(qint64 items)
    {
        LxUtility::AppDataPath::SetBusinessPath(m_business.path());
        const RemindStore created(User, QString::number(User));
        m_path = created.path();
        QFile file(m_path);
        m_written = file.open(QIODevice::WriteOnly) && file.write(historyOfSize(items, User)) >= 0;
    }
    ~HistoryFile() { LxUtility::AppDataPath::SetBusinessPath({}); }

    bool written() const { return m_written; }
    const QString &path() const { return m_path; }

private:
    QTemporaryDir m_business;
    QString m_path;
    bool m_written = false;
};

// One cycle of the given kind per iteration, on a history file of state.range(0) items.
template <typename Cycle>
void overHistory(benchmark::State &state, Cycle cycle)
{
    const HistoryFile history(state.range(0));
    if (!history.written()) {
        state.SkipWithError("cannot write the history file");
        return;
    }
    for (auto _ : state)
        cycle(history.path());
    state.SetComplexityN(state.range(0));
    state.counters["per_item"] = benchmark::Counter(
        double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void tipCycle(benchmark::State &state)
{
    overHistory(state, [](const QString &) {
        RemindStore store(User, QString::number(User));
        benchmark::DoNotOptimize(store.mayRequest());
        benchmark::DoNotOptimize(
            store.checkAndRecord(QStringLiteral("summer_3"), QStringLiteral("20240116"), 3));
        store.save();
    });
}

std::map<quint64, RemindItem> readByHand(const QString &path)
{
    std::map<quint64, RemindItem> items;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return items;
    QXmlStreamReader reader(&file);
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("remind"))
        return items;
    while (reader.readNextStartElement()) {
        const QXmlStreamAttributes attributes = reader.attributes();
        RemindItem item;
        item.propertyTag = attributes.value(QLatin1String("propertyTag")).toString();
        item.validTagDate = attributes.value(QLatin1String("validTagDate")).toString();
        item.lastTickCount = attributes.value(QLatin1String("lastTickCount")).toString();
        item.remindCount = attributes.value(QLatin1String("remindCount")).toString();
        item.month = attributes.value(QLatin1String("month")).toString();
        item.interval = qint32(attributes.value(QLatin1String("interval")).toUInt());
        items.insert_or_assign(attributes.value(QLatin1String("uid")).toULongLong(), item);
        reader.skipCurrentElement();
    }
    return items;
}

void writeByHand(const QString &path, const std::map<quint64, RemindItem> &items)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    QXmlStreamWriter writer(&file);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QLatin1String("remind"));
    for (const auto &[uid, item] : items) {
        writer.writeEmptyElement(QLatin1String("item"));
        writer.writeAttribute(QLatin1String("uid"), QString::number(uid));
        writer.writeAttribute(QLatin1String("propertyTag"), item.propertyTag);
        writer.writeAttribute(QLatin1String("validTagDate"), item.validTagDate);
        writer.writeAttribute(QLatin1String("lastTickCount"), item.lastTickCount);
        writer.writeAttribute(QLatin1String("remindCount"), item.remindCount);
        writer.writeAttribute(QLatin1String("month"), item.month);
        writer.writeAttribute(QLatin1String("interval"), QString::number(item.interval));
    }
    writer.writeEndDocument();
    if (!writer.hasError())
        file.commit();
}

void handWrittenFloor(benchmark::State &state)
{
    overHistory(state, [](const QString &path) {
        std::map<quint64, RemindItem> items = readByHand(path);
        RemindItem &item = items[User];
        benchmark::DoNotOptimize(item.month.toUInt() == quint32(zdr::currentMonth()));
        item.propertyTag = QStringLiteral("summer_3");
        item.validTagDate = QStringLiteral("20240116");
        item.lastTickCount = QString::number(zdr::nowSeconds());
        item.remindCount = QString::number(item.remindCount.toUInt() + 1);
        item.month = QString::number(zdr::currentMonth());
        item.interval = 3;
        writeByHand(path, items);
    });
}

} // namespace

void historySizes(benchmark::internal::Benchmark *run)
{
    run->Arg(1)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);
}

BENCHMARK(tipCycle)->Apply(historySizes);
BENCHMARK(handWrittenFloor)->Apply(historySizes);

BENCHMARK_MAIN();
