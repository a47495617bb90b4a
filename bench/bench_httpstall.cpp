// SPDX-License-Identifier: Apache-2.0
// The GUI thread's longest stall while the host's HTTP manager takes a compressed bomb that decodes
// past the body bound, beside a small plain answer: a 1 ms timer on the GUI thread measures the gaps
// between its turns from the GET to its answer.

#include "gzipbomb.h"
#include "hostapi/kuifw/lxhttpmanager.h"
#include "rawhttpserver.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

class AnswerWaiter : public QObject
{
    Q_OBJECT

public:
    bool answered = false;

public slots:
    void on_answer(bool) { answered = true; }
};

namespace {

void measureStall(benchmark::State &state, const QByteArray &body, const QByteArray &headers)
{
    RawHttpServer server;
    if (!server.listenOnLoopback()) {
        state.SkipWithError("no loopback server");
        return;
    }
    server.answerWith(body, headers);
    qint64 longestNs = 0;
    for (auto _ : state) {
        AnswerWaiter waiter;
        QElapsedTimer sinceTurn;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] { longestNs = std::max(longestNs, sinceTurn.nsecsElapsed()); sinceTurn.restart(); });
        sinceTurn.start();
        tick.start();
        LxHttpManager::getNocachedResponse(server.address() + QStringLiteral("/bomb"), QStringLiteral("bench"), &waiter,
                                           SLOT(on_answer(bool)));
        while (!waiter.answered)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        longestNs = std::max(longestNs, sinceTurn.nsecsElapsed());
    }
    state.counters["longest_gui_stall_ms"] = double(longestNs) / 1e6;
}

void BM_BrotliBomb(benchmark::State &state)
{
    measureStall(state, brotliOfZeros(qint64(1) << 30), "Content-Encoding: br\r\n");
}
BENCHMARK(BM_BrotliBomb)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_GzipBomb(benchmark::State &state)
{
    measureStall(state, gzipOfZeros(qint64(1) << 30), "Content-Encoding: gzip\r\n");
}
BENCHMARK(BM_GzipBomb)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PlainAnswer(benchmark::State &state)
{
    measureStall(state, QByteArray(4096, 'x'), {});
}
BENCHMARK(BM_PlainAnswer)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "bench_httpstall.moc"
