// SPDX-License-Identifier: Apache-2.0
#include "zohostoptions.h"

#include <QTest>

// Checks how command-line arguments and environment variables end up in ZohostOptions, with three
// table-driven tests. Qt Test calls each test once per row of the function that has the same name
// plus _data, and QFETCH finds a value by its column name. In the first two tables an error column
// decides the outcome: when it is empty parsing must succeed and the parsed fields are compared,
// otherwise the message is checked. Each row parses into a fresh ZohostOptions, so nothing carries
// over between rows.
class tst_ZohostOptions : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void hostEventTimes_data();
    void hostEventTimes();
    void serversFromTheEnvironment_data();
    void serversFromTheEnvironment();
};

using Seconds = QList<double>;
// Test columns and QFETCH pass values through Qt's meta-type system, so the types used as columns
// are declared to it.
Q_DECLARE_METATYPE(Seconds)

using OptionalText = std::optional<QString>;
using OptionalSeconds = std::optional<double>;
// An optional keeps an option left out apart from one given as zero: "--quit-after 0" must give
// 0.0, which is not equal to an empty optional.
Q_DECLARE_METATYPE(OptionalText)
Q_DECLARE_METATYPE(OptionalSeconds)

void tst_ZohostOptions::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("demo");
    QTest::addColumn<OptionalText>("clickArea");
    QTest::addColumn<OptionalSeconds>("quitAfter");
    QTest::addColumn<QString>("error");

    // This table has no column for the address; what counts here is that a server was given, which
    // turns the demo off unless --demo is there too.
    const QString url = QStringLiteral("http://127.0.0.1:9/");
    QTest::newRow("nothing given: demo, quit when the popup is done")
        << QStringList{} << true << OptionalText() << OptionalSeconds() << QString();
    QTest::newRow("a tips server: no demo") << QStringList{"--tips-server", url} << false << OptionalText()
                                            << OptionalSeconds() << QString();
    QTest::newRow("a tips server and the demo") << QStringList{"--tips-server", url, "--demo"} << true
                                                << OptionalText() << OptionalSeconds() << QString();
    QTest::newRow("a statistics server alone keeps the demo")
        << QStringList{"--stats-server", url} << true << OptionalText() << OptionalSeconds() << QString();
    QTest::newRow("click the close area") << QStringList{"--click", "close-area"} << true
                                          << OptionalText(QStringLiteral("close-area")) << OptionalSeconds() << QString();
    QTest::newRow("quit at once is not the default") << QStringList{"--quit-after", "0"} << true << OptionalText()
                                                     << OptionalSeconds(0.0) << QString();
    // In a row with an error text the other expected values are placeholders, because parse()
    // returns before it compares them.
    QTest::newRow("a click code is no area")
        << QStringList{"--click", "4"} << true << OptionalText() << OptionalSeconds()
        << QStringLiteral("--click needs one of background, image, content, title, close, close-area, not \"4\"");
    QTest::newRow("area names are exact") << QStringList{"--click", "Close"} << true << OptionalText()
                                          << OptionalSeconds() << QStringLiteral("not \"Close\"");
}

void tst_ZohostOptions::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, demo);
    QFETCH(OptionalText, clickArea);
    QFETCH(OptionalSeconds, quitAfter);
    QFETCH(QString, error);

    ZohostOptions options;
    // The empty environment keeps server variables set on the machine from changing the expected
    // demo value. The first argument stands for the program name.
    const bool parsed = options.parse(QStringList{"zohost"} + arguments, QProcessEnvironment());
    QCOMPARE(parsed, error.isEmpty());
    if (!parsed) {
        // A part of the message is enough here, so a row may give just its telling end, such as:
        // not "Close".
        QVERIFY2(options.errorString().contains(error), qPrintable(options.errorString()));
        return;
    }
    QCOMPARE(options.demo, demo);
    QCOMPARE(options.clickArea, clickArea);
    QCOMPARE(options.quitAfterSeconds, quitAfter);
}

void tst_ZohostOptions::hostEventTimes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Seconds>("leaves");
    QTest::addColumn<Seconds>("joins");
    QTest::addColumn<QString>("error");

    QTest::newRow("none") << QStringList{} << Seconds() << Seconds() << QString();
    // The two options may be interleaved: each list collects its own values in the order given,
    // here 1 and 13.5 for the leaves and 2.5 for the joins.
    QTest::newRow("leaves and joins in any order")
        << QStringList{"--leave-after", "1", "--join-after", "2.5", "--leave-after", "13.5"} << Seconds{1, 13.5}
        << Seconds{2.5} << QString();
    // One bad value fails the whole parse, even after a good one for the same option.
    QTest::newRow("a bad second value") << QStringList{"--join-after", "2", "--join-after", "-1"} << Seconds() << Seconds()
                                        << QStringLiteral("--join-after needs a number of seconds from 0 to 86400, not \"-1\"");
}

void tst_ZohostOptions::hostEventTimes()
{
    QFETCH(QStringList, arguments);
    QFETCH(Seconds, leaves);
    QFETCH(Seconds, joins);
    QFETCH(QString, error);

    ZohostOptions options;
    const bool parsed = options.parse(QStringList{"zohost"} + arguments);
    // Compared in full, unlike in parse(), so this also requires an empty error text after a
    // successful parse.
    QCOMPARE(options.errorString(), error);
    QCOMPARE(parsed, error.isEmpty());
    if (!parsed)
        return;
    QCOMPARE(options.leaveAfterSeconds, leaves);
    QCOMPARE(options.joinAfterSeconds, joins);
}

void tst_ZohostOptions::serversFromTheEnvironment_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<bool>("demo");
    QTest::addColumn<QString>("tipsServer");
    QTest::addColumn<QString>("statsServer");

    // Three different addresses, so that the comparison shows which source a server setting came
    // from.
    const QString tips = QStringLiteral("http://tips.test");
    const QString stats = QStringLiteral("http://stats.test/data.do");
    const QString option = QStringLiteral("http://option.test");
    QTest::newRow("a tips server: no demo") << QStringList() << QStringList{"ZODOZIREDERA_TIPS_SERVER=" + tips} << false
                                            << tips << QString();
    QTest::newRow("a statistics server: the demo for the tips")
        << QStringList() << QStringList{"ZODOZIREDERA_STATS_SERVER=" + stats} << true << QString() << stats;
    QTest::newRow("both, and --demo") << QStringList{"--demo"}
                                      << QStringList{"ZODOZIREDERA_TIPS_SERVER=" + tips, "ZODOZIREDERA_STATS_SERVER=" + stats}
                                      << true << tips << stats;
    // Both sources name a tips server, and the one from the command line must win.
    QTest::newRow("an option before the environment")
        << QStringList{"--tips-server", option} << QStringList{"ZODOZIREDERA_TIPS_SERVER=" + tips} << false << option
        << QString();
    QTest::newRow("an empty variable is not given") << QStringList() << QStringList{"ZODOZIREDERA_TIPS_SERVER="} << true
                                                    << QString() << QString();
}

void tst_ZohostOptions::serversFromTheEnvironment()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(bool, demo);
    QFETCH(QString, tipsServer);
    QFETCH(QString, statsServer);

    QProcessEnvironment variables;
    // The split is at the first equals sign: section 0 to 0 is the name, and section 1 onwards is
    // the rest, with any further equals signs kept. "ZODOZIREDERA_TIPS_SERVER=" thus inserts the
    // name with an empty value, which must count as not given.
    for (const QString &variable : environment)
        variables.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    ZohostOptions options;
    QVERIFY(options.parse(QStringList{"zohost"} + arguments, variables));
    QCOMPARE(options.demo, demo);
    QCOMPARE(options.tipsServer, tipsServer);
    QCOMPARE(options.statsServer, statsServer);
    // The help text may be wrapped; simplified() turns line breaks and runs of spaces into single
    // spaces, so the phrase is found wherever the lines break.
    const QString help = options.helpText().simplified();
    QVERIFY2(help.contains("without the option, that variable's value counts as given"), qPrintable(help));
}

QTEST_MAIN(tst_ZohostOptions)
#include "tst_zohostoptions.moc"
