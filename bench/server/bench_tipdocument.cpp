// SPDX-License-Identifier: Apache-2.0
// Reading and checking the stored tip documents, what the console's list and the tips route's
// catalogue do after a change made elsewhere: 1,000 documents as the store hands them over (each
// written back by the admin API, with texts, a picUrl and a linkUrl, an audience, a priority and a
// weight), checked one by one and their answers prepared. Also with the parsing of the stored
// text, for the share the checking has of the whole read.
#include "tipdocument.h"

#include <QJsonDocument>

#include <benchmark/benchmark.h>

using namespace zotipsd;

namespace {

constexpr int kTips = 1000;

// The documents' texts as the store keeps them: written back by the admin API, the id apart.
QList<QByteArray> storedTexts()
{
    QList<QByteArray> texts;
    texts.reserve(kTips);
    for (int i = 1; i <= kTips; ++i) {
        const QByteArray json = QStringLiteral(
            R"({"propertyTag":"bench%1","propertyTagNum":"1","tipsStyle":1,"tipsTitle":"Tip %1","tipsContent":"Tip number %1 of the bench: a line of text to read",)"
            R"("picUrl":"https://tips.example.com/images/%1.png","linkUrl":"zo://openGame-[%1]","tipsShowTimes":5,"intervals":1,)"
            R"("audience":{"templateTypes":[%2,%3],"channelTypes":[1],"sonChannelTypes":["game room"],"users":"new"},"priority":%4,"weight":%5})")
                                    .arg(i).arg(i % 50).arg(50 + i % 7).arg(i % 3).arg(1 + i % 4).toUtf8();
        const QJsonObject document = TipDocument::fromJson(QJsonDocument::fromJson(json).object(), nullptr)->toJson();
        texts.append(QJsonDocument(document).toJson(QJsonDocument::Compact));
    }
    return texts;
}

// As the store hands a stored document over: parsed, with its id.
QJsonObject storedDocument(const QByteArray &text, int id)
{
    QJsonObject document = QJsonDocument::fromJson(text).object();
    document.insert(QStringLiteral("id"), id);
    return document;
}

void checkStoredDocuments(benchmark::State &state)
{
    QList<QJsonObject> documents;
    for (const QByteArray &text : storedTexts())
        documents.append(storedDocument(text, int(documents.size()) + 1));
    for (auto _ : state) {
        for (const QJsonObject &document : documents)
            benchmark::DoNotOptimize(TipDocument::fromJson(document, nullptr));
    }
    state.SetItemsProcessed(state.iterations() * documents.size());
}
BENCHMARK(checkStoredDocuments)->Unit(benchmark::kMillisecond);

void parseAndCheckStoredDocuments(benchmark::State &state)
{
    const QList<QByteArray> texts = storedTexts();
    for (auto _ : state) {
        int id = 0;
        for (const QByteArray &text : texts)
            benchmark::DoNotOptimize(TipDocument::fromJson(storedDocument(text, ++id), nullptr));
    }
    state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(parseAndCheckStoredDocuments)->Unit(benchmark::kMillisecond);

// What flagging every tip past the bounds of its size costs the console's list.
void sizeOfStoredDocuments(benchmark::State &state)
{
    QList<TipDocument> tips;
    int id = 0;
    for (const QByteArray &text : storedTexts())
        tips.append(*TipDocument::fromJson(storedDocument(text, ++id), nullptr));
    for (auto _ : state) {
        for (const TipDocument &tip : tips)
            benchmark::DoNotOptimize(tip.sizeError());
    }
    state.SetItemsProcessed(state.iterations() * tips.size());
}
BENCHMARK(sizeOfStoredDocuments)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
