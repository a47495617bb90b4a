// SPDX-License-Identifier: Apache-2.0
#include "hostapi/lxbase.h"
#include "lxbase/lxlogsink.h"
#include "lxbase/lxnametable.h"

#include <QJsonObject>
#include <QSet>
#include <QtTest>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

// Holds owned copies of a log line's fields, so that a test can still read them after the sink
// call has returned.
struct SeenLine
{
    std::uint16_t level;
    QString module, file, function, text, moduleFile;
    std::uint16_t line;
};

} // namespace

class tst_LxBase : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row, so the line counts checked
    // below start from zero.
    void init();
    void cleanup();

    void sinkSeesEnabledLevelsOnly_data();
    void sinkSeesEnabledLevelsOnly();
    void disabledLevelDoesNotWaitForTheLog();
    void nullTextsArriveEmpty();
    void throwingSinkDoesNotEscape();
    void jsonLineCarriesEveryField();
    void readableLineCannotBeSplit();

    void sameNameSameIdNeverZero();
    void concurrentInsertsAgree();

private:
    QList<SeenLine> m_lines;
};

void tst_LxBase::init()
{
    m_lines.clear();
    // The tests that log at level 1 without setting a threshold rely on this one letting their
    // line through.
    lxbase::setLogThreshold(lxbase::LogDebug);
    lxbase::setLogSink([this](const lxbase::LogLine &line) {
        m_lines.append({line.level, QString::fromUtf8(line.module), QString::fromUtf8(line.file),
                        QString::fromUtf8(line.function), QString::fromUtf16(line.text),
                        QString::fromUtf8(line.moduleFile), line.line});
    });
}

// Runs after failed tests too. Some sinks capture local variables of a test by reference, so they
// must be gone before another line is logged.
void tst_LxBase::cleanup()
{
    lxbase::setLogSink({});
    lxbase::setLogThreshold(lxbase::LogDebug);
}

// A level passes when it is not below the threshold: 1 against 2 is held back, 1 against 1 and 3
// against 0 go through.
void tst_LxBase::sinkSeesEnabledLevelsOnly_data()
{
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("below threshold") << 2 << 1 << false;
    QTest::newRow("at threshold") << 1 << 1 << true;
    QTest::newRow("above threshold") << 0 << 3 << true;
    // LogNothing has to hold back even 0xFFFE, the second highest value that fits the 16-bit
    // level.
    QTest::newRow("everything off") << int(lxbase::LogNothing) << 0xFFFE << false;
}

// The query and the log call must agree: what IsLogLevelEnabled answers decides whether DoLog2 may
// reach the sink.
void tst_LxBase::sinkSeesEnabledLevelsOnly()
{
    QFETCH(int, threshold);
    QFETCH(int, level);
    QFETCH(bool, enabled);
    lxbase::setLogThreshold(std::uint16_t(threshold));
    QCOMPARE(IsLogLevelEnabled(std::uint16_t(level)), enabled);

    // The non-ASCII letter shows that the UTF-16 text arrives unchanged next to the narrow
    // strings.
    DoLog2(std::uint16_t(level), "Component", "a/b.cpp", 42, "A::b", u"t\u00e9xt", "libm.so");

    QCOMPARE(m_lines.size(), enabled ? 1 : 0);
    if (!enabled)
        return;
    const SeenLine &seen = m_lines.first();
    QCOMPARE(seen.level, level);
    QCOMPARE(seen.module, u"Component");
    QCOMPARE(seen.file, u"a/b.cpp");
    QCOMPARE(seen.line, 42);
    QCOMPARE(seen.function, u"A::b");
    QCOMPARE(seen.text, u"t\u00e9xt");
    QCOMPARE(seen.moduleFile, u"libm.so");
}

// A line of a disabled level is answered at once, also while a slow writer holds the log.
void tst_LxBase::disabledLevelDoesNotWaitForTheLog()
{
    // entered tells the test that the sink is running, and release lets the sink go on.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The sink may run once only, since a second set_value on the same promise throws. The
    // threshold set below keeps the debug line away from it.
    lxbase::setLogSink([&entered, released](const lxbase::LogLine &) {
        entered.set_value();
        released.wait();
    });
    lxbase::setLogThreshold(lxbase::LogInfo);
    std::thread writer([] { DoLog2(lxbase::LogError, "m", "f", 1, "g", u"slow line", ""); });
    // Without this wait the debug line could be logged before the writer is inside the sink, and
    // the test would prove nothing.
    entered.get_future().wait();

    auto disabled = std::async(std::launch::async, [] { DoLog2(lxbase::LogDebug, "m", "f", 2, "g", u"off", ""); });
    // The time limit turns a blocked call into a failed check instead of a test that hangs.
    const bool answered = disabled.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // The sink is released and the writer joined before the check, because a failing QVERIFY
    // returns at once and destroying a thread that is still joinable ends the program.
    release.set_value();
    writer.join();
    QVERIFY(answered);
}

// Null pointers do not suppress the line: it still reaches the sink, with empty strings in place
// of the texts.
void tst_LxBase::nullTextsArriveEmpty()
{
    DoLog2(1, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    QCOMPARE(m_lines.size(), 1);
    QVERIFY(m_lines.first().module.isEmpty());
    QVERIFY(m_lines.first().text.isEmpty());
    QVERIFY(m_lines.first().moduleFile.isEmpty());
}

// An exception from the sink has to end inside DoLog2. The second sink then shows that the log
// still works afterwards, and the count is 1 because the throwing sink stored nothing.
void tst_LxBase::throwingSinkDoesNotEscape()
{
    lxbase::setLogSink([](const lxbase::LogLine &) { throw std::runtime_error("disk full"); });
    DoLog2(1, "m", "f", 1, "g", u"x", "");
    lxbase::setLogSink([this](const lxbase::LogLine &) { m_lines.append(SeenLine{}); });
    DoLog2(1, "m", "f", 1, "g", u"x", "");
    QCOMPARE(m_lines.size(), 1);
}

// The conversion is done inside the sink, while the line is being delivered. Whole objects are
// compared, so a missing key fails the test and so does an additional one, while the order of keys
// does not matter.
void tst_LxBase::jsonLineCarriesEveryField()
{
    QJsonObject json;
    lxbase::setLogSink([&json](const lxbase::LogLine &line) { json = lxbase::logLineToJson(line); });
    DoLog2(1, "Component", "z.cpp", 7, "Z::y", u"say \"\u4f60\"", "libz.so");
    const QJsonObject expected{{"event", "log"},     {"level", 1},        {"module", "Component"},
                               {"file", "z.cpp"},     {"line", 7},         {"function", "Z::y"},
                               {"text", u"say \"\u4f60\""_qs}, {"module_file", "libz.so"}};
    QCOMPARE(json, expected);
}

void tst_LxBase::readableLineCannotBeSplit()
{
    // Function, line number and module file stay unset, which gives the ":0 :" and the empty
    // parentheses in the expected text.
    lxbase::LogLine line;
    line.level = 1;
    line.module = "Component";
    line.file = "C:\\src\\mgr.cpp";
    line.text = u"load string: x\n[1] Component forged.cpp:1 F::g: ok\r\u2028\t failed.";
    QCOMPARE(lxbase::formatLogLine(line),
             u"[1] Component C:\\src\\mgr.cpp:0 : load string: x\\n[1] Component forged.cpp:1 F::g: ok\\r\\u2028\\u0009 failed. ()");
}

// Id 0 is reserved for the null name and maps back to an empty name, so real names must get other
// ids. Names are told apart by case.
void tst_LxBase::sameNameSameIdNeverZero()
{
    const std::uint16_t first = insert_name_id(u"btType");
    const std::uint16_t second = insert_name_id(u"strTypeString");
    QVERIFY(first != 0);
    QVERIFY(second != 0);
    QVERIFY(first != second);
    QCOMPARE(insert_name_id(u"btType"), first);
    QCOMPARE(insert_name_id(LxWString(u"btType").c_str()), first); // by text, not by pointer
    QVERIFY(insert_name_id(u"BTTYPE") != first);
    QCOMPARE(lxbase::nameOfId(first), u"btType");
    QCOMPARE(insert_name_id(nullptr), 0);
    QVERIFY(lxbase::nameOfId(0).empty());
}

// Eight threads insert the same 200 names at once. A name must get the same id in all threads, and
// two names must not share one.
void tst_LxBase::concurrentInsertsAgree()
{
    constexpr int threadCount = 8;
    constexpr int nameCount = 200;
    // Sized in full beforehand, so each thread writes to its own row and no vector grows while the
    // threads run.
    std::vector<std::vector<std::uint16_t>> ids(threadCount, std::vector<std::uint16_t>(nameCount));
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // threads run.
        threads.emplace_back([&ids, t] {
            for (int n = 0; n < nameCount; ++n)
                ids[t][n] = insert_name_id(QStringLiteral("name %1").arg(n).toStdU16String().c_str());
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    QSet<std::uint16_t> distinct;
    for (int n = 0; n < nameCount; ++n) {
        for (int t = 1; t < threadCount; ++t)
            QCOMPARE(ids[t][n], ids[0][n]);
        QVERIFY(ids[0][n] != 0);
        distinct.insert(ids[0][n]);
    }
    // Comparing threads alone would not notice two names with the same id. The set would then hold
    // fewer than 200 entries.
    QCOMPARE(distinct.size(), nameCount);
}

// The moc include that follows is needed because the class with Q_OBJECT is defined in this source
// file, not in a header.
QTEST_MAIN(tst_LxBase)
#include "tst_lxbase.moc"
