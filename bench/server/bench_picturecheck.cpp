// SPDX-License-Identifier: Apache-2.0
// What a stored picture's check costs: a photograph of the module's largest size, baseline and
// progressive; the most a picture may cost, 32 scans at that size; and the refusal of one with
// 5,000 scans, beside what Qt's decoding of 1,000 scans costs the module's clients.
#include "picturecheck.h"
#include "testimage.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

using namespace zotipsd;

namespace {

// Blocks of colour and noise, so that the coded data is about as large as a photograph's.
QByteArray photograph(bool progressive)
{
    QImage picture(2048, 2048, QImage::Format_RGB32);
    QRandomGenerator random(1);
    QPainter painter(&picture);
    for (int i = 0; i < 3000; ++i)
        painter.fillRect(random.bounded(2048), random.bounded(2048), random.bounded(300), random.bounded(300), QColor::fromRgb(random.generate()));
    painter.end();
    for (int y = 0; y < 2048; ++y) {
        for (int x = 0; x < 2048; x += 7)
            picture.setPixel(x, y, random.generate());
    }
    QBuffer bytes;
    bytes.open(QIODevice::WriteOnly);
    QImageWriter writer(&bytes, "JPEG");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    writer.write(picture);
    return bytes.data();
}

void check(benchmark::State &state, const QByteArray &bytes, bool refused)
{
    for (auto _ : state) {
        const PictureCheck::Result result = PictureCheck::check(bytes);
        if (result.error.isEmpty() == refused)
            state.SkipWithError("the check did not come out as expected");
    }
    state.counters["bytes"] = double(bytes.size());
}

void baselinePhotograph(benchmark::State &state)
{
    check(state, photograph(false), false);
}
BENCHMARK(baselinePhotograph)->Unit(benchmark::kMillisecond);

void progressivePhotograph(benchmark::State &state)
{
    check(state, photograph(true), false);
}
BENCHMARK(progressivePhotograph)->Unit(benchmark::kMillisecond);

void thirtyTwoScans(benchmark::State &state)
{
    check(state, TestImage::progressiveJpeg(QSize(2048, 2048), 32), false);
}
BENCHMARK(thirtyTwoScans)->Unit(benchmark::kMillisecond);

void fiveThousandScansRefused(benchmark::State &state)
{
    check(state, TestImage::progressiveJpeg(QSize(2048, 2048), 5000), true);
}
BENCHMARK(fiveThousandScansRefused)->Unit(benchmark::kMillisecond);

// What the module's clients pay for a picture that is not refused.
void qtDecodesAThousandScans(benchmark::State &state)
{
    QByteArray bytes = TestImage::progressiveJpeg(QSize(2048, 2048), 1000);
    for (auto _ : state) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(QImageReader(&buffer).read());
    }
}
BENCHMARK(qtDecodesAThousandScans)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
