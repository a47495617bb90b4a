// SPDX-License-Identifier: Apache-2.0
#include "logrecord.h"
#include "modulefilename.h"

#include "lxbase/lxlogsink.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QtTest>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

// Allocations of at least this many bytes fail while a test arms it, to reach the growth path's
// out-of-memory exit with the real allocator interface.
static std::atomic<std::size_t> s_failAllocationsFrom{SIZE_MAX};

// Replaces the allocator for the whole test program. With the threshold at SIZE_MAX ordinary
// requests pass; a test lowers it to make larger ones throw.
void *operator new(std::size_t size)
{
    if (size >= s_failAllocationsFrom.load())
        throw std::bad_alloc();
    // malloc(0) may return null, which would look like a failure here, so a request for zero bytes
    // asks for one.
    if (void *memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}

// Sanitizer runtimes bring their own array forms, which would bypass the one above.
void *operator new[](std::size_t size)
{
    return operator new(size);
}

// Memory from the operator new above comes from malloc, so all the delete forms have to hand it to
// free, which ignores null.
void operator delete(void *memory) noexcept
{
    std::free(memory);
}

void operator delete(void *memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void *memory) noexcept
{
    std::free(memory);
}

void operator delete[](void *memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace {

// A copy of one emitted line that owns its strings, so a test can read them after the record is
// gone.
struct Emitted
{
    std::uint16_t level = 0;
    std::string module, file, function, moduleFile;
    std::uint16_t line = 0;
    std::u16string text;
};

// QCOMPARE prints both values of a failed QString comparison, which makes a mismatch readable.
QString q(const std::u16string &text)
{
    return QString::fromStdU16String(text);
}

// Distinct units, so that a text copied to the wrong place shows.
std::string asciiRun(int length, std::size_t offset = 0)
{
    // The offset continues the alphabet from an earlier piece: asciiRun(3, 25) gives "zab".
    std::string run;
    for (std::size_t i = 0; i < std::size_t(length); ++i)
        run += char('a' + (offset + i) % 26);
    return run;
}

// Returned as a temporary, so the caller's record is built in place and there is no second object
// whose destruction could emit another line.
LogRecord newRecord()
{
    return LogRecord("Component", 1, "source.cpp", 12, "Test::run");
}

} // namespace

class tst_LogRecord : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void growsInBlocksThatHoldTextAndTerminator_data();
    void growsInBlocksThatHoldTextAndTerminator();
    void disabledLevelEmitsOnceWithoutTextWork();
    void emptyRecordEmitsEmptyText();
    void piecesChainInOrder();
    void nullNarrowStringAppendsNothing();
    void exceptionLeavingScopeStillEmits();
    void failedGrowthThrowsAndKeepsText();
    void narrowTextConvertsFromLocale_data();
    void narrowTextConvertsFromLocale();
    void componentRecordPassesExactArguments();

private:
    QList<Emitted> m_emitted;
    std::string m_savedLocale;
};

void tst_LogRecord::initTestCase()
{
    // With a null locale this only asks for the current one. The answer may be overwritten by the
    // next setlocale call, so it is kept as a string.
    m_savedLocale = std::setlocale(LC_ALL, nullptr);
    // The conversion tests feed UTF-8 bytes, which decode as expected only in a UTF-8 locale.
    QVERIFY(std::setlocale(LC_ALL, "C.UTF-8"));
    zdr::computeModuleFileName();
    lxbase::setLogSink([this](const lxbase::LogLine &line) {
        m_emitted.append({line.level, line.module, line.file, line.function, line.moduleFile,
                          line.line, line.text});
    });
}

void tst_LogRecord::cleanupTestCase()
{
    // The sink captured this test object, so it is removed before the object goes away.
    lxbase::setLogSink({});
    std::setlocale(LC_ALL, m_savedLocale.c_str());
}

void tst_LogRecord::init()
{
    m_emitted.clear();
    // disabledLevelEmitsOnceWithoutTextWork() moves the threshold, so it is set again for every
    // row.
    lxbase::setLogThreshold(lxbase::LogDebug);
}

void tst_LogRecord::growsInBlocksThatHoldTextAndTerminator_data()
{
    QTest::addColumn<QList<int>>("pieces"); // lengths in units, appended one after the other
    QTest::addColumn<bool>("wide");
    QTest::addColumn<quint32>("capacity");
    // Capacity leaves out the terminator, so it is one less than the buffer size: 511 units still
    // fit the inline 512. A text of 1000 + 23 units needs 1024 with its terminator and just fits,
    // while 1000 + 24 needs 1025 and moves on to 2048.
    QTest::newRow("511 inline") << QList<int>{511} << false << 511u;
    QTest::newRow("512 to 1024") << QList<int>{512} << false << 1023u;
    QTest::newRow("511 then one more") << QList<int>{511, 1} << false << 1023u;
    QTest::newRow("1023 fills 1024") << QList<int>{1000, 23} << false << 1023u;
    QTest::newRow("1024 to 2048") << QList<int>{1000, 24} << false << 2047u;
    QTest::newRow("1500 to 2048") << QList<int>{1500} << false << 2047u;
    QTest::newRow("1500 in steps") << QList<int>{300, 300, 300, 300, 300} << false << 2047u;
    QTest::newRow("wide 511 inline") << QList<int>{500, 11} << true << 511u;
    QTest::newRow("wide 1500 to 2048") << QList<int>{400, 1100} << true << 2047u;
}

void tst_LogRecord::growsInBlocksThatHoldTextAndTerminator()
{
    QFETCH(QList<int>, pieces);
    QFETCH(bool, wide);
    QFETCH(quint32, capacity);
    std::u16string expected;
    {
        LogRecord record = newRecord();
        for (int length : pieces) {
            // Starting at the length so far keeps the alphabet running across pieces: after 511
            // units ending in "q", the next piece begins with "r".
            const std::string piece = asciiRun(length, expected.size());
            const std::u16string widePiece(piece.begin(), piece.end());
            // The two branches cover different entry points: UTF-16 text through the stream
            // operator, narrow text with a length through append().
            if (wide)
                record << widePiece;
            else
                record.append(piece.data(), piece.size());
            expected += widePiece;
        }
        QCOMPARE(record.length(), quint32(expected.size()));
        QCOMPARE(record.capacity(), capacity);
        QCOMPARE(record.usesInlineBuffer(), capacity == 511u);
        QCOMPARE(record.text()[record.length()], u'\0');
    }
    QCOMPARE(m_emitted.size(), 1);
    QCOMPARE(q(m_emitted.first().text), q(expected));
}

void tst_LogRecord::disabledLevelEmitsOnceWithoutTextWork()
{
    // The record has level 1, so a threshold of 2 disables it.
    lxbase::setLogThreshold(2);
    {
        LogRecord record = newRecord();
        QVERIFY(!record.isEnabled());
        // Both long texts exceed the inline buffer, so the unchanged length and capacity show that
        // nothing was converted, copied or allocated for them.
        const std::string narrow(5000, 'x');
        record.append(narrow.data(), narrow.size());
        record << narrow.c_str() << std::u16string(3000, u'y') << "literal";
        QCOMPARE(record.length(), 0u);
        QCOMPARE(record.capacity(), 511u);
        QVERIFY(record.usesInlineBuffer());
        // The host drops a disabled level's line before its sink; switched on by now, the level lets
        // the record's one call through to show it.
        lxbase::setLogThreshold(lxbase::LogDebug);
    }
    QCOMPARE(m_emitted.size(), 1);
    QCOMPARE(m_emitted.first().level, 1);
    QVERIFY(m_emitted.first().text.empty());
}

void tst_LogRecord::emptyRecordEmitsEmptyText()
{
    {
        LogRecord record = newRecord();
        QVERIFY(record.text());
        QCOMPARE(record.text()[0], u'\0');
    }
    QCOMPARE(m_emitted.size(), 1);
    QVERIFY(m_emitted.first().text.empty());
}

void tst_LogRecord::piecesChainInOrder()
{
    // The array is longer than its text; the expected line shows that appending stops at the
    // terminator and leaves out the 26 bytes after "buffer".
    char buffer[32] = "buffer";
    const char *pointer = "pointer";
    // The temporary record dies at the end of this statement, so its line has been emitted by the
    // next one.
    newRecord() << "error code message: " << std::u16string(u"\u4e0d\u8db3") << ", " << pointer << ", "
                << buffer << ".";
    QCOMPARE(m_emitted.size(), 1);
    QCOMPARE(q(m_emitted.first().text), u"error code message: \u4e0d\u8db3, pointer, buffer."_qs);
}

void tst_LogRecord::nullNarrowStringAppendsNothing()
{
    const char *null = nullptr;
    {
        LogRecord record = newRecord();
        record << "load string: " << null << " failed.";
        record.append(null);
        record.append(null, 10);
        // 13 units of "load string: " and 8 of " failed."; the three null strings add nothing,
        // even the one given a count of 10.
        QCOMPARE(record.length(), 21u);
    }
    QCOMPARE(m_emitted.size(), 1);
    QCOMPARE(q(m_emitted.first().text), u"load string:  failed.");
}

void tst_LogRecord::exceptionLeavingScopeStillEmits()
{
    bool caught = false;
    try {
        // The record is destroyed while the stack unwinds, before the handler runs, and still has
        // to emit what it holds.
        LogRecord record = newRecord();
        record << "before the throw";
        throw std::runtime_error("fails mid-line");
    } catch (const std::runtime_error &) {
        caught = true;
    }
    QVERIFY(caught);
    QCOMPARE(m_emitted.size(), 1);
    QCOMPARE(q(m_emitted.first().text), u"before the throw");
}

void tst_LogRecord::failedGrowthThrowsAndKeepsText()
{
    const std::string held = asciiRun(500);
    const std::string more = asciiRun(100);
    bool threw = false;
    {
        LogRecord record = newRecord();
        record.append(held.data(), held.size());
        // 500 + 100 units outgrow the inline 511, so the record asks for 1024 units. The threshold
        // equals exactly that many bytes, and smaller allocations still work.
        s_failAllocationsFrom = 1024 * sizeof(LxWChar);
        try {
            record.append(more.data(), more.size());
        } catch (const std::bad_alloc &) {
            threw = true;
        }
        // Restored before the checks, which may allocate memory themselves.
        s_failAllocationsFrom = SIZE_MAX;
        QCOMPARE(record.length(), 500u);
        QVERIFY(record.usesInlineBuffer());
        // A length the 32-bit count cannot hold fails the same way, before a byte is read.
        QVERIFY_THROWS_EXCEPTION(std::bad_alloc, record.append(more.data(), std::size_t(1) << 32));
    }
    QVERIFY(threw);
    QCOMPARE(m_emitted.size(), 1);
    // The 100 units whose append failed must not show up, not even in part.
    QCOMPARE(q(m_emitted.first().text), QString::fromStdString(held));
}

void tst_LogRecord::narrowTextConvertsFromLocale_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("two and three bytes per character")
        << QByteArray("\xc3\xa9t\xc3\xa9 \xe5\xa4\x8f\xe5\xa4\xa9") << u"\u00e9t\u00e9 \u590f\u5929"_qs;
    QTest::newRow("long ascii runs between characters")
        << QByteArray("load string: {\"status\":500,\"message\":\"\xe6\x9c\x8d\xe5\x8a\xa1\"} failed.")
        << u"load string: {\"status\":500,\"message\":\"\u670d\u52a1\"} failed."_qs;
    // One character of four bytes becomes two UTF-16 units, so with the "a" the record's length is
    // 3.
    QTest::newRow("four bytes to a surrogate pair") << QByteArray("a\xf0\x9f\x98\x80") << u"a\U0001F600"_qs;
    // The literal is split after each escape because "b" and "c" are hex digits and would
    // otherwise be read as part of it.
    QTest::newRow("invalid byte replaced, conversion goes on") << QByteArray("a\xff" "b\x80" "c")
                                                               << u"a\uFFFDb\uFFFDc"_qs;
    // The two bytes left of a three-byte character give one replacement character, not two.
    QTest::newRow("cut-off character at the end") << QByteArray("ab\xe5\xa4") << u"ab\uFFFD"_qs;
}

void tst_LogRecord::narrowTextConvertsFromLocale()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    {
        LogRecord record = newRecord();
        record.append(bytes.constData(), std::size_t(bytes.size()));
        // QString counts UTF-16 units as the record does, so a surrogate pair counts as 2 on both
        // sides.
        QCOMPARE(record.length(), quint32(text.size()));
        record << bytes.constData(); // zero-terminated, the same conversion
    }
    QCOMPARE(m_emitted.size(), 1);
    QCOMPARE(q(m_emitted.first().text), text + text);
}

void tst_LogRecord::componentRecordPassesExactArguments()
{
    // The logging statement has to stay on the very next line; anything put between the two makes
    // the expected line number wrong.
    const int line = __LINE__ + 1;
    ZDR_LOG("ZgNotifyChannelTipMgr::requestTipDatas") << "make request url error";

    QCOMPARE(m_emitted.size(), 1);
    const Emitted &emitted = m_emitted.first();
    QCOMPARE(emitted.level, 1);
    QCOMPARE(emitted.module, std::string("Component"));
    QCOMPARE(emitted.file, std::string(__FILE__));
    QCOMPARE(emitted.line, line);
    QCOMPARE(emitted.function, std::string("ZgNotifyChannelTipMgr::requestTipDatas"));
    // The message streamed in is just the last part; the "name : ...; " prefix comes from ZDR_LOG.
    QCOMPARE(q(emitted.text), u"name : com.zo.doziredera; make request url error");
    // The component's code is linked into this test, so the module file is the test executable
    // itself.
    QCOMPARE(QString::fromStdString(emitted.moduleFile),
             QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

QTEST_MAIN(tst_LogRecord)
#include "tst_logrecord.moc"
