// SPDX-License-Identifier: Apache-2.0
#include "tipanswers.h"
#include "tipcycletestmain.h"
#include "tipcycletest.h"

#include "hostapi/kuifw/kuiimagewidget.h"
#include "hostapi/kuifw/kuilabelwidget.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

// Serves a tip, lets the module run its cycle and checks each trace of the showing: the popup's
// images and texts, its place, the display timer, the saved history, the statistics event and the
// host's data report. The answer is set before the join, because the request for it follows the
// join's delay. joinAndShow() covers the whole way to the popup; tests that expect no popup, or
// change the host midway, call join() and fireDelay() themselves and then wait. HostPart is made a
// metatype so that it can be a column of test data.
Q_DECLARE_METATYPE(HostPart)

namespace {

const QString DefaultImage = QStringLiteral(":/theme/doziredera/channeltip_default_image.png");
const QString LayoutBackground = QStringLiteral(":/theme/doziredera/channeltip_bk_image.png");
const QString RequestLine = QStringLiteral("ZgNotifyChannelTipMgr::requestTipDatas: request channeltip content datas");

// The popup must contain a widget of this name and type. findChild() returns null otherwise, and
// the result is used at once, here as in textOf().
QString imageOf(KuiFrameWindow *popup)
{
    return popup->findChild<KuiImageWidget *>(QStringLiteral("channelTipImage"))->imagePath();
}

QString textOf(KuiFrameWindow *popup, const char *label)
{
    return popup->findChild<KuiLabelWidget *>(QLatin1String(label))->text();
}

} // namespace

// The popup of an allowed tip as the loaded module shows it in the host's channel window.
class TestTipDisplay : public TipCycleTest
{
    Q_OBJECT

private slots:
    void contentsByStyle_data();
    void contentsByStyle();
    void styleOneWithoutContentShowsNothing();
    void showingIsPlacedSavedAndReported();
    void channelValuesGoneAfterShowing_data();
    void channelValuesGoneAfterShowing();
    void nothingShownWithoutWindowOrCreator_data();
    void nothingShownWithoutWindowOrCreator();
};

// Only style 1 fills the image and the two labels, and it puts a built-in text in place of an
// empty title. Style 2 leaves them empty and uses the image as the background instead, and style 3
// keeps the layout's own background.
void TestTipDisplay::contentsByStyle_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("shown"); // image, content, title, background

    const QString content = sampleTip().value("tipsContent").toString();
    QTest::newRow("style 1") << 1 << "Join now" << QStringList{DefaultImage, content, "Join now", LayoutBackground};
    QTest::newRow("style 1, no title") << 1 << "" << QStringList{DefaultImage, content, "立即领取", LayoutBackground};
    QTest::newRow("style 2: background only") << 2 << "Join now" << QStringList{"", "", "", DefaultImage};
    QTest::newRow("style 3: the layout alone") << 3 << "Join now" << QStringList{"", "", "", LayoutBackground};
}

void TestTipDisplay::contentsByStyle()
{
    QFETCH(int, style);
    QFETCH(QString, title);
    QFETCH(QStringList, shown);

    QVariantMap tip = withTip(sampleTip(), "tipsStyle", style);
    tip.insert(QStringLiteral("tipsTitle"), title);
    m_servers.setTipsAnswer(acceptedAnswer(tip));
    QVERIFY(m_host->joinAndShow());

    KuiFrameWindow *popup = m_host->shownPopup();
    QCOMPARE((QStringList{imageOf(popup), textOf(popup, "channelTipContent"), textOf(popup, "channelTipTitle"),
                          popup->backgroundImage()}),
             shown);
    QCOMPARE(m_host->tipTimers(), QList<qint64>{SampleShowMs});
    QTRY_COMPARE(m_servers.statsEvents(), QStringList{"pop/channel_tips/summer_2/3"});
}

void TestTipDisplay::styleOneWithoutContentShowsNothing()
{
    m_servers.setTipsAnswer(acceptedAnswer(withTip(sampleTip(), "tipsContent", QString())));
    m_host->join();
    QVERIFY(m_host->fireDelay());
    // There is no popup to wait for, so the test waits for the HTTP traffic to end. Without this
    // the checks for absence could pass merely because the answer had not been handled yet.
    QVERIFY(m_host->waitForHttpQuiet());

    QVERIFY(m_host->popups().isEmpty());
    QVERIFY(m_host->tipTimers().isEmpty());
    QCOMPARE(m_servers.statsEvents(), QStringList());
    QVERIFY(m_host->historyItem().isEmpty());
    QVERIFY(m_host->root().recorder().dataReports().isEmpty());
}

void TestTipDisplay::showingIsPlacedSavedAndReported()
{
    m_servers.setTipsAnswer(acceptedAnswer());
    QVERIFY(m_host->joinAndShow());

    KuiFrameWindow *popup = m_host->shownPopup();
    QCOMPARE(popup->parentWidget(), &m_host->channelWindow());
    QCOMPARE(popup->realFrameGeometry(), QRect(686, 84, 270, 55));
    // Masking with these flags and comparing with them again demands every bit listed, but lets
    // the popup's window carry others.
    const Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint;
    QCOMPARE(popup->windowFlags() & flags, flags);
    QCOMPARE(m_host->tipTimers(), QList<qint64>{SampleShowMs});

    const QMap<QString, QString> item = m_host->historyItem();
    QCOMPARE(item.value("propertyTag"), QStringLiteral("summer_2"));
    QCOMPARE(item.value("validTagDate"), QStringLiteral("20000101"));
    QCOMPARE(item.value("remindCount"), QStringLiteral("1"));
    QCOMPARE(item.value("interval"), QStringLiteral("1"));
    // The month is that of the date at UTC+8, not of the local or UTC date. At 17:00 UTC on 31 May
    // it is already 01:00 on 1 June there, so 6 is expected.
    QCOMPARE(item.value("month").toInt(), QDateTime::currentDateTimeUtc().addSecs(8 * 3600).date().month());
    // The saved time is in seconds since the epoch. Up to a minute of difference is accepted,
    // since the clock moves on between saving and checking.
    QVERIFY(qAbs(item.value("lastTickCount").toLongLong() - QDateTime::currentSecsSinceEpoch()) < 60);

    QTRY_COMPARE(m_servers.statsEvents(), QStringList{"pop/channel_tips/summer_2/3"});
    // The event must carry the id of the latest session report. The wait above comes first because
    // last() needs a list that is not empty.
    QCOMPARE(m_servers.statsRequests().last().queryItemValue("session_id"), m_servers.sessionValues("session_id").last());

    const QList<HostDataReport> &reports = m_host->root().recorder().dataReports();
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports[0].protocol, QByteArray("pcsdkprotocol"));
    QCOMPARE(reports[0].flag, 0);
    QCOMPARE(reports[0].length, int(reports[0].data.size()));
    QStringList keys;
    QStringList values;
    // The pairs are split before the values are decoded, so an encoded & or = inside the moreinfo
    // value cannot be taken for a separator. The keys are collected in a list, which makes their
    // order part of the check.
    for (const QByteArray &pair : reports[0].data.split('&')) {
        keys.append(QString::fromLatin1(pair.left(pair.indexOf('='))));
        values.append(QUrl::fromPercentEncoding(pair.mid(pair.indexOf('=') + 1)));
    }
    QCOMPARE(keys, (QStringList{"statis_obj", "moreinfo", "region", "prodid", "type", "value", "eventid"}));
    // mid(2) skips statis_obj and moreinfo, which are checked on their own below.
    QCOMPARE(values.mid(2), (QStringList{"1", "revo", "judge", "1", "40003386"}));
    QCOMPARE(values[0], QStringLiteral("1"));
    // moreinfo is parsed as JSON, so the order of its members does not matter. Going through a
    // variant to text accepts an id written as the number 33 as well as the text "33".
    const QJsonObject moreinfo = QJsonDocument::fromJson(values[1].toUtf8()).object();
    QCOMPARE(moreinfo.value("temp_id").toVariant().toString(), QStringLiteral("33"));
    QCOMPARE(moreinfo.value("ssid").toVariant().toString(), QStringLiteral("1002"));
    QCOMPARE(moreinfo.value("sid").toVariant().toString(), QStringLiteral("1001"));
}

// The host's channel values go away between the request and the showing: the popup stays and is
// reported to the statistics server, only the data report is lost.
void TestTipDisplay::channelValuesGoneAfterShowing_data()
{
    QTest::addColumn<bool>("withdrawInformation");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("no channel information") << true << "ZgNotifyChannelTipMgr::showTipWidget: NULL == spChannelInfo";
    QTest::newRow("moved to a sub-channel without row") << false
                                                        << "ZgNotifyChannelTipMgr::showTipWidget: NULL == spCurSubChannelRow";
}

void TestTipDisplay::channelValuesGoneAfterShowing()
{
    QFETCH(bool, withdrawInformation);
    QFETCH(QString, logLine);

    m_servers.setTipsAnswer(acceptedAnswer());
    m_host->join();
    QVERIFY(m_host->fireDelay());
    // This has to come after fireDelay(), which sets off the request, and before the wait for the
    // popup, so that the answer is handled with the channel values already gone.
    if (withdrawInformation)
        m_host->root().withdraw(HostPart::ChannelInformation);
    else
        m_host->root().setCurrentChannels(1001, 2002);
    QVERIFY(m_host->waitForPopup());

    // The first line shows that the request was still made. The second tells which value was
    // missing, and no further line may follow.
    QCOMPARE(m_host->componentLog(), (QStringList{RequestLine, logLine}));
    QVERIFY(m_host->root().recorder().dataReports().isEmpty());
    QCOMPARE(m_host->historyItem().value("propertyTag"), QStringLiteral("summer_2"));
    QTRY_COMPARE(m_servers.statsEvents(), QStringList{"pop/channel_tips/summer_2/3"});
    QCOMPARE(m_host->tipTimers(), QList<qint64>{SampleShowMs});
}

void TestTipDisplay::nothingShownWithoutWindowOrCreator_data()
{
    QTest::addColumn<HostPart>("withdrawn");

    QTest::newRow("no channel window") << HostPart::ChannelWindow;
    QTest::newRow("no UI creator") << HostPart::UiCreator;
}

// The part is gone before the join. Nothing may be saved or reported as shown then: an entry in
// the history would count a tip that the user never saw.
void TestTipDisplay::nothingShownWithoutWindowOrCreator()
{
    QFETCH(HostPart, withdrawn);

    m_servers.setTipsAnswer(acceptedAnswer());
    m_host->root().withdraw(withdrawn);
    m_host->join();
    QVERIFY(m_host->fireDelay());
    QVERIFY(m_host->waitForHttpQuiet());

    QVERIFY(m_host->popups().isEmpty());
    QVERIFY(m_host->tipTimers().isEmpty());
    QVERIFY(m_host->historyItem().isEmpty());
    QCOMPARE(m_servers.statsEvents(), QStringList());
    // The request line is still expected: the missing part does not keep the tip from being
    // requested, only from being shown.
    QCOMPARE(m_host->componentLog(), QStringList{RequestLine});
}

TIPCYCLE_TEST_MAIN(TestTipDisplay)
#include "tst_tipdisplay.moc"
