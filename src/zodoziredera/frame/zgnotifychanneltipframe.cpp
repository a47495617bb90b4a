// SPDX-License-Identifier: Apache-2.0
#include "zgnotifychanneltipframe.h"

#include "hostapi/kuifw/cperflogproxy.h"
#include "hostapi/kuifw/kuiimagewidget.h"
#include "hostapi/kuifw/kuilabelwidget.h"
#include "hostapi/kuifw/kuipushbutton.h"
#include "hostapi/kuifw/metafuncwrapper.h"

#include <algorithm>
#include <memory>

namespace {

constexpr KuiFrameWindow::FrameStyle TipFrameStyle = KuiFrameWindow::FrameLess | KuiFrameWindow::Shadow;

const QString BackgroundName = QStringLiteral("channelTipBackground");
const QString ImageName = QStringLiteral("channelTipImage");
const QString ContentName = QStringLiteral("channelTipContent");
const QString TitleName = QStringLiteral("channelTipTitle");
const QString CloseName = QStringLiteral("channelTipClose");
const QString CloseContainerName = QStringLiteral("channelTipCloseContainer");

const QString CloseNormalImage = QStringLiteral(":/theme/doziredera/channeltip_close_normal.png");
const QString CloseHoverImage = QStringLiteral(":/theme/doziredera/channeltip_close_hover.png");

// Read with fromUtf8, so the compiler must store this literal as UTF-8.
const char DefaultTitle[] = "立即领取";

// The numbers go out through clicked. The manager tells 4 apart as a close and treats the others
// alike, as a click on the tip.
enum ClickCode { BackgroundClick = 0, ImageClick = 1, ContentClick = 2, TitleClick = 3, CloseClick = 4 };

// A function's static, so that it is built during the module's load object and destroyed after it.
std::unique_ptr<KuiDynamicCreateDataNode> &registryNode()
{
    static std::unique_ptr<KuiDynamicCreateDataNode> node;
    return node;
}

} // namespace

ZgNotifyChannelTipFrame::ZgNotifyChannelTipFrame(QWidget *parent) : KuiFrameWindow(parent, TipFrameStyle) {}

ZgNotifyChannelTipFrame::~ZgNotifyChannelTipFrame() = default;

KuiFrameWindow *ZgNotifyChannelTipFrame::dynamicCreateObjectZgNotifyChannelTipFrame(QWidget *parent)
{
    CPerfLogProxy perfLog("ZgNotifyChannelTipFrame::dynamicCreateObjectZgNotifyChannelTipFrame");
    return new ZgNotifyChannelTipFrame(parent);
}

// Following the parent's resize and move keeps the popup in place while the channel window
// changes. The close button and the area around it lead to the same slot.
void ZgNotifyChannelTipFrame::setupAfterLayout()
{
    if (auto *parentFrame = qobject_cast<KuiFrameWindow *>(parentWidget())) {
        connect(parentFrame, &KuiFrameWindow::resized, this, &ZgNotifyChannelTipFrame::on_parentFrame_resize);
        connect(parentFrame, &KuiFrameWindow::posChanged, this, &ZgNotifyChannelTipFrame::on_parentFrame_move);
    }
    if (auto *background = findChild<KuiImageWidget *>(BackgroundName))
        connect(background, &KuiImageWidget::clicked, this, &ZgNotifyChannelTipFrame::on_background_click);
    if (auto *image = findChild<KuiImageWidget *>(ImageName))
        connect(image, &KuiImageWidget::clicked, this, &ZgNotifyChannelTipFrame::on_image_click);
    if (auto *content = findChild<KuiLabelWidget *>(ContentName))
        connect(content, &KuiLabelWidget::clicked, this, &ZgNotifyChannelTipFrame::on_content_click);
    if (auto *title = findChild<KuiLabelWidget *>(TitleName))
        connect(title, &KuiLabelWidget::clicked, this, &ZgNotifyChannelTipFrame::on_title_click);
    if (auto *close = findChild<KuiPushButton *>(CloseName))
        connect(close, &KuiPushButton::clicked, this, &ZgNotifyChannelTipFrame::on_close_click);
    if (auto *closeArea = findChild<KuiImageWidget *>(CloseContainerName)) {
        connect(closeArea, &KuiImageWidget::clicked, this, &ZgNotifyChannelTipFrame::on_close_click);
        connect(closeArea, &KuiImageWidget::entered, this, &ZgNotifyChannelTipFrame::on_close_enter);
        connect(closeArea, &KuiImageWidget::leaved, this, &ZgNotifyChannelTipFrame::on_close_leave);
    }
    setAttribute(Qt::WA_TranslucentBackground, true);
    // Replaces all flags. Qt::Window makes the popup a window of its own although it has a parent,
    // and flags added earlier would be lost.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
}

void ZgNotifyChannelTipFrame::setImagePath(const QString &path)
{
    if (auto *image = findChild<KuiImageWidget *>(ImageName))
        image->setImagePath(path);
}

void ZgNotifyChannelTipFrame::setContentText(const QString &text)
{
    if (auto *content = findChild<KuiLabelWidget *>(ContentName))
        content->setText(text);
}

void ZgNotifyChannelTipFrame::setTitleText(const QString &text)
{
    if (auto *title = findChild<KuiLabelWidget *>(TitleName))
        title->setText(text.isEmpty() ? QString::fromUtf8(DefaultTitle) : text);
}

// Goes to the window itself; the channelTipBackground widget is used here only for its clicks.
void ZgNotifyChannelTipFrame::setBackground(const QString &path)
{
    setBackgroundImage(path);
}

// Without a KuiFrameWindow as parent the popup stays where it is.
void ZgNotifyChannelTipFrame::updatePosition()
{
    const auto *parentFrame = qobject_cast<const KuiFrameWindow *>(parentWidget());
    if (!parentFrame)
        return;
    const QRect parentRect = parentFrame->realFrameGeometry();
    // QRect takes both corners as inside, so the popup is 270 wide and 55 high. A parent whose
    // right edge is 999 and top is 0 gives x 586 to 855 and y 34 to 88.
    QRect rect(QPoint(parentRect.right() - 413, parentRect.top() + 34),
               QPoint(parentRect.right() - 144, parentRect.top() + 88));
    // A maximised window reaches past the screen edges by its frame; keep the popup where it would be
    // seen on a window that does not.
    if (parentFrame->isMaximized())
        rect.translate(std::min(parentRect.left(), 0), std::max(-parentRect.top(), 0) - 2);
    // For a maximised parent at -8, -8 the shift is -8 across and 8 - 2 = 6 down, so y 26 to 80
    // becomes 32 to 86. At 0, 0 it only moves up by 2.
    setRealFrameGeometry(rect);
}

void ZgNotifyChannelTipFrame::on_parentFrame_resize()
{
    updatePosition();
}

void ZgNotifyChannelTipFrame::on_parentFrame_move()
{
    updatePosition();
}

void ZgNotifyChannelTipFrame::on_background_click()
{
    hideAndReport(BackgroundClick);
}

void ZgNotifyChannelTipFrame::on_image_click()
{
    hideAndReport(ImageClick);
}

void ZgNotifyChannelTipFrame::on_content_click()
{
    hideAndReport(ContentClick);
}

void ZgNotifyChannelTipFrame::on_title_click()
{
    hideAndReport(TitleClick);
}

void ZgNotifyChannelTipFrame::on_close_click()
{
    hideAndReport(CloseClick);
}

void ZgNotifyChannelTipFrame::on_close_enter()
{
    setCloseImage(CloseHoverImage);
}

void ZgNotifyChannelTipFrame::on_close_leave()
{
    setCloseImage(CloseNormalImage);
}

// Hides first, so the popup leaves the screen before the receiver starts its work. Nothing touches
// the frame after the signal, since the receiver may close it.
void ZgNotifyChannelTipFrame::hideAndReport(int nWhich)
{
    hide();
    emit clicked(nWhich);
}

// The hover events come from the surrounding area, but the picture changes on the button inside
// it.
void ZgNotifyChannelTipFrame::setCloseImage(const QString &path)
{
    if (auto *close = findChild<KuiPushButton *>(CloseName))
        close->setImagePath(path);
}

namespace zdr {

// The handler table gets a bare pointer while registryNode keeps ownership, so
// unregisterChannelTipFrameClass must run before the module goes.
void registerChannelTipFrameClass()
{
    std::unique_ptr<KuiDynamicCreateDataNode> &node = registryNode();
    node = std::make_unique<KuiDynamicCreateDataNode>();
    node->className = QStringLiteral("ZgNotifyChannelTipFrame");
    node->creator = &ZgNotifyChannelTipFrame::dynamicCreateObjectZgNotifyChannelTipFrame;
    MetaFuncWrapper<KuiFrameWindow>::Handlers().insert(node->className, node.get());
}

void unregisterChannelTipFrameClass()
{
    std::unique_ptr<KuiDynamicCreateDataNode> &node = registryNode();
    KuiDynamicCreateHandlers &handlers = MetaFuncWrapper<KuiFrameWindow>::Handlers();
    // Another module may have replaced the entry since; its node is not ours to drop.
    if (node && handlers.value(node->className) == node.get())
        handlers.remove(node->className);
    // Freed only after the table has let go of it; with no node registered this does nothing.
    node.reset();
}

} // namespace zdr
