// SPDX-License-Identifier: Apache-2.0
// One tip cycle's work on the remind history: load, ask, record, save, for histories of growing size,
// beside its floor, the same file read and written by hand with Qt's stream reader and writer; and
// histories far above the bounds a history is kept within.
#include "lxutility/lxappdatapath.h"

#include "remindclock.h"
#include "reminditem.h"
#include "remindstore.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <benchmark/benchmark.h>

#include <map>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr quint64 User = 42;

QByteArray historyItem(quint64 uid)
{
    return "<item uid=\"" + QByteArray::number(uid)
           + "\" propertyTag=\"summer_2\" validTagDate=\"20240115\" lastTickCount=\"1705284000\""
             " remindCount=\"3\" month=\"1\" interval=\"3\"/>\n";
}

// Written item by item, so that a history of hundreds of megabytes never sits in memory here.
bool writeHistory(const QString &path, qint64 items, quint64 user)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    bool written = file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<remind>\n") > 0;
    for (qint64 index = 0; written && index < items; ++index)
        written = file.write(historyItem(index == items / 2 ? user : quint64(1000000 + index))) > 0;
    return written && file.write("</remind>\n") > 0;
}

double peakResidentMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// The user's history file with items items, in a business folder of its own.
class UserHistory
{
public:
    explicit UserHistory(qint64 items)
    {
        LxUtility::AppDataPath::SetBusinessPath(m_business.path());
        m_path = RemindStore(User, QString::number(User)).path();
        m_written = writeHistory(m_path, items, User);
    }
    ~UserHistory() { LxUtility::AppDataPath::SetBusinessPath({}); }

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
    const UserHistory history(state.range(0));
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

// A history far beyond what the component writes: the GUI thread's time to load it and to save it,
// and the process's peak resident memory. Run alone (--benchmark_filter=oversizedHistory), since
// the peak is the whole process's.
void oversizedHistory(benchmark::State &state)
{
    const UserHistory history(state.range(0));
    if (!history.written()) {
        state.SkipWithError("cannot write the history file");
        return;
    }
    ::sync(); // the writing above is not the store's to wait for
    const double fileMegabytes = double(QFileInfo(history.path()).size()) / (1024.0 * 1024.0);

    QElapsedTimer timer;
    qint64 loadMs = 0;
    qint64 saveMs = 0;
    for (auto _ : state) {
        timer.start();
        RemindStore store(User, QString::number(User));
        benchmark::DoNotOptimize(store.mayRequest());
        loadMs = timer.restart();
        benchmark::DoNotOptimize(
            store.checkAndRecord(QStringLiteral("summer_3"), QStringLiteral("20240116"), 3));
        store.save();
        saveMs = timer.elapsed();
    }
    state.counters["file_MiB"] = fileMegabytes;
    state.counters["load_ms"] = double(loadMs);
    state.counters["save_ms"] = double(saveMs);
    state.counters["peak_rss_MiB"] = peakResidentMegabytes();
}

// Up to the most items a history keeps.
void historySizes(benchmark::internal::Benchmark *run)
{
    run->Arg(1)->Arg(100)->Arg(qint64(HistoryFile::kMaxItems))->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);
}

} // namespace

BENCHMARK(oversizedHistory)->Arg(7500)->Arg(1500000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(tipCycle)->Apply(historySizes);
BENCHMARK(handWrittenFloor)->Apply(historySizes);

BENCHMARK_MAIN();
