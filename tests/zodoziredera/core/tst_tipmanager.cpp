// SPDX-License-Identifier: Apache-2.0
#include "shellhost.h"

#include "zgnotifychanneltipmgr.h"

#include "lxutility/lxappdatapath.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTimerEvent>

namespace {

// Checks what init, startTipTimer, reset and a timer event do to ZgNotifyChannelTipMgr, seen from
// outside: which questions the host's event bus received, and which timers Qt's dispatcher holds
// for the manager. A test builds a HostComponentRoot from a HostConfig, passes it to init and then
// starts the wait. The root is declared before the manager, so it outlives it. Nothing sits
// through the real delay, because timers are read from the dispatcher of the current thread and
// timer events are sent by hand.
QList<QAbstractEventDispatcher::TimerInfo> timersOf(QObject *object)
{
    return QAbstractEventDispatcher::instance()->registeredTimers(object);
}

} // namespace

class tst_TipManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void initWithoutRootChangesNothing();
    void startAsksHostThenWaits_data();
    void startAsksHostThenWaits();
    void startWithoutEventBusStartsNothing();
    void laterJoinRestartsTheWait();
    void resetStopsTheWaitAndForgetsRoot();
    void delayTimerFiresOnce();

private:
    // Lives as long as the test object, so cleanupTestCase clears the business path before the
    // folder is deleted.
    QTemporaryDir m_businessFolder;
};

void tst_TipManager::initTestCase()
{
    QVERIFY(m_businessFolder.isValid());
    LxUtility::AppDataPath::SetBusinessPath(m_businessFolder.path());
}

void tst_TipManager::cleanupTestCase()
{
    LxUtility::AppDataPath::SetBusinessPath(QString());
}

void tst_TipManager::initWithoutRootChangesNothing()
{
    HostComponentRoot root(completeHostConfig());
    ZgNotifyChannelTipMgr manager;
    QVERIFY(manager.init(1, 2, &root));
    // A null root makes init return false, and the refused call must leave the root of the first
    // init in place.
    QVERIFY(!manager.init(3, 4, nullptr));

    // The root of the successful init is still the one asked.
    manager.startTipTimer();
    QCOMPARE(root.eventBus().questions().size(), 2);
    QCOMPARE(timersOf(&manager).size(), 1);
    manager.reset();
    VERIFY_HOST_SQUARE(root);
}

void tst_TipManager::startAsksHostThenWaits_data()
{
    QTest::addColumn<QVariant>("joinStyle");
    QTest::addColumn<QVariant>("popupsDisabled");
    QTest::addColumn<int>("questions");
    QTest::addColumn<bool>("waits");

    // An invalid QVariant stands for a host that gives no answer. It counts neither as style 1 nor
    // as disabled popups, so the wait begins.
    QTest::newRow("host has no answers") << QVariant() << QVariant() << 2 << true;
    QTest::newRow("style 0, popups allowed") << QVariant(0) << QVariant(false) << 2 << true;
    // Style 1 settles the matter at the first question, so the second is not asked.
    QTest::newRow("style 1") << QVariant(1) << QVariant(false) << 1 << false;
    QTest::newRow("style 1 as text") << QVariant(QStringLiteral("1")) << QVariant() << 1 << false;
    QTest::newRow("popups disabled") << QVariant(0) << QVariant(true) << 2 << false;
}

void tst_TipManager::startAsksHostThenWaits()
{
    QFETCH(QVariant, joinStyle);
    QFETCH(QVariant, popupsDisabled);
    QFETCH(int, questions);
    QFETCH(bool, waits);

    HostConfig config = completeHostConfig();
    config.joinChannelStyle = joinStyle;
    config.popupWindowDisabled = popupsDisabled;
    HostComponentRoot root(config);
    ZgNotifyChannelTipMgr manager;
    // The second number exceeds 32 bits (the largest there is 4294967295), and init has to accept
    // it.
    QVERIFY(manager.init(77, 5000000001, &root));
    manager.startTipTimer();

    const QList<HostQuestion> &asked = root.eventBus().questions();
    QCOMPARE(asked.size(), questions);
    QCOMPARE(asked[0].service + '/' + asked[0].interfaceName + '/' + asked[0].method,
             QByteArray("ChannelService/IChannel/joinChannelStyle"));
    QVERIFY(asked[0].arguments.isEmpty());
    // With style 1 the list holds one entry, so index 1 may be read only when a second question is
    // expected.
    if (questions > 1) {
        QCOMPARE(asked[1].service + '/' + asked[1].interfaceName + '/' + asked[1].method,
                 QByteArray("MainframeService/ILogin/isPopupWindowDisabled"));
        QVERIFY(asked[1].arguments.isEmpty());
    }

    const QList<QAbstractEventDispatcher::TimerInfo> timers = timersOf(&manager);
    QCOMPARE(timers.size(), waits ? 1 : 0);
    if (waits)
        QCOMPARE(timers.first().interval, 10000);
    VERIFY_HOST_SQUARE(root);
}

void tst_TipManager::startWithoutEventBusStartsNothing()
{
    HostConfig config = completeHostConfig();
    config.leftOut.insert(HostPart::EventBus);
    HostComponentRoot root(config);
    ZgNotifyChannelTipMgr manager;
    // Init succeeds without an event bus; the missing part matters first in startTipTimer, which
    // then arms nothing.
    QVERIFY(manager.init(0, 0, &root));
    manager.startTipTimer();
    QVERIFY(timersOf(&manager).isEmpty());
    VERIFY_HOST_SQUARE(root);
}

void tst_TipManager::laterJoinRestartsTheWait()
{
    HostComponentRoot root(completeHostConfig());
    ZgNotifyChannelTipMgr manager;
    QVERIFY(manager.init(0, 0, &root));
    manager.startTipTimer();
    QVERIFY(manager.init(0, 0, &root));
    manager.startTipTimer();

    // A second start must not leave two timers running. The empty list after reset shows that no
    // timer id was lost on the way.
    QCOMPARE(timersOf(&manager).size(), 1);
    manager.reset();
    QVERIFY(timersOf(&manager).isEmpty());
    VERIFY_HOST_SQUARE(root);
}

void tst_TipManager::resetStopsTheWaitAndForgetsRoot()
{
    HostComponentRoot root(completeHostConfig());
    ZgNotifyChannelTipMgr manager;
    // Reset must also work on a manager that has had no init yet.
    manager.reset();
    QVERIFY(manager.init(0, 0, &root));
    manager.startTipTimer();
    manager.reset();
    QVERIFY(timersOf(&manager).isEmpty());

    manager.startTipTimer();
    // Still the two questions of the first start: after reset there is no root to ask, so the
    // second start adds none.
    QCOMPARE(root.eventBus().questions().size(), 2);
    QVERIFY(timersOf(&manager).isEmpty());
    VERIFY_HOST_SQUARE(root);
}

void tst_TipManager::delayTimerFiresOnce()
{
    HostComponentRoot root(completeHostConfig());
    ZgNotifyChannelTipMgr manager;
    QVERIFY(manager.init(0, 0, &root));
    manager.startTipTimer();
    const int delayTimer = timersOf(&manager).first().timerId;

    // An id the manager does not own must be ignored, so its own timer stays registered.
    QTimerEvent foreign(delayTimer + 1000);
    QCoreApplication::sendEvent(&manager, &foreign);
    QCOMPARE(timersOf(&manager).size(), 1);

    QTimerEvent delay(delayTimer);
    // sendEvent runs the handler before it returns, so the 10000 ms need not pass. The dispatcher
    // plays no part in this event, so the timer disappears only if the manager kills it.
    QCoreApplication::sendEvent(&manager, &delay);
    QVERIFY(timersOf(&manager).isEmpty());
    manager.reset();
    VERIFY_HOST_SQUARE(root);
}

QTEST_MAIN(tst_TipManager)
#include "tst_tipmanager.moc"
