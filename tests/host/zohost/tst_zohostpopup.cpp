// SPDX-License-Identifier: Apache-2.0
#include "zohostpopup.h"
#include "zohostpopupwatcher.h"

#include "framework/hostmoduleloader.h"
#include "framework/hostuicreator.h"

#include "hostapi/kuifw/kuiframewindow.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Tests the helpers that find, click, picture and watch the popup, against a real popup built from
// the module's own layout. The module has to be loaded before a popup can be built, so that
// happens once at the start, and it is unloaded after the last test. Before each test function or
// data row, init() makes a new channel window with a shown popup, and cleanup() takes them away
// again, so a test may hide, close or delete parts of them.
const QString kLayout = QStringLiteral(":/theme/doziredera/layout/zogamechanneltipwidget.xml");

// Maps the area names that clickPointOf() takes to the object names of their widgets, so that a
// test can check a point against the widgets' real geometry.
const QMap<QString, QString> kAreaObjects{
    {"background", "channelTipBackground"}, {"image", "channelTipImage"}, {"content", "channelTipContent"},
    {"title", "channelTipTitle"},           {"close", "channelTipClose"}, {"close-area", "channelTipCloseContainer"},
};

} // namespace

// A channel window and the component's popup built in it by the host's UI creator from the module's
// own layout, as the component has it built.
class tst_ZohostPopup : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test recognises these four by name: the TestCase pair runs once around the whole class,
    // the other pair around each test function and data row.
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void clickReachesTheArea_data();
    void clickReachesTheArea();
    void noPointWithoutTheArea();
    void pictureShowsPopupOverWindow();
    void watcherTellsShowAndClose();

private:
    KuiFrameWindow *buildPopup();

    // Declared before the channel window and so destroyed after it: the popup's class comes from
    // this module.
    HostModuleLoader m_module;
    std::unique_ptr<KuiFrameWindow> m_channel;
    // Not owned; cleanup() clears it so that it does not dangle after the channel window is gone.
    KuiFrameWindow *m_popup = nullptr;
};

void tst_ZohostPopup::initTestCase()
{
    // Loading the module registers its popup class and layout with the host's UI framework.
    QVERIFY2(m_module.load(QStringLiteral(ZODOZIREDERA_MODULE_PATH)), qPrintable(m_module.errorString()));
}

void tst_ZohostPopup::init()
{
    m_channel = std::make_unique<KuiFrameWindow>(nullptr, KuiFrameWindow::Resizable);
    m_channel->show();
    m_channel->setRealFrameGeometry(QRect(100, 50, 800, 500));
    QVERIFY(QTest::qWaitForWindowExposed(m_channel.get()));
    m_popup = buildPopup();
    QVERIFY(m_popup);
    // The channel's right edge is 100 + 800 - 1 = 899, so the popup's left edge is 899 - 413 =
    // 486. Its top, 84, is 34 below the channel's top at 50. pictureShowsPopupOverWindow() relies
    // on these numbers.
    m_popup->setRealFrameGeometry(QRect(m_channel->realFrameGeometry().right() - 413, 84, 270, 55));
    m_popup->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_popup));
}

void tst_ZohostPopup::cleanup()
{
    m_channel.reset();
    m_popup = nullptr;
}

void tst_ZohostPopup::cleanupTestCase()
{
    // By now cleanup() has run for the last test, so no window of the fixture still uses the
    // module's class.
    QVERIFY(m_module.unload());
}

KuiFrameWindow *tst_ZohostPopup::buildPopup()
{
    // The cast gives null when the creator returns nothing or another type, so callers check the
    // result. The popup comes back built but not yet shown.
    return qobject_cast<KuiFrameWindow *>(HostUiCreator().createFromLayout(kLayout, QString(), m_channel.get()));
}

void tst_ZohostPopup::clickReachesTheArea_data()
{
    QTest::addColumn<QString>("area");
    QTest::addColumn<int>("code");

    QTest::newRow("background, under the texts") << "background" << 0;
    QTest::newRow("image") << "image" << 1;
    QTest::newRow("content") << "content" << 2;
    QTest::newRow("title") << "title" << 3;
    QTest::newRow("close button") << "close" << 4;
    // The button and the area around it report the same code, 4, so the code alone cannot tell
    // them apart; the geometry checks in the test do.
    QTest::newRow("close area around the button") << "close-area" << 4;
}

void tst_ZohostPopup::clickReachesTheArea()
{
    QFETCH(QString, area);
    QFETCH(int, code);

    // The popup is known here as a KuiFrameWindow, so the signal is named as a string and looked
    // up in the object's actual class at run time.
    QSignalSpy clicks(m_popup, SIGNAL(clicked(int)));
    const std::optional<QPoint> point = zohost::clickPointOf(*m_popup, area);
    QVERIFY(point);
    zohost::clickAt(*m_popup, *point);
    QCOMPARE(clicks.size(), 1);
    QCOMPARE(clicks.first().first().toInt(), code);
    // The click hides the popup but must leave the object alive, as the checks below still measure
    // its widgets.
    QVERIFY(!m_popup->isVisible());

    // The point is the area's own: inside it and outside every other area drawn over it.
    const QWidget *target = m_popup->findChild<QWidget *>(kAreaObjects.value(area));
    QVERIFY(target->rect().contains(target->mapFrom(m_popup, *point)));
    for (const QString &objectName : kAreaObjects) {
        const QWidget *other = m_popup->findChild<QWidget *>(objectName);
        // A widget that encloses the target contains the point as well, so ancestors are left out.
        // Others must not contain it: for close-area the point has to lie beside the button.
        if (other == target || other->isAncestorOf(target))
            continue;
        QVERIFY2(!other->rect().contains(other->mapFrom(m_popup, *point)), qPrintable(objectName));
    }
}

void tst_ZohostPopup::noPointWithoutTheArea()
{
    // Three ways for an area to be missing: its widget is deleted, hidden, or the name is unknown.
    // The content area still gives a point, which shows that the lookup itself works on this
    // popup.
    delete m_popup->findChild<QWidget *>(QStringLiteral("channelTipTitle"));
    m_popup->findChild<QWidget *>(QStringLiteral("channelTipImage"))->hide();
    QCOMPARE(zohost::clickPointOf(*m_popup, QStringLiteral("title")), std::nullopt);
    QCOMPARE(zohost::clickPointOf(*m_popup, QStringLiteral("image")), std::nullopt);
    QCOMPARE(zohost::clickPointOf(*m_popup, QStringLiteral("everywhere")), std::nullopt);
    QVERIFY(zohost::clickPointOf(*m_popup, QStringLiteral("content")));
}

void tst_ZohostPopup::pictureShowsPopupOverWindow()
{
    const QImage picture = zohost::pictureWithPopups(*m_channel).toImage();
    const QImage window = m_channel->grab().toImage();
    const QImage popup = m_popup->grab().toImage();
    QCOMPARE(picture.size(), window.size());

    const QPoint offset = m_popup->mapToGlobal(QPoint(0, 0)) - m_channel->mapToGlobal(QPoint(0, 0));
    // From the numbers in init(): 486 - 100 - 2 = 384 across and 84 - 50 - 2 = 32 down.
    QCOMPARE(offset, QPoint(800 - 1 - 413 - 2, 34 - 2)); // less the 2 px frame, which the picture leaves out
    const QPoint body = m_popup->rect().center();
    QCOMPARE(popup.pixelColor(body).alpha(), 255);
    QCOMPARE(picture.pixelColor(offset + body), popup.pixelColor(body));

    // Above the popup's body its window is translucent: the channel window shows through, not black.
    const QPoint clear(1, 1);
    QCOMPARE(popup.pixelColor(clear).alpha(), 0);
    QCOMPARE(picture.pixelColor(offset + clear), window.pixelColor(offset + clear));
    // This point is left of the popup and below it, so the channel window must appear there
    // unchanged.
    QCOMPARE(picture.pixelColor(5, 200), window.pixelColor(5, 200));
}

void tst_ZohostPopup::watcherTellsShowAndClose()
{
    // The fixture's popup was shown before the watcher existed, so the test builds a second one to
    // see the whole course from show to close.
    ZohostPopupWatcher watcher(*m_channel);
    QSignalSpy shown(&watcher, &ZohostPopupWatcher::popupShown);
    QSignalSpy closed(&watcher, &ZohostPopupWatcher::popupClosed);

    // Neither a child that is no KuiFrameWindow nor a KuiFrameWindow without the channel as parent
    // may be reported, and building a popup without showing it is no event either.
    auto *plainChild = new QWidget(m_channel.get());
    plainChild->show();
    KuiFrameWindow unrelated;
    unrelated.show();
    unrelated.close();
    KuiFrameWindow *popup = buildPopup();
    QVERIFY(popup);
    QVERIFY(shown.isEmpty());

    popup->show();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().first().value<KuiFrameWindow *>(), popup);
    QVERIFY(closed.isEmpty());
    // Hiding does not count as closing. The close that follows must still be reported, although
    // the popup is already invisible by then.
    popup->hide();
    QVERIFY(closed.isEmpty());
    popup->close();
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed.first().first().value<KuiFrameWindow *>(), popup);
}

QTEST_MAIN(tst_ZohostPopup)
#include "tst_zohostpopup.moc"
