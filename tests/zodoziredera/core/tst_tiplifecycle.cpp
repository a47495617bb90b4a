// SPDX-License-Identifier: Apache-2.0
#include "tipanswers.h"
#include "tipcycletestmain.h"
#include "tipcycletest.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <climits>
// Follows a tip through its timers: the wait after the join, the display time, and the end of the
// popup by timeout or with the module. Most tests do not wait in real time but fire the pending
// timers, whose intervals tipTimers() lists. A changed host configuration takes effect through
// restartHost(), which therefore comes before the join. HostConfig is made a metatype for use in
// test data.
Q_DECLARE_METATYPE(HostConfig)

namespace {

const QString Pop = QStringLiteral("pop/channel_tips/summer_2/3");
const QString Disappear = QStringLiteral("disappear/channel_tips/summer_2/3");

} // namespace

// One tip cycle per join, from the delay through the display time, and what a leave or another join
// does to it.
class TestTipLifecycle : public TipCycleTest
{
    Q_OBJECT

private slots:
    void hostAnswersDecideTheWait_data();
    void hostAnswersDecideTheWait();
    void displayTime_data();
    void displayTime();
    void failedCreationKeepsTheShownPopup();
    void noPopupOutlivesTheModule_data();
    void noPopupOutlivesTheModule();
    void joinWaitsTheRealDelay();

};

// An invalid variant stands for a host that gives no answer, which must count as permission.
// Either a join style of 1 or disabled popups is enough to prevent the wait.
void TestTipLifecycle::hostAnswersDecideTheWait_data()
{
    QTest::addColumn<QVariant>("joinStyle");
    QTest::addColumn<QVariant>("popupsDisabled");
    QTest::addColumn<bool>("waits");

    QTest::newRow("host has no answers") << QVariant() << QVariant() << true;
    QTest::newRow("join style 0, popups allowed") << QVariant(0) << QVariant(false) << true;
    QTest::newRow("join style 1") << QVariant(1) << QVariant(false) << false;
    QTest::newRow("popups disabled") << QVariant(0) << QVariant(true) << false;
}

void TestTipLifecycle::hostAnswersDecideTheWait()
{
    QFETCH(QVariant, joinStyle);
    QFETCH(QVariant, popupsDisabled);
    QFETCH(bool, waits);

    HostConfig config = TipHost::defaultConfig();
    config.joinChannelStyle = joinStyle;
    config.popupWindowDisabled = popupsDisabled;
    QVERIFY(restartHost(config));
    m_host->join();

    QCOMPARE(m_host->tipTimers(), waits ? QList<qint64>{10000} : QList<qint64>());
    // The session report does not depend on the wait and is expected in every row.
    QTRY_COMPARE(m_servers.sessionValues("rso"), QStringList{"from_channel_tips"});
}

void TestTipLifecycle::displayTime_data()
{
    QTest::addColumn<QVariant>("tipsShowTimes");
    QTest::addColumn<qint64>("interval");

    QTest::newRow("300 s") << QVariant(300) << qint64(300000);
    QTest::newRow("text 480") << QVariant("480") << qint64(480000);
    QTest::newRow("not a number: at once") << QVariant("eight") << qint64(0);
    QTest::newRow("0 s: at once") << QVariant(0) << qint64(0);
    QTest::newRow("negative: at once") << QVariant(-3) << qint64(0);
    // 2147484 s are 2147484000 ms, 353 more than INT_MAX. The interval has to be capped, as it
    // would overflow a 32-bit number and could turn negative.
    QTest::newRow("beyond 32-bit milliseconds: the longest timer") << QVariant(2147484) << qint64(INT_MAX);
}

// Every popup shown has a live display timer, and its end is reported.
void TestTipLifecycle::displayTime()
{
    QFETCH(QVariant, tipsShowTimes);
    QFETCH(qint64, interval);

    m_servers.setTipsAnswer(acceptedAnswer(withTip(sampleTip(), "tipsShowTimes", tipsShowTimes)));
    m_host->join();
    QVERIFY(m_host->fireDelay());
    // Only the first event is compared, since with an interval of 0 the disappearance may already
    // have followed.
    QTRY_COMPARE(m_host->sentEvents().value(0), Pop);
    // A timer of 0 may have fired before the test can look at it. For those rows only the outcome
    // is checked.
    if (interval > 0) {
        QCOMPARE(m_host->tipTimers(), QList<qint64>{interval});
        QVERIFY(m_host->shownPopup());
        QVERIFY(m_host->fireTimer(int(interval)));
    }
    QTRY_VERIFY(m_host->popups().isEmpty());
    QTRY_COMPARE(m_host->sentEvents(), (QStringList{Pop, Disappear}));
    QTRY_COMPARE(m_servers.statsEvents().size(), 2);
    QVERIFY(m_servers.statsEvents().contains(Disappear));
    QVERIFY(m_host->tipTimers().isEmpty());
}

// The host cannot build the second popup: the first stays with its display time and its tip.
void TestTipLifecycle::failedCreationKeepsTheShownPopup()
{
    HostConfig config = TipHost::defaultConfig();
    // Creations are counted from 1: the first popup succeeds and the second is refused.
    config.refusedCreations = {2};
    QVERIFY(restartHost(config));
    m_servers.setTipsAnswer(acceptedAnswer());
    QVERIFY(m_host->joinAndShow());
    KuiFrameWindow *first = m_host->shownPopup();

    m_servers.setTipsAnswer(acceptedAnswer(withTip(sampleTip(), "propertyTagNum", "3")));
    // The join comes without a leave, so the first popup is still up when the second tip arrives.
    m_host->join();
    QVERIFY(m_host->fireDelay());
    QVERIFY(m_host->waitForHttpQuiet());

    QCOMPARE(m_host->popups(), QList<KuiFrameWindow *>{first});
    QVERIFY(first->isVisible());
    QCOMPARE(m_host->tipTimers(), QList<qint64>{SampleShowMs});
    // The refused tip must not be saved: the history still names summer_2, not summer_3.
    QCOMPARE(m_host->historyItem().value("propertyTag"), QStringLiteral("summer_2"));
    QVERIFY(m_host->fireTimer(SampleShowMs));
    QTRY_VERIFY(m_host->popups().isEmpty());
    // The events at the end still belong to the first tip, so the second did not replace the data
    // kept for the popup shown.
    QCOMPARE(m_host->sentEvents(), (QStringList{Pop, Disappear}));
}

// The popups are objects of the module's class: whatever the host does last, they go before the
// module's code does, and nothing of them is left for the event loop.
void TestTipLifecycle::noPopupOutlivesTheModule_data()
{
    QTest::addColumn<bool>("leave");
    QTest::addColumn<bool>("uninitialize");

    QTest::newRow("shown, uninitialise, unload") << false << true;
    QTest::newRow("shown, leave, unload") << true << false;
    // With neither step before it, the unload alone has to remove the popup.
    QTest::newRow("shown, unload") << false << false;
}

void TestTipLifecycle::noPopupOutlivesTheModule()
{
    QFETCH(bool, leave);
    QFETCH(bool, uninitialize);

    m_servers.setTipsAnswer(acceptedAnswer());
    QVERIFY(m_host->joinAndShow());
    if (leave)
        m_host->leave();
    if (uninitialize)
        m_host->uninitialize();
    QVERIFY(m_host->unload());

    QVERIFY(m_host->popups().isEmpty());
    QCoreApplication::processEvents();
    // Deferred deletions are delivered explicitly, as processEvents() may leave them pending. A
    // popup still waiting for its deletion would now run a destructor whose code has been
    // unloaded.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(m_host->channelWindow().isVisible());
}

void TestTipLifecycle::joinWaitsTheRealDelay()
{
    m_servers.setTipsAnswer(acceptedAnswer());
    QElapsedTimer sinceJoin;
    // The clock starts before the join, so the time measured can only be longer than the module's
    // own wait, never shorter.
    sinceJoin.start();
    m_host->join();
    // The default limit of 5 s would run out before the delay of 10 s does.
    QTRY_VERIFY_WITH_TIMEOUT(m_host->shownPopup(), 20000);
    QVERIFY2(sinceJoin.elapsed() >= 10000, qPrintable(QString::number(sinceJoin.elapsed())));
    QCOMPARE(m_servers.tipsRequests().size(), 1);
}

TIPCYCLE_TEST_MAIN(TestTipLifecycle)
#include "tst_tiplifecycle.moc"
