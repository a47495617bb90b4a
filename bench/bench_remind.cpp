// One tip cycle's work on the remind history: load, ask, record, save, for histories of growing size,
// and for histories far above the bounds a history is kept within.
#include "lxutility/lxappdatapath.h"

#include "remindstore.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

namespace {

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

constexpr quint64 user = 42;

// The business folder pointed at business, holding a history of items items.
bool prepareHistory(benchmark::State &state, const QTemporaryDir &business, qint64 items)
{
    LxUtility::AppDataPath::SetBusinessPath(business.path());
    if (writeHistory(RemindStore(user, QString::number(user)).path(), items, user))
        return true;
    state.SkipWithError("cannot write the history file");
    return false;
}

void tipCycle(benchmark::State &state)
{
    const qint64 items = state.range(0);
    QTemporaryDir business;
    if (!prepareHistory(state, business, items))
        return;

    for (auto _ : state) {
        RemindStore store(user, QString::number(user));
        benchmark::DoNotOptimize(store.mayRequest());
        benchmark::DoNotOptimize(
            store.checkAndRecord(QStringLiteral("summer_3"), QStringLiteral("20240116"), 3));
        store.save();
    }
    state.SetComplexityN(items);
    state.counters["per_item"] = benchmark::Counter(
        double(items), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    LxUtility::AppDataPath::SetBusinessPath({});
}

// A history far beyond what the component writes: the GUI thread's time to load it and to save it,
// and the process's peak resident memory. Run alone (--benchmark_filter=oversizedHistory), since
// the peak is the whole process's.
void oversizedHistory(benchmark::State &state)
{
    QTemporaryDir business;
    if (!prepareHistory(state, business, state.range(0)))
        return;
    ::sync(); // the writing above is not the store's to wait for
    const double fileMegabytes =
        double(QFileInfo(business.path() + QStringLiteral("/doziredera/42.xml")).size()) / (1024.0 * 1024.0);

    QElapsedTimer timer;
    qint64 loadMs = 0;
    qint64 saveMs = 0;
    for (auto _ : state) {
        timer.start();
        RemindStore store(user, QString::number(user));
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
    LxUtility::AppDataPath::SetBusinessPath({});
}

} // namespace

BENCHMARK(oversizedHistory)->Arg(7500)->Arg(1500000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Up to the most items a history keeps.
BENCHMARK(tipCycle)
    ->Arg(1)
    ->Arg(100)
    ->Arg(qint64(RemindStore::kMaxItems))
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
