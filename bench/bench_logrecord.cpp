// SPDX-License-Identifier: Apache-2.0
#include "logrecord.h"
#include "modulefilename.h"

#include "lxbase/lxlogsink.h"

#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <new>

// Every heap allocation of the program is counted, so that a benchmark can report those its loop made.
static std::atomic<std::size_t> s_allocations{0};

// Replaces the global operator for the whole program, libraries included. Over-aligned types go
// through separate operators and are not counted.
void *operator new(std::size_t size)
{
    // Relaxed order is enough, since the count is a plain tally that orders no other memory
    // access.
    s_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be mistaken for exhausted memory, so an empty request
    // asks for one byte.
    if (void *memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}

// Forwards to the scalar form, so an array allocation is counted once.
void *operator new[](std::size_t size)
{
    return operator new(size);
}

// The memory came from malloc above, so each replaced delete must hand it to free.
void operator delete(void *memory) noexcept
{
    std::free(memory);
}

void operator delete(void *memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void *memory) noexcept
{
    std::free(memory);
}

void operator delete[](void *memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace {

// With the component's 26-unit prefix this makes a line of 60 units.
constexpr char kMessage[] = "request channeltip content datas!!";
static_assert(sizeof kMessage - 1 + 26 == 60);

// Reports the growth of the program-wide count over its own lifetime, divided by the iterations:
// 1000 allocations in 500 iterations give 2. Declare it after the setup, whose allocations would
// otherwise count too.
class AllocationCounter
{
public:
    explicit AllocationCounter(benchmark::State &state) : m_state(state), m_start(s_allocations.load()) {}
    ~AllocationCounter()
    {
        m_state.counters["allocs_per_iter"] = benchmark::Counter(
            double(s_allocations.load() - m_start), benchmark::Counter::kAvgIterations);
    }

private:
    benchmark::State &m_state;
    std::size_t m_start;
};

void useLogThreshold(std::uint16_t threshold)
{
    // The sink only keeps the compiler from dropping the text, so no output cost is measured.
    lxbase::setLogSink([](const lxbase::LogLine &line) { benchmark::DoNotOptimize(line.text); });
    lxbase::setLogThreshold(threshold);
}

std::shared_ptr<spdlog::logger> nullLogger(spdlog::level::level_enum level)
{
    auto logger = std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
    logger->set_level(level);
    return logger;
}

void BM_LogRecord(benchmark::State &state, std::uint16_t threshold)
{
    useLogThreshold(threshold);
    AllocationCounter counter(state);
    for (auto _ : state)
        ZDR_LOG("ZgNotifyChannelTipMgr::requestTipDatas") << kMessage;
}
BENCHMARK_CAPTURE(BM_LogRecord, disabled, lxbase::LogWarning);
BENCHMARK_CAPTURE(BM_LogRecord, enabled_60, lxbase::LogDebug);

void BM_Spdlog(benchmark::State &state, spdlog::level::level_enum level)
{
    const auto logger = nullLogger(level);
    AllocationCounter counter(state);
    for (auto _ : state)
        logger->info("name : com.zo.doziredera; {}", kMessage);
}
// At level warn, info() returns before formatting the message.
BENCHMARK_CAPTURE(BM_Spdlog, disabled, spdlog::level::warn);
BENCHMARK_CAPTURE(BM_Spdlog, enabled_60, spdlog::level::info);

} // namespace

int main(int argc, char **argv)
{
    std::setlocale(LC_ALL, "");
    zdr::computeModuleFileName();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // useLogThreshold leaves its sink installed after each benchmark.
    lxbase::setLogSink({});
    return 0;
}
