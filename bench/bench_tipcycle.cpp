// One whole tip cycle through the loaded module: join, delay, tips answer parsed, image downloaded,
// decoded and cached, popup built, shown and reported, display time over, leave. The servers answer
// from a thread of their own; the figure is the GUI thread's CPU time, so waiting for the network is
// not in it. Also the resident memory after 10 and after 10,000 such cycles.
#include "lxbase/lxlogsink.h"
#include "hostapi/kuifw/lxhttpresponse.h"
#include "kuifw/lxhttpsettings.h"
#include "recordingeventdispatcher.h"
#include "tipanswers.h"
#include "tiphost.h"
#include "tipservers.h"

#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <ctime>
#include <malloc.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

struct Fixture
{
    TipServers servers;
    std::unique_ptr<TipHost> host;
    QString cacheFile;
};

Fixture *g_fixture = nullptr;

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

qint64 residentKilobytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE) / 1024;
}

QByteArray tipImage()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(QColor(40, 140, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Sleeps in the event loop until done, without polling on a clock.
template <typename Done>
bool waitUntil(Done done)
{
    const QDeadlineTimer deadline(10000);
    QTimer wakeUp;
    wakeUp.start(100);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

bool httpQuiet()
{
    return qApp->findChildren<LxHttpResponse *>().isEmpty();
}

// GUI-thread CPU seconds of a cycle's three stretches: the join and the delay's end up to the tips
// request; the answers up to the popup on screen; the display time's end up to the last report.
struct CycleCpu
{
    double request = 0;
    double popup = 0;
    double end = 0;
};

bool runCycle(Fixture &fixture, CycleCpu &cpu)
{
    TipHost &host = *fixture.host;
    const double start = threadCpuSeconds();
    host.join();
    if (!host.fireDelay())
        return false;
    const double requested = threadCpuSeconds();
    if (!waitUntil([&host] { return host.shownPopup() != nullptr; }))
        return false;
    const double shown = threadCpuSeconds();
    if (!host.fireTimer(SampleShowMs))
        return false;
    const bool done = waitUntil([&host] { return host.popups().isEmpty() && httpQuiet(); });
    host.leave();
    const double ended = threadCpuSeconds();
    cpu.request += requested - start;
    cpu.popup += shown - requested;
    cpu.end += ended - shown;
    return done;
}

// What the host and the servers keep of each cycle is theirs, not the component's.
void forgetRecords(Fixture &fixture)
{
    fixture.servers.forgetRequests();
    fixture.host->root().recorder().clear();
    fixture.host->root().eventBus().clearQuestions();
}

void wholeTipCycle(benchmark::State &state)
{
    Fixture &fixture = *g_fixture;
    QElapsedTimer wall;
    qint64 wallNs = 0;
    CycleCpu cpu;
    for (auto _ : state) {
        QFile::remove(fixture.cacheFile);
        forgetRecords(fixture);
        const double before = cpu.request + cpu.popup + cpu.end;
        wall.start();
        if (!runCycle(fixture, cpu)) {
            state.SkipWithError("the cycle did not complete");
            return;
        }
        wallNs += wall.nsecsElapsed();
        state.SetIterationTime(cpu.request + cpu.popup + cpu.end - before);
    }
    const double perCycleUs = 1e6 / double(state.iterations());
    state.counters["request_us"] = benchmark::Counter(cpu.request * perCycleUs);
    state.counters["popup_us"] = benchmark::Counter(cpu.popup * perCycleUs);
    state.counters["end_us"] = benchmark::Counter(cpu.end * perCycleUs);
    state.counters["wall_us"] = benchmark::Counter(double(wallNs) / 1e3 / double(state.iterations()));
}
BENCHMARK(wholeTipCycle)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

// A picture downloaded anew each time is a new file to the host's pixmap cache, which holds up to
// its limit; a cached picture is the usual case.
void residentMemoryOverCycles(benchmark::State &state)
{
    Fixture &fixture = *g_fixture;
    const bool downloadEachTime = state.range(0) != 0;
    QFile::remove(fixture.cacheFile);
    CycleCpu cpu;
    for (auto _ : state) {
        qint64 afterTen = 0;
        for (int cycle = 1; cycle <= 10000; ++cycle) {
            if (downloadEachTime)
                QFile::remove(fixture.cacheFile);
            forgetRecords(fixture);
            if (!runCycle(fixture, cpu)) {
                state.SkipWithError("a cycle did not complete");
                return;
            }
            if (cycle == 10)
                afterTen = residentKilobytes();
            // Where it stands on the way shows growth apart from a level the allocator settles at.
            if (cycle == 10 || cycle % 2500 == 0) {
                state.counters["rss_kb_after_" + std::to_string(cycle)] = benchmark::Counter(double(residentKilobytes()));
                state.counters["heap_kb_after_" + std::to_string(cycle)] = benchmark::Counter(double(mallinfo2().uordblks / 1024));
            }
        }
        state.counters["growth_kb"] = benchmark::Counter(double(residentKilobytes() - afterTen));
    }
}
BENCHMARK(residentMemoryOverCycles)->ArgName("download_each_time")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    RecordingEventDispatcher::install();
    QApplication app(argc, argv);

    Fixture fixture;
    if (!fixture.servers.startServing()) {
        qCritical("bench_tipcycle: cannot start the servers");
        return 1;
    }
    fixture.servers.setImage(QStringLiteral("/img/tip.png"), tipImage());
    QVariantMap tip = withTip(sampleTip(), QStringLiteral("picUrl"), fixture.servers.address() + "/img/tip.png");
    tip.insert(QStringLiteral("intervals"), 0); // the same tip may come again at once
    fixture.servers.setTipsAnswer(acceptedAnswer(tip));
    fixture.host = std::make_unique<TipHost>();
    if (!fixture.host->start()) {
        qCritical("bench_tipcycle: %s", qPrintable(fixture.host->errorString()));
        return 1;
    }
    // The fixture's records would grow with every cycle.
    LxHttpSettings::setGetWatcher({});
    lxbase::setLogSink([](const lxbase::LogLine &) {});
    fixture.cacheFile = fixture.host->imageCacheFolder() + QStringLiteral("tip.png");
    g_fixture = &fixture;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_fixture = nullptr;
    return 0;
}
