// One tip cycle's work on the remind history: load, ask, record, save, for histories of growing size.
#include "lxutility/lxappdatapath.h"

#include "remindstore.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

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

void tipCycle(benchmark::State &state)
{
    const qint64 items = state.range(0);
    constexpr quint64 user = 42;
    QTemporaryDir business;
    LxUtility::AppDataPath::SetBusinessPath(business.path());
    {
        RemindStore created(user, QString::number(user));
        QFile file(created.path());
        if (!file.open(QIODevice::WriteOnly) || file.write(historyOfSize(items, user)) < 0) {
            state.SkipWithError("cannot write the history file");
            return;
        }
    }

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

} // namespace

BENCHMARK(tipCycle)
    ->Arg(1)
    ->Arg(100)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
