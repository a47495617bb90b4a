// SPDX-License-Identifier: Apache-2.0
#include "tipanswers.h"
#include "tipcycletestmain.h"
#include "tipcycletest.h"

namespace {

// The strings differ only in their first part, the reaction. The rest belongs to the tip that
// sampleTip() describes: a tip served with another propertyTagNum, such as 3, is reported under
// summer_3 instead of summer_2.
const QString Pop = QStringLiteral("pop/channel_tips/summer_2/3");
const QString Click = QStringLiteral("click/channel_tips/summer_2/3");
const QString Close = QStringLiteral("close/channel_tips/summer_2/3");
const QString Disappear = QStringLiteral("disappear/channel_tips/summer_2/3");

} // namespace

// What a click on the shown popup does: the link goes to the host, the reaction to the statistics
// server, and the link's from part to the next join's session report.
class TestTipClick : public TipCycleTest
{
    Q_OBJECT

private slots:
    void linkParts_data();
    void linkParts();
    void clickOnEachArea_data();
    void clickOnEachArea();
    void clickWithoutTicketSimulator();
};

void TestTipClick::linkParts_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("from");

    QTest::newRow("with from") << "zo://openGame-[42&from=channel]" << "openGame" << "42&from=channel" << "channel";
    QTest::newRow("upper-case scheme, no from") << "ZO://openGame-[42]" << "openGame" << "42" << "";
    // The argument stays whole, while the from part runs from the first from= to the end of the
    // argument. Here x&FROM=a&from=b gives a&from=b, with the second from= left inside it.
    QTest::newRow("first from of any case counts") << "zo://open-[x&FROM=a&from=b]" << "open" << "x&FROM=a&from=b"
                                                   << "a&from=b";
    QTest::newRow("empty from") << "zo://open-[1&from=]" << "open" << "1&from=" << "";
    QTest::newRow("letters beyond ASCII and underscore") << "zo://spielÜ_2-[1]" << "spielÜ_2" << "1" << "";
    QTest::newRow("combining mark in the action") << "zo://e\u0301-[1]" << "e\u0301" << "1" << "";
    QTest::newRow("hyphen in the action") << "zo://open-game-[1]" << "" << "" << "";
    QTest::newRow("dot in the argument") << "zo://open-[a.b]" << "" << "" << "";
    QTest::newRow("text after the bracket") << "zo://open-[1]x" << "" << "" << "";
    QTest::newRow("text before the scheme") << " zo://open-[1]" << "" << "" << "";
    QTest::newRow("closing bracket in the argument") << "zo://open-[a]]" << "" << "" << "";
    QTest::newRow("web address") << "https://example.com/page" << "" << "" << "";
}

void TestTipClick::linkParts()
{
    QFETCH(QString, link);
    QFETCH(QString, action);
    QFETCH(QString, argument);
    QFETCH(QString, from);

    m_servers.setTipsAnswer(acceptedAnswer(withTip(sampleTip(), "linkUrl", link)));
    QVERIFY(m_host->joinAndShow());
    // This entry belongs to the first join and takes index 0, so that value(1) at the end reads
    // what the second join reported.
    QCOMPARE(m_host->sessionFromTexts(), QStringList{"from_channel_tips"});
    QVERIFY(TipHost::clickArea(m_host->shownPopup(), "channelTipBackground", QPoint(100, 35)));

    const QList<HostTicket> &tickets = m_host->root().recorder().tickets();
    QCOMPARE(tickets.size(), 1);
    QCOMPARE(tickets[0].action, action);
    QCOMPARE(tickets[0].argument, argument);

    m_host->leave();
    m_host->join();
    // When the list has no second entry, value(1) gives an empty string instead of reading out of
    // range, which equals the empty from of the rows without one.
    QCOMPARE(m_host->sessionFromTexts().value(1), from);
}

void TestTipClick::clickOnEachArea_data()
{
    QTest::addColumn<QString>("area");
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<QString>("reaction");

    QTest::newRow("background") << "channelTipBackground" << QPoint(100, 35) << Click;
    QTest::newRow("image") << "channelTipImage" << QPoint() << Click;
    QTest::newRow("content") << "channelTipContent" << QPoint() << Click;
    QTest::newRow("title") << "channelTipTitle" << QPoint() << Click;
    QTest::newRow("close button") << "channelTipClose" << QPoint() << Close;
    // The point is near the left edge of the container, so that the click lands beside the button
    // and not on it.
    QTest::newRow("close area beside the button") << "channelTipCloseContainer" << QPoint(3, 17) << Close;
}

void TestTipClick::clickOnEachArea()
{
    QFETCH(QString, area);
    QFETCH(QPoint, position);
    QFETCH(QString, reaction);

    m_servers.setTipsAnswer(acceptedAnswer());
    QVERIFY(m_host->joinAndShow());
    QVERIFY(TipHost::clickArea(m_host->shownPopup(), area, position));

    // The popup goes away through the event loop, so this is polled. Nothing but the pop and the
    // reaction may have been sent by then.
    QTRY_VERIFY(m_host->popups().isEmpty());
    QCOMPARE(m_host->sentEvents(), (QStringList{Pop, reaction}));
    // As a number this is 1 for Click and 0 for Close: closing the popup must not hand a ticket to
    // the host.
    const bool opensLink = reaction == Click;
    QCOMPARE(m_host->root().recorder().tickets().size(), int(opensLink));

    // The display time still runs out, and is reported.
    QCOMPARE(m_host->tipTimers(), QList<qint64>{SampleShowMs});
    QVERIFY(m_host->fireTimer(SampleShowMs));
    QCOMPARE(m_host->sentEvents(), (QStringList{Pop, reaction, Disappear}));
    // The server receives the requests some time after they were sent. The check is for count and
    // content and does not rest on the order of arrival.
    QTRY_COMPARE(m_servers.statsEvents().size(), 3);
    QVERIFY(m_servers.statsEvents().contains(reaction));
    QVERIFY(m_host->tipTimers().isEmpty());
}

void TestTipClick::clickWithoutTicketSimulator()
{
    m_servers.setTipsAnswer(acceptedAnswer());
    // The part is withdrawn before the join, so it is absent for the whole cycle. The popup still
    // comes up and the click is still reported; only the ticket is lost.
    m_host->root().withdraw(HostPart::TicketSimulator);
    QVERIFY(m_host->joinAndShow());
    QVERIFY(TipHost::clickArea(m_host->shownPopup(), "channelTipContent"));

    QCOMPARE(m_host->sentEvents(), (QStringList{Pop, Click}));
    QVERIFY(m_host->root().recorder().tickets().isEmpty());
}

TIPCYCLE_TEST_MAIN(TestTipClick)
#include "tst_tipclick.moc"
