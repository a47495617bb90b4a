// SPDX-License-Identifier: Apache-2.0
// The channel tip popup built from its layout through the host's UI creator, filled and shown, against
// the floor: a plain widget of the same size with an image and two labels built in code and shown; and
// the popup with contents up to millions of characters. Each of the first two is also built and filled
// only, which tells the building from the showing and painting.
#include "framework/hostuicreator.h"
#include "zgnotifychanneltipframe.h"

#include <QApplication>
#include <QLabel>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

const QString LayoutPath = QStringLiteral(":/theme/doziredera/layout/zogamechanneltipwidget.xml");
const QString DefaultImage = QStringLiteral(":/theme/doziredera/channeltip_default_image.png");
const QString Content = QStringLiteral("Weekend bonus for this channel");
const QString Title = QStringLiteral("Join now");

// Builds and fills one popup and, when asked, shows it and lets it paint; false when the layout built none.
bool buildPopup(KuiFrameWindow &channel, const QString &content, bool show)
{
    std::unique_ptr<QObject> created(HostUiCreator().createFromLayout(LayoutPath, QString(), &channel));
    auto *frame = qobject_cast<ZgNotifyChannelTipFrame *>(created.get());
    if (!frame)
        return false;
    frame->setWindowFlags(frame->windowFlags() | Qt::Tool | Qt::WindowStaysOnTopHint);
    frame->setImagePath(DefaultImage);
    frame->setContentText(content);
    frame->setTitleText(Title);
    frame->updatePosition();
    if (show) {
        frame->show();
        QApplication::processEvents();
    }
    return true;
}

void popupFromLayout(benchmark::State &state, bool show)
{
    KuiFrameWindow channel;
    channel.setRealFrameGeometry(QRect(100, 50, 800, 600));
    for (auto _ : state) {
        if (!buildPopup(channel, Content, show)) {
            state.SkipWithError("the layout built no popup");
            return;
        }
    }
}
BENCHMARK_CAPTURE(popupFromLayout, shown, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(popupFromLayout, built, false)->Unit(benchmark::kMicrosecond);

// The same popup with a content of this many characters, as a server may send: the label's work
// must not grow with the text.
void popupWithLongContent(benchmark::State &state)
{
    KuiFrameWindow channel;
    channel.setRealFrameGeometry(QRect(100, 50, 800, 600));
    const QString content(qsizetype(state.range(0)), QLatin1Char('w'));
    for (auto _ : state) {
        if (!buildPopup(channel, content, true)) {
            state.SkipWithError("the layout built no popup");
            return;
        }
    }
}
BENCHMARK(popupWithLongContent)->Arg(30)->Arg(64 * 1024)->Arg(4 * 1024 * 1024)->Unit(benchmark::kMillisecond);

void plainWidgetFloor(benchmark::State &state, bool show)
{
    QWidget channel;
    for (auto _ : state) {
        auto popup = std::make_unique<QWidget>(&channel, Qt::Window | Qt::FramelessWindowHint | Qt::Tool);
        popup->setAttribute(Qt::WA_TranslucentBackground);
        popup->setFixedSize(270, 55);
        auto *image = new QLabel(popup.get());
        image->setGeometry(10, 14, 32, 32);
        image->setPixmap(QPixmap(DefaultImage));
        auto *content = new QLabel(Content, popup.get());
        content->setGeometry(51, 14, 190, 16);
        auto *title = new QLabel(Title, popup.get());
        title->setGeometry(204, 33, 48, 16);
        popup->move(586, 84);
        if (show) {
            popup->show();
            QApplication::processEvents();
        }
    }
}
BENCHMARK_CAPTURE(plainWidgetFloor, shown, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(plainWidgetFloor, built, false)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The offscreen platform says for every stay-on-top window that it cannot raise it.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    zdr::registerChannelTipFrameClass();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    zdr::unregisterChannelTipFrameClass();
    return 0;
}
