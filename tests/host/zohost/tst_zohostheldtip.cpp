// SPDX-License-Identifier: Apache-2.0
#include "zohostheldtip.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Checks how ZohostHeldTip::verdict reads a user's history file and decides whether a tip is held
// back, and until when. The rows build small histories with item and history; the test writes one
// to a temporary file and asks for user 42 at the fixed time kNow. Since the time is passed in,
// the results do not depend on the clock of the machine. Where a verdict is expected, requestFrom
// is the earlier of the next rule day and the end of the interval, and tipFrom is the end of the
// interval.
constexpr qint64 kHour = 3600;
// 2026-12-15 10:00 at UTC+8, the zone the remind rule counts days in.
const qint64 kNow = QDateTime(QDate(2026, 12, 15), QTime(2, 0), Qt::UTC).toSecsSinceEpoch();
// 16:00 UTC is midnight at UTC+8, the start of 16 December there and 14 hours after kNow.
const qint64 kNextRuleDay = QDateTime(QDate(2026, 12, 15), QTime(16, 0), Qt::UTC).toSecsSinceEpoch();

// Month and interval are passed as text, so that rows can write forms such as "003" or "-1"
// exactly as they should stand in the file.
QByteArray item(const char *uid, qint64 lastTickCount, const char *validTagDate, const char *month, const char *interval)
{
    // Each arg call fills the lowest markers still open: uid and validTagDate take %1 and %2,
    // lastTickCount %3, month and interval %4 and %5. The calls must keep this order.
    return QStringLiteral(R"(<item uid="%1" propertyTag="summer_2" validTagDate="%2" lastTickCount="%3" remindCount="1" month="%4" interval="%5"/>)")
        .arg(QLatin1String(uid), QLatin1String(validTagDate)).arg(lastTickCount).arg(QLatin1String(month), QLatin1String(interval))
        .toUtf8();
}

QByteArray history(const QByteArray &items)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<remind>" + items + "</remind>\n";
}

} // namespace

class tst_ZohostHeldTip : public QObject
{
    Q_OBJECT

private slots:
    void verdict_data();
    void verdict();
};

void tst_ZohostHeldTip::verdict_data()
{
    QTest::addColumn<QByteArray>("file");
    // -1: the history lets the request go.
    QTest::addColumn<qint64>("requestFrom");
    QTest::addColumn<qint64>("tipFrom");

    const qint64 hourAgo = kNow - kHour;
    QTest::newRow("no history") << QByteArray() << qint64(-1) << qint64(-1);
    // The interval ends 24 hours after the showing, 23 hours from now. The next rule day is only
    // 14 hours away, so the request is free before the tip is.
    QTest::newRow("shown an hour ago, a day's interval: asked again tomorrow")
        << history(item("42", hourAgo, "20261215", "12", "1")) << kNextRuleDay << hourAgo + 24 * kHour;
    // Shown 23.5 hours ago, so the interval has 1800 seconds left. That is before the next rule
    // day, and both times are the same.
    QTest::newRow("interval over before the day: asked again when it ends")
        << history(item("42", kNow - 23 * kHour - 1800, "20261215", "12", "1")) << kNow + 1800 << kNow + 1800;
    // Three days are 72 hours, of which 30 have passed, so 42 remain. The leading zeros of "003"
    // do not change the number.
    QTest::newRow("three days, shown yesterday: the tip's day ends first")
        << history(item("42", kNow - 30 * kHour, "20261215", "12", "003")) << kNextRuleDay << kNow + 42 * kHour;
    // Exactly 24 hours is the edge: an interval that ends at this very second counts as passed.
    QTest::newRow("interval passed") << history(item("42", kNow - 24 * kHour, "20261215", "12", "1")) << qint64(-1) << qint64(-1);
    QTest::newRow("interval 0") << history(item("42", hourAgo, "20261215", "12", "0")) << qint64(-1) << qint64(-1);
    QTest::newRow("valid another day") << history(item("42", hourAgo, "20261214", "12", "1")) << qint64(-1) << qint64(-1);
    QTest::newRow("last month's item") << history(item("42", hourAgo, "20261215", "11", "1")) << qint64(-1) << qint64(-1);
    QTest::newRow("negative interval reads as 0") << history(item("42", hourAgo, "20261215", "12", "-1")) << qint64(-1) << qint64(-1);
    QTest::newRow("served after now (clock set back)") << history(item("42", kNow + kHour, "20261215", "12", "1")) << qint64(-1) << qint64(-1);
    QTest::newRow("another user's item only") << history(item("7", hourAgo, "20261215", "12", "1")) << qint64(-1) << qint64(-1);
    // The later one in the file decides, not the more recent showing. The first item alone would
    // hold the tip, as in the row of an hour ago; the second was shown 48 hours ago and lets the
    // request go.
    QTest::newRow("the later of two items of the user")
        << history(item("42", hourAgo, "20261215", "12", "1") + item("42", kNow - 48 * kHour, "20261215", "12", "1"))
        << qint64(-1) << qint64(-1);
    // Cuts "nd>" and the line break from the closing tag, so the root is left open. The item
    // before it is whole and would hold the tip if it were used.
    QTest::newRow("damaged file: an empty history") << history(item("42", hourAgo, "20261215", "12", "1")).chopped(4)
                                                    << qint64(-1) << qint64(-1);
    // The comment alone fills 1 MiB, so the file is over the limit with its tags. The item would
    // hold the tip if the file were read.
    QTest::newRow("file over 1 MiB: not read")
        << history(item("42", hourAgo, "20261215", "12", "1") + "<!--" + QByteArray(1024 * 1024, 'x') + "-->")
        << qint64(-1) << qint64(-1);
}

void tst_ZohostHeldTip::verdict()
{
    QFETCH(QByteArray, file);
    QFETCH(qint64, requestFrom);
    QFETCH(qint64, tipFrom);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("42.xml"));
    // Empty content stands for no file, so nothing is created. The QFile lives in this block only
    // and is closed at its end, before verdict opens the path.
    if (!file.isEmpty()) {
        QFile history(path);
        QVERIFY(history.open(QIODevice::WriteOnly));
        history.write(file);
    }
    const std::optional<ZohostHeldTip::Verdict> verdict = ZohostHeldTip::verdict(path, 42, kNow);
    // requestFrom does double duty: -1 in a row means that no verdict is expected at all.
    QCOMPARE(verdict.has_value(), requestFrom >= 0);
    // An empty optional must not be dereferenced, and such a row has nothing more to compare.
    if (!verdict)
        return;
    QCOMPARE(verdict->historyPath, path);
    QCOMPARE(verdict->tip, QStringLiteral("summer_2"));
    QCOMPARE(verdict->requestFrom, requestFrom);
    QCOMPARE(verdict->tipFrom, tipFrom);
}

QTEST_MAIN(tst_ZohostHeldTip)
#include "tst_zohostheldtip.moc"
