// SPDX-License-Identifier: Apache-2.0
// The choice of a tip for one request, without the network and without the reading of the query:
// catalogues of 1, 1,000 and 100,000 tips, where every tip is a candidate (no audience) or where a
// request's template type names one tip in 50. The memory the catalogue holds per tip is reported
// as the counter "bytes_per_tip", the prepared answer's bytes among them as "answer_bytes_per_tip"
// (its length and the 32 bytes of its array's header and the allocator's).
#include "serverclock.h"
#include "tipcatalogue.h"
#include "tiprequest.h"

#include <QJsonDocument>
#include <QUrlQuery>

#include <benchmark/benchmark.h>
#include <malloc.h>

using namespace zotipsd;

namespace {

enum class Shape { EveryTipACandidate, OneTemplateTypeIn50 };

QList<TipDocument> tipsOf(int size, Shape shape)
{
    QList<TipDocument> tips;
    tips.reserve(size);
    for (int i = 1; i <= size; ++i) {
        const QString audience = shape == Shape::EveryTipACandidate ? QString() : QStringLiteral(R"(,"audience":{"templateTypes":[%1]})").arg(i % 50);
        const QByteArray json = QStringLiteral(R"({"propertyTag":"bench%1","propertyTagNum":"1","tipsStyle":1,"tipsContent":"Tip number %1",)"
                                               R"("linkUrl":"zo://openGame-[%1]","tipsShowTimes":5,"intervals":1,"priority":%2,"weight":%3%4})")
                                    .arg(i).arg(i % 3).arg(1 + i % 4).arg(audience).toUtf8();
        tips.append(*TipDocument::fromJson(QJsonDocument::fromJson(json).object(), nullptr));
    }
    return tips;
}

size_t heapInUse()
{
    return mallinfo2().uordblks;
}

void choose(benchmark::State &state, Shape shape)
{
    const int size = int(state.range(0));
    const size_t before = heapInUse();
    auto catalogue = std::make_unique<TipCatalogue>(tipsOf(size, shape));
    const double bytesPerTip = double(heapInUse() - before) / size;
    const QString today = todayAtUtc8();
    std::vector<TipRequest> requests;
    for (int user = 0; user < 64; ++user)
        requests.push_back(*TipRequest::fromQuery(QUrlQuery(QStringLiteral(
            "tipsTimes=1&newUser=true&templateType=33&channelType=1&sonChannelType=game%20room&isToday=false&zouid=%1").arg(user * 7919))));
    size_t next = 0;
    for (auto _ : state) {
        const TipRequest &request = requests[next++ % requests.size()];
        const TipDocument *tip = catalogue->choose(request, today);
        benchmark::DoNotOptimize(tip->answer(today, request.tipsTimes));
    }
    state.counters["bytes_per_tip"] = bytesPerTip;
    double answerBytes = 0;
    for (const TipDocument &tip : catalogue->tips())
        answerBytes += tip.answer(today, 1).size() + 32;
    state.counters["answer_bytes_per_tip"] = answerBytes / size;
}

void everyTipACandidate(benchmark::State &state)
{
    choose(state, Shape::EveryTipACandidate);
}
BENCHMARK(everyTipACandidate)->Arg(1)->Arg(1000)->Arg(100000);

void oneTemplateTypeIn50(benchmark::State &state)
{
    choose(state, Shape::OneTemplateTypeIn50);
}
BENCHMARK(oneTemplateTypeIn50)->Arg(50)->Arg(1000)->Arg(100000);

} // namespace

BENCHMARK_MAIN();
