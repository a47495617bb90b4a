// SPDX-License-Identifier: Apache-2.0
#include "zgnotifychanneltipframe.h"

#include "framework/hostuicreator.h"
#include "hostapi/kuifw/kuiimagewidget.h"
#include "hostapi/kuifw/kuilabelwidget.h"
#include "hostapi/kuifw/kuipushbutton.h"
#include "hostapi/kuifw/metafuncwrapper.h"
#include "kuifw/kuiperflog.h"

#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Checks the tip popup ZgNotifyChannelTipFrame as the host's UI creator builds it from the layout
// resource, with a channel window as its parent. The frame class is registered in initTestCase,
// before the first PopupFixture asks the creator for it. Mouse clicks go to the named child
// widgets, and the frame turns them into its clicked signal with a code for the area. Placement is
// derived from the channel window's real frame geometry, first through updatePosition and then
// through the channel's own moves and resizes. The last test compares pixels of the drawn popup.
const QString LayoutPath = QStringLiteral(":/theme/doziredera/layout/zogamechanneltipwidget.xml");
const QString CloseNormal = QStringLiteral(":/theme/doziredera/channeltip_close_normal.png");
const QString CloseHover = QStringLiteral(":/theme/doziredera/channeltip_close_hover.png");
const QString ClosePress = QStringLiteral(":/theme/doziredera/channeltip_close_press.png");
const QString DefaultImage = QStringLiteral(":/theme/doziredera/channeltip_default_image.png");

// The channel window with a popup built through the host's UI creator, as the tip display builds it.
struct PopupFixture
{
    // The parent of the popup and so its owner. The QPointer below turns null when the popup is
    // deleted, which lets a test notice it.
    KuiFrameWindow channel;
    QPointer<ZgNotifyChannelTipFrame> frame;

    // The cast leaves frame null when the creator returns nothing or another class, so tests check
    // frame before they use it.
    explicit PopupFixture(const QString &layoutPath = LayoutPath)
    {
        channel.setRealFrameGeometry(QRect(100, 50, 800, 600));
        frame = qobject_cast<ZgNotifyChannelTipFrame *>(
            HostUiCreator().createFromLayout(layoutPath, QString(), &channel));
    }

    template <class T>
    T *child(const QString &name) const
    {
        // Searches the whole tree below the popup and returns null when the name is missing or
        // belongs to another type.
        return frame->findChild<T *>(name);
    }

    bool showPopup()
    {
        // The position is set before showing, so the popup appears in its place. Waiting for
        // exposure makes sure that mouse input and grabs meet a window that is really on screen.
        frame->updatePosition();
        frame->show();
        return QTest::qWaitForWindowExposed(frame);
    }
};

// The popup's rectangle for a channel window of that geometry.
QRect expectedPopup(const QRect &channel)
{
    // QRect::right() is left + width - 1. For a channel at 100,50 of 800x600 it is 899, so the
    // popup starts at 899 - 413 = 486 and 50 + 34 = 84. This holds for a channel window that is
    // not maximised.
    return QRect(channel.right() - 413, channel.top() + 34, 270, 55);
}

bool isNear(const QColor &seen, const QColor &wanted)
{
    // Leaves room for small differences in text rendering, while the pixel itself must be fully
    // opaque.
    const int tolerance = 8;
    return seen.alpha() == 255 && std::abs(seen.red() - wanted.red()) <= tolerance
           && std::abs(seen.green() - wanted.green()) <= tolerance
           && std::abs(seen.blue() - wanted.blue()) <= tolerance;
}

// What a receiver of clicked sees at the moment the signal arrives.
struct Click
{
    int code;
    bool frameVisible;
};

} // namespace

Q_DECLARE_METATYPE(QRect)

class tst_ChannelTipFrame : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void creatorBuildsTheFrameInAPerfLogScope();
    void layoutGivesTheSixNamedChildren();
    void setupLeavesExactlyAFramelessTranslucentWindow();
    void clickOnEachAreaHidesThenReportsItsCode_data();
    void clickOnEachAreaHidesThenReportsItsCode();
    void closeAreaHoverSwapsTheCloseImage();
    void settersFillTheChildren();
    void layoutWithoutTitleStillReportsTheOtherClicks();
    void placementAgainstTheChannelWindow_data();
    void placementAgainstTheChannelWindow();
    void followsTheChannelWindow_data();
    void followsTheChannelWindow();
    void screenshotOfAStyle1Tip();
};

void tst_ChannelTipFrame::initTestCase()
{
    // Enters the class in the table of creators, where it is looked up by name when a layout is
    // built.
    zdr::registerChannelTipFrameClass();
}

void tst_ChannelTipFrame::cleanupTestCase()
{
    zdr::unregisterChannelTipFrameClass();
    QVERIFY(!MetaFuncWrapper<KuiFrameWindow>::Handlers().contains(QStringLiteral("ZgNotifyChannelTipFrame")));
}

void tst_ChannelTipFrame::creatorBuildsTheFrameInAPerfLogScope()
{
    const KuiDynamicCreateDataNode *node =
        MetaFuncWrapper<KuiFrameWindow>::Handlers().value(QStringLiteral("ZgNotifyChannelTipFrame"));
    QVERIFY(node && node->creator);
    QCOMPARE(node->className, QStringLiteral("ZgNotifyChannelTipFrame"));

    QStringList perfLog;
    // The sink refers to the local list, so it is replaced by an empty one right after the call,
    // before the list goes out of scope.
    kuifw::setPerfLogSink([&perfLog](const kuifw::PerfLogEntry &entry) {
        // The size is passed along, so the name need not end with a zero.
        perfLog.append(QString::fromUtf8(entry.name.data(), qsizetype(entry.name.size())));
    });
    KuiFrameWindow parent;
    KuiFrameWindow *frame = node->creator(&parent);
    kuifw::setPerfLogSink({});

    QVERIFY(qobject_cast<ZgNotifyChannelTipFrame *>(frame));
    QCOMPARE(frame->parentWidget(), &parent);
    QCOMPARE(int(frame->frameStyle()), 5);
    QCOMPARE(perfLog, QStringList{QStringLiteral("ZgNotifyChannelTipFrame::dynamicCreateObjectZgNotifyChannelTipFrame")});
    QCOMPARE(frame->metaObject()->className(), "ZgNotifyChannelTipFrame");
    QCOMPARE(frame->metaObject()->superClass(), &KuiFrameWindow::staticMetaObject);

    // Its signal and slots are part of the class as the host knows it, in this order.
    const QMetaObject &meta = ZgNotifyChannelTipFrame::staticMetaObject;
    // Starting at methodOffset leaves out what the base classes bring. Adding, removing or
    // reordering a signal or slot makes the comparison below fail.
    QList<QByteArray> methods;
    for (int index = meta.methodOffset(); index < meta.methodCount(); ++index)
        methods.append(meta.method(index).methodSignature());
    QCOMPARE(methods, (QList<QByteArray>{"clicked(int)", "on_parentFrame_resize()", "on_parentFrame_move()",
                                         "on_background_click()", "on_image_click()", "on_content_click()",
                                         "on_title_click()", "on_close_click()", "on_close_enter()",
                                         "on_close_leave()"}));
    QCOMPARE(meta.method(meta.methodOffset()).methodType(), QMetaMethod::Signal);
    QCOMPARE(meta.method(meta.methodOffset() + 1).access(), QMetaMethod::Protected);
}

void tst_ChannelTipFrame::layoutGivesTheSixNamedChildren()
{
    PopupFixture popup;
    QVERIFY(popup.frame);
    QCOMPARE(popup.frame->parentWidget(), &popup.channel);
    const QList<std::pair<QString, const char *>> children = {
        {QStringLiteral("channelTipBackground"), "KuiImageWidget"},
        {QStringLiteral("channelTipImage"), "KuiImageWidget"},
        {QStringLiteral("channelTipContent"), "KuiLabelWidget"},
        {QStringLiteral("channelTipTitle"), "KuiLabelWidget"},
        {QStringLiteral("channelTipClose"), "KuiPushButton"},
        {QStringLiteral("channelTipCloseContainer"), "KuiImageWidget"},
    };
    for (const auto &[name, className] : children) {
        // Searching for QObject finds a child whatever its class, so a name used twice shows up as
        // a second hit. The class name is compared exactly, and a subclass would not pass.
        const QList<QObject *> found = popup.frame->findChildren<QObject *>(name);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first()->metaObject()->className(), className);
    }
    QCOMPARE(popup.frame->size(), QSize(270, 55));
}

void tst_ChannelTipFrame::setupLeavesExactlyAFramelessTranslucentWindow()
{
    PopupFixture popup;
    QVERIFY(popup.frame);
    // The whole flag set is compared, so an additional hint fails as well.
    QCOMPARE(popup.frame->windowFlags(), Qt::Window | Qt::FramelessWindowHint);
    QVERIFY(popup.frame->testAttribute(Qt::WA_TranslucentBackground));

    // Whatever flags a frame had before, setup replaces them.
    ZgNotifyChannelTipFrame frame(&popup.channel);
    frame.setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint);
    // This frame was constructed directly and not by the creator, so the setup step has to be
    // called by hand.
    frame.setupAfterLayout();
    QCOMPARE(frame.windowFlags(), Qt::Window | Qt::FramelessWindowHint);
}

void tst_ChannelTipFrame::clickOnEachAreaHidesThenReportsItsCode_data()
{
    QTest::addColumn<QString>("area");
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<int>("code");

    // A null position clicks the middle of the area.
    QTest::newRow("background") << QStringLiteral("channelTipBackground") << QPoint(100, 35) << 0;
    QTest::newRow("image") << QStringLiteral("channelTipImage") << QPoint() << 1;
    QTest::newRow("content line") << QStringLiteral("channelTipContent") << QPoint() << 2;
    QTest::newRow("title line") << QStringLiteral("channelTipTitle") << QPoint() << 3;
    QTest::newRow("close button") << QStringLiteral("channelTipClose") << QPoint() << 4;
    QTest::newRow("close area beside the button") << QStringLiteral("channelTipCloseContainer") << QPoint(3, 17) << 4;
}

void tst_ChannelTipFrame::clickOnEachAreaHidesThenReportsItsCode()
{
    QFETCH(QString, area);
    QFETCH(QPoint, position);
    QFETCH(int, code);

    PopupFixture popup;
    QVERIFY(popup.frame);
    QVERIFY(popup.showPopup());
    QList<Click> clicks;
    ZgNotifyChannelTipFrame *frame = popup.frame;
    // The connection is direct, as both objects live in one thread, so visibility is read while
    // the signal is being emitted and not afterwards.
    connect(frame, &ZgNotifyChannelTipFrame::clicked, this,
            [&clicks, frame](int nWhich) { clicks.append({nWhich, frame->isVisible()}); });

    QWidget *target = popup.child<QWidget>(area);
    QVERIFY(target);
    QTest::mouseClick(target, Qt::LeftButton, {}, position);

    QCOMPARE(clicks.size(), 1);
    QCOMPARE(clicks.first().code, code);
    // The popup hides before it reports, so a receiver that reacts at once no longer finds it on
    // screen.
    QVERIFY(!clicks.first().frameVisible);
    // A click hides the popup but does not delete it.
    QVERIFY(popup.frame);
}

void tst_ChannelTipFrame::closeAreaHoverSwapsTheCloseImage()
{
    PopupFixture popup;
    QVERIFY(popup.frame);
    QVERIFY(popup.showPopup());
    auto *close = popup.child<KuiPushButton>(QStringLiteral("channelTipClose"));
    auto *closeArea = popup.child<KuiImageWidget>(QStringLiteral("channelTipCloseContainer"));
    QVERIFY(close && closeArea);
    // The button starts with one image for each of three states, joined by '|'. Hovering over the
    // surrounding area replaces them with the hover image alone, and leaving sets the normal image
    // alone, not the joined text.
    QCOMPARE(close->imagePath(), CloseNormal + '|' + CloseHover + '|' + ClosePress);

    const QPoint outside(100, 40);
    // The pointer starts outside, so that the next move really enters the close area. The enter
    // and leave events arrive through the event loop, which is why the image is polled for.
    QTest::mouseMove(popup.frame, outside);
    // 3,17 lies in the container but beside the button, so the change comes from the container's
    // hover and not from the button's own.
    QTest::mouseMove(popup.frame, closeArea->mapTo(popup.frame, QPoint(3, 17)));
    QTRY_COMPARE(close->imagePath(), CloseHover);
    QTest::mouseMove(popup.frame, outside);
    QTRY_COMPARE(close->imagePath(), CloseNormal);
}

void tst_ChannelTipFrame::settersFillTheChildren()
{
    PopupFixture popup;
    QVERIFY(popup.frame);
    auto *title = popup.child<KuiLabelWidget>(QStringLiteral("channelTipTitle"));
    auto *content = popup.child<KuiLabelWidget>(QStringLiteral("channelTipContent"));
    auto *image = popup.child<KuiImageWidget>(QStringLiteral("channelTipImage"));
    auto *background = popup.child<KuiImageWidget>(QStringLiteral("channelTipBackground"));
    QVERIFY(title && content && image && background);
    QCOMPARE(title->textColor(), QColor(38, 133, 227));

    popup.frame->setTitleText(QString());
    // An empty title, be it null or "", falls back to this built-in text. The content line has no
    // such fallback and simply becomes empty.
    QCOMPARE(title->text(), QString::fromUtf8("立即领取"));
    popup.frame->setTitleText(QStringLiteral("Join"));
    QCOMPARE(title->text(), QStringLiteral("Join"));
    popup.frame->setTitleText(QStringLiteral(""));
    QCOMPARE(title->text(), QString::fromUtf8("立即领取"));

    popup.frame->setContentText(QStringLiteral("Weekend bonus"));
    QCOMPARE(content->text(), QStringLiteral("Weekend bonus"));
    popup.frame->setContentText(QString());
    QCOMPARE(content->text(), QString());

    popup.frame->setImagePath(DefaultImage);
    QCOMPARE(image->imagePath(), DefaultImage);
    popup.frame->setBackground(DefaultImage);
    QCOMPARE(popup.frame->backgroundImage(), DefaultImage);
    // setBackground changes the frame's own background image; the child named channelTipBackground
    // stays without one.
    QCOMPARE(background->imagePath(), QString());
}

void tst_ChannelTipFrame::layoutWithoutTitleStillReportsTheOtherClicks()
{
    QFile original(LayoutPath);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = original.readAll().split('\n');
    // remove_if moves the lines to keep to the front and returns where the rest begins; the erase
    // below cuts that rest off.
    const auto titleLines = std::remove_if(lines.begin(), lines.end(),
                                           [](const QByteArray &line) { return line.contains("channelTipTitle"); });
    // The title must take up exactly one line of the layout. Otherwise the cut could leave XML
    // that is not well formed, or remove other elements too.
    QCOMPARE(std::distance(titleLines, lines.end()), 1);
    lines.erase(titleLines, lines.end());
    QTemporaryDir folder;
    QFile changed(folder.filePath(QStringLiteral("notitle.xml")));
    QVERIFY(changed.open(QIODevice::WriteOnly));
    changed.write(lines.join('\n'));
    // Closing writes out the buffered text before the creator reads the file.
    changed.close();

    PopupFixture popup(changed.fileName());
    QVERIFY(popup.frame);
    QVERIFY(!popup.child<QObject>(QStringLiteral("channelTipTitle")));
    // Both title calls, with a text and with the fallback, must do nothing when the label does not
    // exist.
    popup.frame->setTitleText(QStringLiteral("ignored"));
    popup.frame->setTitleText(QString());
    QVERIFY(popup.showPopup());
    QList<int> codes;
    connect(popup.frame, &ZgNotifyChannelTipFrame::clicked, this, [&codes](int nWhich) { codes.append(nWhich); });

    // The first click hides the popup and nothing shows it again. QTest hands the later clicks
    // straight to the child widgets, and each is still reported.
    QTest::mouseClick(popup.child<QWidget>(QStringLiteral("channelTipImage")), Qt::LeftButton);
    // Where the title was, the background answers.
    QTest::mouseClick(popup.child<QWidget>(QStringLiteral("channelTipBackground")), Qt::LeftButton, {}, QPoint(220, 34));
    QTest::mouseClick(popup.child<QWidget>(QStringLiteral("channelTipClose")), Qt::LeftButton);
    QCOMPARE(codes, (QList<int>{1, 0, 4}));
}

void tst_ChannelTipFrame::placementAgainstTheChannelWindow_data()
{
    QTest::addColumn<QRect>("channel");
    QTest::addColumn<bool>("maximised");
    QTest::addColumn<QRect>("popup");

    QTest::newRow("plain") << QRect(100, 50, 800, 600) << false << QRect(486, 84, 270, 55);
    // 200 pixels more in width move the popup 200 to the right: 1099 - 413 = 686.
    QTest::newRow("plain, 1000 wide") << QRect(100, 50, 1000, 600) << false << QRect(686, 84, 270, 55);
    // Maximised, the popup sits 32 below the top instead of 34. A negative edge is the part
    // hanging over the screen: the top counts as 0, giving 32, and the 8 pixels also come off the
    // right edge, so 791 - 8 - 413 = 370.
    QTest::newRow("maximised, negative edges") << QRect(-8, -8, 800, 600) << true << QRect(370, 32, 270, 55);
    QTest::newRow("maximised at 0,0") << QRect(0, 0, 800, 600) << true << QRect(799 - 413, 32, 270, 55);
    // Edges that are not negative get no correction: 5 + 800 - 1 = 804 on the right, and 10 + 32 =
    // 42 for the top.
    QTest::newRow("maximised at 5,10") << QRect(5, 10, 800, 600) << true << QRect(804 - 413, 42, 270, 55);
}

void tst_ChannelTipFrame::placementAgainstTheChannelWindow()
{
    QFETCH(QRect, channel);
    QFETCH(bool, maximised);
    QFETCH(QRect, popup);

    PopupFixture fixture;
    QVERIFY(fixture.frame);
    if (maximised)
        fixture.channel.setWindowState(Qt::WindowMaximized);
    fixture.channel.setRealFrameGeometry(channel);
    // Moving a maximised window may drop the state until the platform reports it back.
    QTRY_COMPARE(fixture.channel.isMaximized(), maximised);
    // Confirms that the window system kept the requested rectangle, since the expected popup is
    // worked out from it.
    QCOMPARE(fixture.channel.realFrameGeometry(), channel);

    fixture.frame->updatePosition();
    QCOMPARE(fixture.frame->realFrameGeometry(), popup);
}

void tst_ChannelTipFrame::followsTheChannelWindow_data()
{
    QTest::addColumn<bool>("popupShown");
    QTest::addColumn<QRect>("channelAfter");

    QTest::newRow("moved, popup shown") << true << QRect(200, 80, 800, 600);
    // A change of size alone must move the popup too, because it is placed from the right edge:
    // 1099 - 413 = 686.
    QTest::newRow("resized, popup hidden") << false << QRect(100, 50, 1000, 640);
}

void tst_ChannelTipFrame::followsTheChannelWindow()
{
    QFETCH(bool, popupShown);
    QFETCH(QRect, channelAfter);

    PopupFixture popup;
    QVERIFY(popup.frame);
    // Qt holds back move and resize events of a hidden widget until it is shown, so the popup
    // could not follow an unshown channel window.
    popup.channel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&popup.channel));
    popup.frame->updatePosition();
    if (popupShown)
        QVERIFY(popup.showPopup());
    QCOMPARE(popup.frame->realFrameGeometry(), expectedPopup(popup.channel.realFrameGeometry()));

    popup.channel.setRealFrameGeometry(channelAfter);
    // First the channel has to arrive, then the popup. The test does not call updatePosition here,
    // so the popup must react to the channel by itself.
    QTRY_COMPARE(popup.channel.realFrameGeometry(), channelAfter);
    QTRY_COMPARE(popup.frame->realFrameGeometry(), expectedPopup(channelAfter));
    // Following the channel must not bring a hidden popup onto the screen.
    QCOMPARE(popup.frame->isVisible(), popupShown);
}

void tst_ChannelTipFrame::screenshotOfAStyle1Tip()
{
    PopupFixture popup;
    QVERIFY(popup.frame);
    popup.frame->setImagePath(DefaultImage);
    popup.frame->setContentText(QStringLiteral("Weekend bonus for this channel"));
    popup.frame->setTitleText(QString());
    QVERIFY(popup.showPopup());
    // A fixed format with plain alpha makes the colour and transparency comparisons independent of
    // the format grab delivers.
    const QImage shot = popup.frame->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(shot.size(), QSize(270, 55));
    // When the variable is set the picture is also saved for viewing; the checks below run either
    // way.
    const QString saveFolder = qEnvironmentVariable("ZODOZIREDERA_SCREENSHOT_DIR");
    if (!saveFolder.isEmpty())
        shot.save(saveFolder + QStringLiteral("/channeltip_style1.png"));

    const QColor rim(168, 192, 203);
    // The rim is met at the top, the left and the bottom edge, and must have exactly this colour.
    QCOMPARE(shot.pixelColor(135, 6), rim);
    QCOMPARE(shot.pixelColor(2, 30), rim);
    QCOMPARE(shot.pixelColor(135, 52), rim);
    // The two upper corners, and a point above the rim at y = 2, must be fully transparent, which
    // takes a translucent window.
    for (const QPoint outside : {QPoint(0, 0), QPoint(269, 0), QPoint(135, 2)})
        QCOMPARE(shot.pixelColor(outside).alpha(), 0);

    // The title line holds the title colour, up to what antialiasing leaves of a stroke that does not
    // cover a whole pixel; the image shows the gift box as it is.
    bool titleColourSeen = false;
    // Scans x from 204 to 251 and y from 33 to 48, and both loops end at the first pixel that
    // matches.
    for (int y = 33; y < 49 && !titleColourSeen; ++y) {
        for (int x = 204; x < 252 && !titleColourSeen; ++x)
            titleColourSeen = isNear(shot.pixelColor(x, y), QColor(38, 133, 227));
    }
    QVERIFY(titleColourSeen);
    const QImage giftBox(DefaultImage);
    // The image begins at 10,14 in the popup, so its pixel 16,20 appears at 26,34. The equality is
    // exact: scaling or tinting that changed this pixel would fail.
    QCOMPARE(shot.pixelColor(3 + 7 + 16, 7 + 7 + 20), giftBox.pixelColor(16, 20));
}

QTEST_MAIN(tst_ChannelTipFrame)
#include "tst_channeltipframe.moc"
