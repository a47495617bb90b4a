// SPDX-License-Identifier: Apache-2.0
// The server's own work per module request, without the network: reading the tips query and
// choosing and writing the answer from catalogues of growing size, and reading a statistics report.
#include "serverclock.h"
#include "statsreport.h"
#include "tipcatalogue.h"
#include "tiprequest.h"

#include <QJsonDocument>
#include <QUrlQuery>

#include <benchmark/benchmark.h>

using namespace zotipsd;

namespace {

const QString kQuery = QStringLiteral(
    "tipsTimes=1&newUser=true&templateType=33&channelType=1&sonChannelType=game%20room&isToday=false&zouid=987");

// As in the wrk benchmark: one template type in 50, three priorities, weights 1 to 4.
TipCatalogue catalogueOf(int size)
{
    QList<TipDocument> tips;
    for (int i = 1; i <= size; ++i) {
        const QByteArray json = QStringLiteral(R"({"propertyTag":"bench%1","propertyTagNum":"1","tipsStyle":1,"tipsContent":"Tip %1",)"
                                               R"("linkUrl":"zo://openGame-[%1]","tipsShowTimes":5,"intervals":1,"priority":%2,"weight":%3,)"
                                               R"("audience":{"templateTypes":[%4]}})")
                                    .arg(i).arg(i % 3).arg(1 + i % 4).arg(i % 50).toUtf8();
        tips.append(*TipDocument::fromJson(QJsonDocument::fromJson(json).object(), nullptr));
    }
    return TipCatalogue(std::move(tips));
}

void tipsAnswer(benchmark::State &state)
{
    const TipCatalogue catalogue = catalogueOf(int(state.range(0)));
    const QString today = todayAtUtc8();
    for (auto _ : state) {
        const std::optional<TipRequest> request = TipRequest::fromQuery(QUrlQuery(kQuery));
        const TipDocument *tip = catalogue.choose(*request, today);
        benchmark::DoNotOptimize(tip->answer(today, request->tipsTimes));
    }
}
BENCHMARK(tipsAnswer)->Arg(100)->Arg(1000)->Arg(100000);

void eventReport(benchmark::State &state)
{
    const QByteArray query = QByteArrayLiteral("act=/event&dty=pas&pro=zogame&session_id=0123456789abcdef0123456789abcdef"
                                               "&eid=pop/channel_tips/summer_2/3&gam=default&gse=default&ati=20260101120000");
    for (auto _ : state)
        benchmark::DoNotOptimize(StatsReport::fromQuery(query, 1767225600));
}
BENCHMARK(eventReport);

} // namespace

BENCHMARK_MAIN();
