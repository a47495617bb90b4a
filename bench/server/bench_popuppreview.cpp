// SPDX-License-Identifier: Apache-2.0
// The popup preview's cost per tip: reading the module's layout and images once, drawing one popup,
// and drawing it as PNG bytes, for a Latin and a CJK tip with a picture and for a style 2 tip.
#include "picturecheck.h"
#include "popuppreview.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>

#include <benchmark/benchmark.h>

using namespace zotipsd;

namespace {

QByteArray pngOf(QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(QColor(40, 120, 200));
    QBuffer bytes;
    bytes.open(QIODevice::WriteOnly);
    image.save(&bytes, "PNG");
    return bytes.data();
}

PreviewTip tipOf(int kind)
{
    PreviewTip tip;
    tip.style = kind == 2 ? 2 : 1;
    tip.content = kind == 1 ? QStringLiteral("欢迎来到游戏房间，好友们都在这里等你一起玩")
                            : QStringLiteral("Tonight the whole guild meets in room seven for the big raid");
    tip.picUrl = QStringLiteral("http://127.0.0.1:8480/img/room-0123456789abcdef.png");
    tip.picture = PictureCheck::check(pngOf(kind == 2 ? QSize(90, 40) : QSize(32, 32))).picture;
    return tip;
}

void previewSetUp(benchmark::State &state)
{
    for (auto _ : state) {
        const PopupPreview preview;
        benchmark::DoNotOptimize(preview.error());
    }
}
BENCHMARK(previewSetUp)->Unit(benchmark::kMicrosecond);

// Argument: 0 a Latin style 1 tip, 1 a CJK one, 2 a style 2 tip.
void previewRender(benchmark::State &state)
{
    const PopupPreview preview;
    const PreviewTip tip = tipOf(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(preview.render(tip));
}
BENCHMARK(previewRender)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void previewPng(benchmark::State &state)
{
    const PopupPreview preview;
    const PreviewTip tip = tipOf(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(preview.png(tip));
}
BENCHMARK(previewPng)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
