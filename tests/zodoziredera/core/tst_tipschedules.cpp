// SPDX-License-Identifier: Apache-2.0
#include "tipcycletestmain.h"
#include "tipschedule.h"
#include "tipschedulerunner.h"
#include "tipservers.h"

#include "kuifw/lxhttpsettings.h"

#include <QElapsedTimer>

namespace {

constexpr int kMaxSteps = 30;
// CI's share; a long run names its own through the environment.
constexpr quint32 kDefaultSeed = 20261224;
constexpr int kDefaultCount = 300;

quint32 environmentNumber(const char *name, quint32 fallback)
{
    bool ok = false;
    const quint32 value = qEnvironmentVariable(name).toUInt(&ok);
    return ok ? value : fallback;
}

} // namespace

// Seeded random schedules of joins, leaves, timers, answers, clicks, host answers and reloads, each
// played on the loaded module beside the model of the cycle.
class TestTipSchedules : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void schedulesOfFoundFaults_data();
    void schedulesOfFoundFaults();
    void randomSchedules();

private:
    // Empty when the schedule of the seed keeps to the model; otherwise the seed, the shortest
    // failing schedule and its difference.
    QString failureOf(quint32 seed);

    TipServers m_servers;
    std::unique_ptr<TipScheduleRunner> m_runner;
};

void TestTipSchedules::initTestCase()
{
    QVERIFY(m_servers.startServing());
    // Unreleased answers wait for the schedule's end, however long a shrinking takes.
    LxHttpSettings::setTransferTimeout(600 * 1000);
    m_runner = std::make_unique<TipScheduleRunner>(m_servers);
}

QString TestTipSchedules::failureOf(quint32 seed)
{
    const Schedule schedule = randomSchedule(seed, kMaxSteps);
    if (m_runner->run(schedule).isEmpty())
        return {};
    const Schedule shortest =
        shrinkSchedule(schedule, [this](const Schedule &candidate) { return !m_runner->run(candidate).isEmpty(); });
    return QStringLiteral("seed %1, shortest failing schedule of %2 steps (of %3):\n%4\n%5")
        .arg(seed)
        .arg(shortest.size())
        .arg(schedule.size())
        .arg(scheduleText(shortest), m_runner->run(shortest));
}

// Seeds whose schedules showed a fault of the cycle while the model was written.
void TestTipSchedules::schedulesOfFoundFaults_data()
{
    QTest::addColumn<quint32>("seed");

    QTest::newRow("a join the host forbids to wait still ends the earlier wait") << 20261299u;
    QTest::newRow("join style 1 at the second join") << 20261241u;
    QTest::newRow("tips answer after a later join") << 20261232u;
    QTest::newRow("failed tips answer after a later join") << 20261250u;
    QTest::newRow("declined tips answer after a leave") << 20261228u;
    QTest::newRow("image answer after a later join") << 20261269u;
    QTest::newRow("popups left at an unload") << 20261227u;
    QTest::newRow("click on a popup of an ended cycle") << 20261375u;
    QTest::newRow("click on a popup left by a leave") << 20261408u;
    QTest::newRow("a new tip replaces the one still shown") << 20261317u;
    QTest::newRow("display time of a tip whose successor is parsed") << 20261476u;
}

void TestTipSchedules::schedulesOfFoundFaults()
{
    QFETCH(quint32, seed);
    const QString failure = failureOf(seed);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestTipSchedules::randomSchedules()
{
    const quint32 firstSeed = environmentNumber("ZO_SCHEDULE_SEED", kDefaultSeed);
    const quint32 count = environmentNumber("ZO_SCHEDULE_COUNT", kDefaultCount);
    const qint64 stepsBefore = m_runner->stepsRun();
    QElapsedTimer elapsed;
    elapsed.start();
    for (quint32 i = 0; i < count; ++i) {
        const QString failure = failureOf(firstSeed + i);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    qInfo("%u schedules from seed %u, %lld steps, %lld ms", count, firstSeed, m_runner->stepsRun() - stepsBefore,
          elapsed.elapsed());
}

TIPCYCLE_TEST_MAIN(TestTipSchedules)
#include "tst_tipschedules.moc"
