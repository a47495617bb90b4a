// SPDX-License-Identifier: Apache-2.0
// One whole tip cycle through the loaded module: join, delay, tips answer parsed, image downloaded,
// decoded and cached, popup built, shown and reported, display time over, leave. A cycle whose
// picture is the most costly one the module takes shows whether its decoding holds the GUI thread. The servers answer
// from a thread of their own; the figure is the GUI thread's CPU time, so waiting for the network is
// not in it. Also the GUI thread's longest stall in a cycle with the blocking file calls it made, and
// the resident memory after 10 and after 10,000 such cycles.
#include "lxbase/lxlogsink.h"
#include "hostapi/kuifw/lxhttpresponse.h"
#include "kuifw/lxhttpsettings.h"
#include "recordingeventdispatcher.h"
#include "testpictures.h"
#include "tipanswers.h"
#include "tiphost.h"
#include "tipservers.h"

#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// The calls that wait for the disk or change a folder entry, counted as the libraries make them, and
// the event loop's polls, which bound its passes: defined here, they stand in front of the C
// library's own, which they call.
namespace {
std::atomic<int> s_syncs{0};
std::atomic<std::int64_t> s_syncNanoseconds{0};
std::atomic<int> s_renames{0};
std::atomic<int> s_links{0};

template <typename Function>
Function nextDefinition(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// A thread's switches off its core: waits for something, and preemptions by other threads.
struct Switches
{
    long waits = 0;
    long preemptions = 0;
    Switches operator-(const Switches &earlier) const
    {
        return {waits - earlier.waits, preemptions - earlier.preemptions};
    }
};

// The GUI thread's longest stretch of work between two looks of its event loop for input: from the
// end of one poll to the start of the next. The join and the timers that the benchmark delivers
// itself fall into such a stretch, as they would in the host's loop. Of that stretch it also keeps
// the thread's CPU time and the time its syncs waited, which tell work from waiting for the disk.
class StallMeter
{
public:
    static void watchThisThread() { s_thread = std::this_thread::get_id(); }

    static void restart()
    {
        s_pollEnd = Clock::now();
        s_pollEndCpu = threadCpu();
        s_pollEndSwitches = threadSwitches();
        s_syncInStretch = {};
        s_longest = {};
        s_longestCpu = {};
        s_longestSync = {};
    }

    static double longestMicroseconds() { return microseconds(s_longest); }
    static double longestCpuMicroseconds() { return microseconds(s_longestCpu); }
    static double longestSyncMicroseconds() { return microseconds(s_longestSync); }
    // How often the thread gave up its core in the longest stretch: waiting for something, or taken
    // off it for another thread of the machine.
    static long longestWaits() { return s_longestSwitches.waits; }
    static long longestPreemptions() { return s_longestSwitches.preemptions; }

    template <typename Poll>
    static int poll(Poll next)
    {
        if (!onWatchedThread())
            return next();
        const Clock::duration stretch = Clock::now() - s_pollEnd;
        if (stretch > s_longest) {
            s_longest = stretch;
            s_longestCpu = threadCpu() - s_pollEndCpu;
            s_longestSync = s_syncInStretch;
            s_longestSwitches = threadSwitches() - s_pollEndSwitches;
        }
        const int result = next();
        s_pollEnd = Clock::now();
        s_pollEndCpu = threadCpu();
        s_pollEndSwitches = threadSwitches();
        s_syncInStretch = {};
        return result;
    }

    static void addSync(std::chrono::nanoseconds waited)
    {
        if (onWatchedThread())
            s_syncInStretch += waited;
    }

private:
    using Clock = std::chrono::steady_clock;

    static bool onWatchedThread() { return std::this_thread::get_id() == s_thread; }

    static Switches threadSwitches()
    {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return {usage.ru_nvcsw, usage.ru_nivcsw};
    }

    static std::chrono::nanoseconds threadCpu()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }

    template <typename Duration>
    static double microseconds(Duration duration)
    {
        return std::chrono::duration<double, std::micro>(duration).count();
    }

    static inline std::thread::id s_thread;
    static inline Clock::time_point s_pollEnd;
    static inline std::chrono::nanoseconds s_pollEndCpu{};
    static inline std::chrono::nanoseconds s_syncInStretch{};
    static inline Clock::duration s_longest{};
    static inline std::chrono::nanoseconds s_longestCpu{};
    static inline std::chrono::nanoseconds s_longestSync{};
    static inline Switches s_pollEndSwitches{};
    static inline Switches s_longestSwitches{};
};

int timedSync(int (*sync)(int), int fd)
{
    const auto start = std::chrono::steady_clock::now();
    const int result = sync(fd);
    const std::chrono::nanoseconds waited = std::chrono::steady_clock::now() - start;
    ++s_syncs;
    s_syncNanoseconds += waited.count();
    StallMeter::addSync(waited);
    return result;
}
} // namespace

extern "C" {

Q_DECL_EXPORT int fsync(int fd)
{
    static const auto next = nextDefinition<int (*)(int)>("fsync");
    return timedSync(next, fd);
}

Q_DECL_EXPORT int fdatasync(int fd)
{
    static const auto next = nextDefinition<int (*)(int)>("fdatasync");
    return timedSync(next, fd);
}

Q_DECL_EXPORT int rename(const char *from, const char *to)
{
    static const auto next = nextDefinition<int (*)(const char *, const char *)>("rename");
    ++s_renames;
    return next(from, to);
}

Q_DECL_EXPORT int renameat(int fromFolder, const char *from, int toFolder, const char *to)
{
    static const auto next = nextDefinition<int (*)(int, const char *, int, const char *)>("renameat");
    ++s_renames;
    return next(fromFolder, from, toFolder, to);
}

Q_DECL_EXPORT int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags)
{
    static const auto next =
        nextDefinition<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
    ++s_renames;
    return next(fromFolder, from, toFolder, to, flags);
}

Q_DECL_EXPORT int poll(pollfd *fds, nfds_t count, int timeout)
{
    static const auto next = nextDefinition<int (*)(pollfd *, nfds_t, int)>("poll");
    return StallMeter::poll([&] { return next(fds, count, timeout); });
}

Q_DECL_EXPORT int ppoll(pollfd *fds, nfds_t count, const timespec *timeout, const sigset_t *mask)
{
    static const auto next = nextDefinition<int (*)(pollfd *, nfds_t, const timespec *, const sigset_t *)>("ppoll");
    return StallMeter::poll([&] { return next(fds, count, timeout, mask); });
}

// A save of a file that is not there yet names its unnamed temporary file by a link instead.
Q_DECL_EXPORT int linkat(int fromFolder, const char *from, int toFolder, const char *to, int flags)
{
    static const auto next = nextDefinition<int (*)(int, const char *, int, const char *, int)>("linkat");
    ++s_links;
    return next(fromFolder, from, toFolder, to, flags);
}

} // extern "C"

namespace {

struct Fixture
{
    TipServers servers;
    std::unique_ptr<TipHost> host;
    QString cacheFile;
};

const QString SmallPicturePath = QStringLiteral("/img/tip.png");
// A 2048 x 2048 progressive JPEG in 32 scans: as many pixels and scans as the module takes.
const QString CostlyPicturePath = QStringLiteral("/img/costly.jpg");

Fixture *g_fixture = nullptr;


double cpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double threadCpuSeconds()
{
    return cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

qint64 residentKilobytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE) / 1024;
}

// The resident pages that are the process's own (heap, stacks, anonymous maps), without the pages
// of the libraries' code and of mapped files, which count once they have been touched.
qint64 privateResidentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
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

int g_cyclesRun = 0;

bool runCycle(Fixture &fixture, CycleCpu &cpu)
{
    ++g_cyclesRun;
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

// The process's first cycle, in which the network layer meets the servers for the first time: its
// longest stall and the GUI thread's CPU time. Only a process's first benchmark has it, so it is run
// alone (--benchmark_filter=firstCycleOfProcess/fonts_read:1), in a new process for each figure.
// With fonts_read, the process has measured a text before, as a host has whose windows are on screen:
// the first text measured in a process reads the system's font database.
void firstCycleOfProcess(benchmark::State &state)
{
    Fixture &fixture = *g_fixture;
    CycleCpu cpu;
    for (auto _ : state) {
        if (g_cyclesRun > 0) {
            state.SkipWithError("not the process's first cycle");
            return;
        }
        if (state.range(0) != 0)
            benchmark::DoNotOptimize(QFontMetrics(QApplication::font()).horizontalAdvance(QStringLiteral("tip")));
        StallMeter::restart();
        if (!runCycle(fixture, cpu)) {
            state.SkipWithError("the cycle did not complete");
            return;
        }
    }
    state.counters["longest_stall_us"] = benchmark::Counter(StallMeter::longestMicroseconds());
    state.counters["longest_stall_cpu_us"] = benchmark::Counter(StallMeter::longestCpuMicroseconds());
    state.counters["cycle_cpu_us"] = benchmark::Counter((cpu.request + cpu.popup + cpu.end) * 1e6);
}
BENCHMARK(firstCycleOfProcess)->ArgName("fonts_read")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMicrosecond);

void wholeTipCycle(benchmark::State &state)
{
    Fixture &fixture = *g_fixture;
    QElapsedTimer wall;
    qint64 wallNs = 0;
    double processCpu = 0;
    CycleCpu cpu;
    for (auto _ : state) {
        QFile::remove(fixture.cacheFile);
        forgetRecords(fixture);
        const double before = cpu.request + cpu.popup + cpu.end;
        const double processBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        wall.start();
        if (!runCycle(fixture, cpu)) {
            state.SkipWithError("the cycle did not complete");
            return;
        }
        wallNs += wall.nsecsElapsed();
        processCpu += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processBefore;
        state.SetIterationTime(cpu.request + cpu.popup + cpu.end - before);
    }
    const double perCycleUs = 1e6 / double(state.iterations());
    state.counters["request_us"] = benchmark::Counter(cpu.request * perCycleUs);
    state.counters["popup_us"] = benchmark::Counter(cpu.popup * perCycleUs);
    state.counters["end_us"] = benchmark::Counter(cpu.end * perCycleUs);
    state.counters["wall_us"] = benchmark::Counter(double(wallNs) / 1e3 / double(state.iterations()));
    // Every thread of the process: the network layer's and the servers' too.
    state.counters["process_cpu_us"] = benchmark::Counter(processCpu * perCycleUs);
}
BENCHMARK(wholeTipCycle)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

// The value that the given share of the values does not exceed, nearest rank.
double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    const auto rank = std::size_t(share * double(values.size() - 1) + 0.5);
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(rank), values.end());
    return values[rank];
}

double median(std::vector<double> values)
{
    return percentile(std::move(values), 0.5);
}

enum class CycleKind { Warm, NewImage, FirstOfUser, WarmCostlyImage, NewCostlyImage };

// The tip names the picture at this path of the servers, which the cycles download when it is not
// cached.
void serveTipPicture(Fixture &fixture, const QString &path)
{
    QVariantMap tip = withTip(sampleTip(), QStringLiteral("picUrl"), fixture.servers.address() + path);
    tip.insert(QStringLiteral("intervals"), 0); // the same tip may come again at once
    fixture.servers.setTipsAnswer(acceptedAnswer(tip));
    fixture.cacheFile = fixture.host->imageCacheFolder() + path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// For one benchmark; the others find the small picture served.
class TipPictureServed
{
public:
    TipPictureServed(Fixture &fixture, const QString &path) : m_fixture(fixture) { serveTipPicture(fixture, path); }
    ~TipPictureServed() { serveTipPicture(m_fixture, SmallPicturePath); }
    TipPictureServed(const TipPictureServed &) = delete;
    TipPictureServed &operator=(const TipPictureServed &) = delete;

private:
    Fixture &m_fixture;
};

// The longest stall of each cycle, and the syncs (with the time they took), renames and links the
// cycle made. Warm: the history file and the picture are there from the cycle before; a new picture
// is downloaded and written; a user's first cycle also makes the history file. The costly picture is
// the small one's stand-in in the cycles named so.
void guiThreadStall(benchmark::State &state, CycleKind kind)
{
    Fixture &fixture = *g_fixture;
    const bool costly = kind == CycleKind::WarmCostlyImage || kind == CycleKind::NewCostlyImage;
    const bool warm = kind == CycleKind::Warm || kind == CycleKind::WarmCostlyImage;
    const TipPictureServed served(fixture, costly ? CostlyPicturePath : SmallPicturePath);
    CycleCpu cpu;
    if (!runCycle(fixture, cpu)) { // the files a warm cycle finds
        state.SkipWithError("the cycle did not complete");
        return;
    }
    std::vector<double> longest;
    std::vector<double> longestCpu;
    std::vector<double> longestSync;
    std::vector<long> longestWaits;
    std::vector<long> longestPreemptions;
    int syncs = 0;
    std::vector<double> syncMicroseconds;
    int renames = 0;
    int links = 0;
    for (auto _ : state) {
        if (!warm)
            QFile::remove(fixture.cacheFile);
        if (kind == CycleKind::FirstOfUser)
            QFile::remove(fixture.host->historyFile());
        forgetRecords(fixture);
        StallMeter::restart();
        const int syncsBefore = s_syncs;
        const std::int64_t syncNanosecondsBefore = s_syncNanoseconds;
        const int renamesBefore = s_renames;
        const int linksBefore = s_links;
        if (!runCycle(fixture, cpu)) {
            state.SkipWithError("the cycle did not complete");
            return;
        }
        syncs += s_syncs - syncsBefore;
        syncMicroseconds.push_back(double(s_syncNanoseconds - syncNanosecondsBefore) / 1e3);
        renames += s_renames - renamesBefore;
        links += s_links - linksBefore;
        longest.push_back(StallMeter::longestMicroseconds());
        longestCpu.push_back(StallMeter::longestCpuMicroseconds());
        longestSync.push_back(StallMeter::longestSyncMicroseconds());
        longestWaits.push_back(StallMeter::longestWaits());
        longestPreemptions.push_back(StallMeter::longestPreemptions());
    }
    const double cycles = double(state.iterations());
    state.counters["longest_stall_us_median"] = benchmark::Counter(median(longest));
    state.counters["longest_stall_cpu_us_median"] = benchmark::Counter(median(longestCpu));
    state.counters["longest_stall_sync_us_median"] = benchmark::Counter(median(longestSync));
    state.counters["longest_stall_us_p99"] = benchmark::Counter(percentile(longest, 0.99));
    // The worst cycle's stall: its work, its syncs, and how often the thread gave up its core in it.
    const auto worst = std::size_t(std::max_element(longest.begin(), longest.end()) - longest.begin());
    state.counters["longest_stall_us_max"] = benchmark::Counter(longest[worst]);
    state.counters["worst_stall_cpu_us"] = benchmark::Counter(longestCpu[worst]);
    state.counters["worst_stall_sync_us"] = benchmark::Counter(longestSync[worst]);
    state.counters["worst_stall_waits"] = benchmark::Counter(double(longestWaits[worst]));
    state.counters["worst_stall_preemptions"] = benchmark::Counter(double(longestPreemptions[worst]));
    state.counters["syncs_per_cycle"] = benchmark::Counter(syncs / cycles);
    state.counters["sync_us_median"] = benchmark::Counter(median(syncMicroseconds));
    state.counters["renames_per_cycle"] = benchmark::Counter(renames / cycles);
    state.counters["links_per_cycle"] = benchmark::Counter(links / cycles);
}
BENCHMARK_CAPTURE(guiThreadStall, warm, CycleKind::Warm)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(guiThreadStall, new_image, CycleKind::NewImage)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(guiThreadStall, first_of_user, CycleKind::FirstOfUser)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(guiThreadStall, warm_costly_image, CycleKind::WarmCostlyImage)->Iterations(20)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(guiThreadStall, new_costly_image, CycleKind::NewCostlyImage)->Iterations(20)->Unit(benchmark::kMicrosecond);

// What the disk alone asks of any save that survives a crash, written by hand beside the history: the
// history's bytes into a new file, a sync, and a rename over the old one. No stall of a cycle that
// saves can be shorter on this disk.
void durableSaveFloor(benchmark::State &state)
{
    Fixture &fixture = *g_fixture;
    CycleCpu cpu;
    if (!runCycle(fixture, cpu)) { // the history file of a warm cycle
        state.SkipWithError("the cycle did not complete");
        return;
    }
    const QByteArray target = QFile::encodeName(fixture.host->historyFile());
    const QByteArray temporary = target + ".floor";
    QFile history(fixture.host->historyFile());
    if (!history.open(QIODevice::ReadOnly)) {
        state.SkipWithError("no history file");
        return;
    }
    const QByteArray bytes = history.readAll();
    history.close();
    std::vector<double> wallMicroseconds;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int descriptor = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool saved = descriptor >= 0 && ::write(descriptor, bytes.constData(), size_t(bytes.size())) == bytes.size()
                           && ::fdatasync(descriptor) == 0;
        if (descriptor >= 0)
            ::close(descriptor);
        if (!saved || ::rename(temporary.constData(), target.constData()) != 0) {
            state.SkipWithError("the hand-written save failed");
            return;
        }
        wallMicroseconds.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        // Saves come a cycle apart, not back to back, and a disk that has just synced syncs faster.
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    state.counters["save_us_median"] = benchmark::Counter(median(wallMicroseconds));
}
BENCHMARK(durableSaveFloor)->Iterations(200)->Unit(benchmark::kMicrosecond);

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
        qint64 privateAfterTen = 0;
        for (int cycle = 1; cycle <= 10000; ++cycle) {
            if (downloadEachTime)
                QFile::remove(fixture.cacheFile);
            forgetRecords(fixture);
            if (!runCycle(fixture, cpu)) {
                state.SkipWithError("a cycle did not complete");
                return;
            }
            if (cycle == 10) {
                afterTen = residentKilobytes();
                privateAfterTen = privateResidentKilobytes();
            }
            // Where it stands on the way shows growth apart from a level the allocator settles at.
            if (cycle == 10 || cycle == 100 || cycle == 1000 || cycle % 2500 == 0) {
                state.counters["rss_kb_after_" + std::to_string(cycle)] = benchmark::Counter(double(residentKilobytes()));
                state.counters["private_kb_after_" + std::to_string(cycle)] = benchmark::Counter(double(privateResidentKilobytes()));
                state.counters["heap_kb_after_" + std::to_string(cycle)] = benchmark::Counter(double(mallinfo2().uordblks / 1024));
            }
        }
        state.counters["growth_kb"] = benchmark::Counter(double(residentKilobytes() - afterTen));
        state.counters["private_growth_kb"] = benchmark::Counter(double(privateResidentKilobytes() - privateAfterTen));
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
    fixture.servers.setImage(SmallPicturePath, tipImage());
    fixture.servers.setImage(CostlyPicturePath, progressiveJpegOfScans(2048, 32));
    fixture.host = std::make_unique<TipHost>();
    if (!fixture.host->start()) {
        qCritical("bench_tipcycle: %s", qPrintable(fixture.host->errorString()));
        return 1;
    }
    // The fixture's records would grow with every cycle.
    LxHttpSettings::setGetWatcher({});
    lxbase::setLogSink([](const lxbase::LogLine &) {});
    serveTipPicture(fixture, SmallPicturePath);
    g_fixture = &fixture;
    StallMeter::watchThisThread();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_fixture = nullptr;
    return 0;
}
