// SPDX-License-Identifier: Apache-2.0
#include "x11desktop.h"

#include "framework/loopbackhttpserver.h"

#include <QDateTime>
#include <QDir>
#include <QHttpServer>
#include <QJsonDocument>
#include <QTest>

#include <memory>

namespace {

constexpr int kPopupMs = 40000;
constexpr int kOutcomeMs = 10000;

// Where each area of the popup is, from the layout: the body starts 3 px in and 7 px down.
struct Area
{
    const char *name;
    QPoint point;
    bool opensLink;
};

const Area kAreas[] = {
    {"background", {100, 45}, true},
    {"image", {3 + 7 + 16, 7 + 7 + 16}, true},
    {"content", {3 + 48 + 95, 7 + 7 + 8}, true},
    {"title", {3 + 201 + 24, 7 + 26 + 8}, true},
    {"close", {3 + 242 + 8 + 6, 7 + 2 + 1 + 6}, false},
    {"close-area", {3 + 242 + 2, 7 + 2 + 16}, false},
};

const QColor kRim(168, 192, 203);

// A tip shown for a minute: every popup is still up when its turn to be looked at and clicked comes.
QByteArray tipAnswer()
{
    const QJsonObject tip{
        {"propertyTag", "x11"},
        {"propertyTagNum", "1"},
        {"validTagDate", QDateTime::currentDateTimeUtc().addSecs(8 * 3600).toString(QStringLiteral("yyyyMMdd"))},
        {"tipsTimes", 1},
        {"tipsStyle", 1},
        {"picUrl", ""},
        {"tipsContent", "A game room is open here"},
        {"tipsTitle", ""},
        {"linkUrl", "zo://openGame-[7&from=x11]"},
        {"tipsShowTimes", 60},
        {"intervals", 1},
    };
    return QJsonDocument(QJsonObject{{"status", 200}, {"message", "ok"}, {"data", tip}}).toJson(QJsonDocument::Compact);
}

bool near(QRgb pixel, const QColor &colour, int tolerance)
{
    return qAbs(qRed(pixel) - colour.red()) <= tolerance && qAbs(qGreen(pixel) - colour.green()) <= tolerance
           && qAbs(qBlue(pixel) - colour.blue()) <= tolerance;
}

QString colourText(QRgb pixel)
{
    return QStringLiteral("%1,%2,%3").arg(qRed(pixel)).arg(qGreen(pixel)).arg(qBlue(pixel));
}

} // namespace

// The real zohost on a real X server with a window manager, with and without a compositing
// manager, seen and clicked from outside Qt. Every desktop runs side by side through the
// component's 10 s wait; each is clicked once, on its own area. The test is the tips and the
// statistics server.
class tst_X11Popup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void popupIsAManagedToolWindow_data();
    void popupIsAManagedToolWindow();
    void screenShowsThePanelAndWhatIsBehindItsCorners_data();
    void screenShowsThePanelAndWhatIsBehindItsCorners();
    void clickThroughTheServerReachesTheArea_data();
    void clickThroughTheServerReachesTheArea();
    void hostsEndCleanly_data();
    void hostsEndCleanly();

private:
    void addDesktopRows();

    struct Run
    {
        QString name;
        const Area *area;
        std::unique_ptr<X11Desktop> desktop;
    };
    std::vector<Run> m_runs;
    QHttpServer m_servers;
};

void tst_X11Popup::initTestCase()
{
    m_servers.route(QStringLiteral("/tipsConf/getTipsInfo.do"), [] { return tipAnswer(); });
    m_servers.route(QStringLiteral("/data.do"), [] { return QByteArray(); });
    const quint16 port = listenOnLoopback(m_servers);
    QVERIFY(port != 0);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

    for (const bool composited : {false, true}) {
        for (const Area &area : kAreas) {
            const QString name = QStringLiteral("%1, click %2").arg(composited ? "composited" : "plain", area.name);
            m_runs.push_back({name, &area, std::make_unique<X11Desktop>(composited)});
        }
    }
    for (Run &run : m_runs) {
        if (!run.desktop->start()) {
            if (!run.desktop->serverStarted())
                QSKIP(qPrintable(run.desktop->problem()));
            QFAIL(qPrintable(run.desktop->problem()));
        }
    }
    // The hosts start together, once every desktop is up.
    for (Run &run : m_runs)
        QVERIFY2(run.desktop->startHost(base, base + QStringLiteral("/data.do")), qPrintable(run.desktop->problem()));
    for (Run &run : m_runs) {
        QTRY_VERIFY2_WITH_TIMEOUT(run.desktop->events("frame_shown").size() == 1 && run.desktop->popupWindow(),
                                  qPrintable(run.name + ": no popup came"), kPopupMs);
    }
}

void tst_X11Popup::cleanupTestCase()
{
    m_runs.clear();
}

void tst_X11Popup::addDesktopRows()
{
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < m_runs.size(); ++i)
        QTest::newRow(qPrintable(m_runs[i].name)) << int(i);
}

void tst_X11Popup::popupIsAManagedToolWindow_data()
{
    addDesktopRows();
}

void tst_X11Popup::popupIsAManagedToolWindow()
{
    QFETCH(int, index);
    X11Desktop &desktop = *m_runs[index].desktop;
    XConnection &x = desktop.x();
    const xcb_window_t popup = desktop.popupWindow();

    // Managed: the window manager put it in its normal state.
    QCOMPARE(x.property(popup, "WM_STATE").value(0), 1u);
    QCOMPARE(x.property(popup, "_NET_WM_WINDOW_TYPE").value(0), x.atom("_NET_WM_WINDOW_TYPE_UTILITY"));
    QVERIFY(x.property(popup, "_NET_WM_STATE").contains(x.atom("_NET_WM_STATE_ABOVE")));
    // Frameless: asked for no decoration (flags bit 1, decorations 0), and given none.
    const QList<quint32> motif = x.property(popup, "_MOTIF_WM_HINTS");
    QVERIFY(motif.size() >= 3 && (motif[0] & 2) && motif[2] == 0);
    QCOMPARE(x.property(popup, "_NET_FRAME_EXTENTS"), (QList<quint32>{0, 0, 0, 0}));

    // 413 px left of the channel window's right edge and 34 px below its top, frame included.
    const QRect channel = desktop.frameOnRoot(desktop.channelWindow());
    const QRect place = x.geometryOnRoot(popup);
    QCOMPARE(place, QRect(channel.right() - 413, channel.top() + 34, 270, 55));
    const QJsonObject shown = desktop.events("frame_shown").first();
    QCOMPARE(QPoint(shown.value("x").toInt(), shown.value("y").toInt()), place.topLeft());
}

void tst_X11Popup::screenShowsThePanelAndWhatIsBehindItsCorners_data()
{
    addDesktopRows();
}

void tst_X11Popup::screenShowsThePanelAndWhatIsBehindItsCorners()
{
    QFETCH(int, index);
    X11Desktop &desktop = *m_runs[index].desktop;
    const QRect place = desktop.x().geometryOnRoot(desktop.popupWindow());
    // A margin of the channel window around the popup shows what lies behind it.
    const int margin = 10;
    const QImage screen = desktop.x().grab(place.adjusted(-margin, -margin, margin, margin));
    QVERIFY(!screen.isNull());
    const QString file = QDir::current().filePath(QStringLiteral("x11popup-%1.png").arg(index));
    screen.save(file);

    const QRgb behind = screen.pixel(margin / 2, margin + place.height() / 2);
    QVERIFY2(qGray(behind) > 128, qPrintable(QStringLiteral("the channel window is %1 (%2)").arg(colourText(behind), file)));
    const QRect popup(margin, margin, place.width(), place.height());
    for (const QPoint &corner : {popup.topLeft(), popup.topRight(), popup.bottomLeft(), popup.bottomRight()}) {
        const QRgb pixel = screen.pixel(corner);
        QVERIFY2(near(pixel, QColor(behind), 8),
                 qPrintable(QStringLiteral("corner %1,%2 is %3, behind is %4 (%5)")
                                .arg(corner.x() - margin).arg(corner.y() - margin)
                                .arg(colourText(pixel), colourText(behind), file)));
    }
    // The faint shadow beside the rim is blended with what lies behind under a compositing manager,
    // and cut away without one.
    const QRgb shadow = screen.pixel(popup.left() + 1, popup.center().y());
    const QString shadowText = QStringLiteral("the shadow is %1, behind is %2 (%3)").arg(colourText(shadow), colourText(behind), file);
    if (desktop.composited())
        QVERIFY2(qGray(shadow) < qGray(behind) - 4 && qGray(shadow) > 64, qPrintable(shadowText));
    else
        QVERIFY2(near(shadow, QColor(behind), 8), qPrintable(shadowText));
    // The rim shows on both sides of the panel's middle row.
    int rimPixels = 0;
    for (int column = popup.left(); column <= popup.right(); ++column)
        rimPixels += near(screen.pixel(column, popup.center().y()), kRim, 12) ? 1 : 0;
    QVERIFY2(rimPixels >= 2, qPrintable(QStringLiteral("no rim in the middle row (%1)").arg(file)));
}

void tst_X11Popup::clickThroughTheServerReachesTheArea_data()
{
    addDesktopRows();
}

void tst_X11Popup::clickThroughTheServerReachesTheArea()
{
    QFETCH(int, index);
    const Area &area = *m_runs[index].area;
    X11Desktop &desktop = *m_runs[index].desktop;
    const QRect place = desktop.x().geometryOnRoot(desktop.popupWindow());
    desktop.x().click(place.topLeft() + area.point);

    const QString report = QStringLiteral("&eid=%1/channel_tips/x11_1/1&").arg(area.opensLink ? "click" : "close");
    const auto reported = [&desktop, &report] {
        for (const QJsonObject &get : desktop.events(QStringLiteral("http_get"))) {
            if (get.value("url").toString().contains(report))
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(reported(), kOutcomeMs);
    QCOMPARE(desktop.events("frame_closed").size(), 1);
    const QList<QJsonObject> tickets = desktop.events("ticket");
    QCOMPARE(tickets.size(), area.opensLink ? 1 : 0);
    if (area.opensLink) {
        QCOMPARE(tickets.first().value("action").toString(), QStringLiteral("openGame"));
        QCOMPARE(tickets.first().value("argument").toString(), QStringLiteral("7&from=x11"));
    }
}

void tst_X11Popup::hostsEndCleanly_data()
{
    addDesktopRows();
}

// Two seconds after the popup closed; nothing on stderr, not even a warning of Qt's.
void tst_X11Popup::hostsEndCleanly()
{
    QFETCH(int, index);
    X11Desktop &desktop = *m_runs[index].desktop;
    QTRY_VERIFY_WITH_TIMEOUT(desktop.hostFinished(), kOutcomeMs);
    const QByteArray errors = desktop.hostErrors();
    QVERIFY2(errors.isEmpty(), errors.constData());
    QCOMPARE(desktop.hostExitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_X11Popup)
#include "tst_x11popup.moc"
