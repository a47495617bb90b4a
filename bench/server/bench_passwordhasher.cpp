// SPDX-License-Identifier: Apache-2.0
// What a sign-in's password costs the server: one Argon2id hash under the server's parameters
// (64 MiB, 3 passes), and the sign-ins the hashing threads get through when more arrive than they
// take at once. Also the test suites' cheap parameters, for the share the parameters have.
#include "passwordhasher.h"

#include <QSemaphore>

#include <benchmark/benchmark.h>

using namespace zotipsd;

namespace {

const QByteArray kPassword = "a password of twenty";

PasswordHasher::Parameters parametersOf(const benchmark::State &state)
{
    return state.range(0) == 0 ? PasswordHasher::Parameters{} : PasswordHasher::Parameters{1, 1024 * 1024};
}

void BM_Verify(benchmark::State &state)
{
    const PasswordHasher hasher(parametersOf(state));
    const QByteArray hash = hasher.hash(kPassword);
    for (auto _ : state)
        benchmark::DoNotOptimize(hasher.verify(hash, kPassword));
    state.SetLabel(hash.left(hash.indexOf('$', 16)).toStdString());
}
BENCHMARK(BM_Verify)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Sign-ins queued as the server queues them, PasswordHasher::kAtOnce at once; per sign-in.
void BM_SignInsQueued(benchmark::State &state)
{
    PasswordHasher hasher;
    const QByteArray hash = hasher.hash(kPassword);
    constexpr int kSignIns = 8;
    for (auto _ : state) {
        QSemaphore done;
        for (int i = 0; i < kSignIns; ++i)
            hasher.later([&] {
                benchmark::DoNotOptimize(hasher.verify(hash, kPassword));
                done.release();
            });
        done.acquire(kSignIns);
    }
    state.SetItemsProcessed(state.iterations() * kSignIns);
}
BENCHMARK(BM_SignInsQueued)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
