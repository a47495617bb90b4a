// SPDX-License-Identifier: Apache-2.0
#include "zohosteventprinter.h"
#include "zohostpopup.h"

#include "framework/hostrecorder.h"

#include <QTest>

#include <cstdio>

namespace {

// Checks that text from outside cannot break or disguise a line of the printer's readable output.
// A row names an event and a text; printWith puts the text into one field of that event, and
// printed returns the bytes the printer wrote to a temporary stream. The test then wants exactly
// one line, free of control and separator characters, with the awkward characters shown as
// escapes.
enum class Event { PopupContent, PopupTitle, Ticket, HttpGet, DataReport, TipsRequest };

// The fields around the text are fixed and harmless, so anything odd in the output comes from the
// text. A new Event value needs its own case here, or nothing is printed and the test fails.
void printWith(ZohostEventPrinter &printer, Event event, const QString &text)
{
    switch (event) {
    case Event::PopupContent:
        printer.frameShown({QRect(0, 0, 270, 55), QString(), text, QString(), QString()});
        break;
    case Event::PopupTitle:
        printer.frameShown({QRect(0, 0, 270, 55), QString(), QString(), text, QString()});
        break;
    case Event::Ticket:
        printer.ticket({QStringLiteral("openGame"), text});
        break;
    case Event::HttpGet:
        printer.httpGet(QStringLiteral("http://127.0.0.1/") + text, QStringLiteral("doziredera"), true);
        break;
    case Event::DataReport:
        // The size is counted in UTF-8 bytes, not in characters of the QString; the two differ as
        // soon as the text is not plain ASCII.
        printer.dataReport({"pcsdkprotocol", text.toUtf8(), int(text.toUtf8().size()), 0});
        break;
    case Event::TipsRequest:
        printer.tipsRequest(text);
        break;
    }
}

QByteArray printed(Event event, const QString &text)
{
    std::FILE *stream = std::tmpfile();
    // Without a stream the result is empty, which the test rejects at its first check for a
    // closing line break.
    if (!stream)
        return {};
    {
        // The inner block destroys the printer before the stream is read, so whatever it still
        // writes at its end is included.
        ZohostEventPrinter printer(stream, false);
        printWith(printer, event, text);
    }
    QByteArray bytes;
    // C requires a repositioning between writing and reading on the same stream; rewind does this
    // and also flushes what was written.
    std::rewind(stream);
    char buffer[4096];
    for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, stream)) > 0;)
        bytes.append(buffer, qsizetype(count));
    std::fclose(stream);
    return bytes;
}

} // namespace

class tst_ZohostEventPrinter : public QObject
{
    Q_OBJECT

private slots:
    void readableLineStaysOneLine_data();
    void readableLineStaysOneLine();
};

void tst_ZohostEventPrinter::readableLineStaysOneLine_data()
{
    QTest::addColumn<Event>("event");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("line break in the content") << Event::PopupContent << QStringLiteral("line1\nline2")
                                               << QStringLiteral("line1\\nline2");
    QTest::newRow("carriage return in the title") << Event::PopupTitle << QStringLiteral("a\r\nb")
                                                  << QStringLiteral("a\\r\\nb");
    // U+2028 and U+2029 lie far above the control characters but still break a line in many
    // viewers, so a test for codes below 0x20 alone would let them through.
    QTest::newRow("line separator in a link argument") << Event::Ticket << QStringLiteral("42\u2028x")
                                                       << QStringLiteral("42\\u2028x");
    QTest::newRow("paragraph separator in a URL") << Event::HttpGet << QStringLiteral("a\u2029b")
                                                  << QStringLiteral("a\\u2029b");
    // Sent raw to a terminal, this sequence would clear the screen. Only the escape character is
    // replaced; the rest is harmless text and stays.
    QTest::newRow("escape character in a data report") << Event::DataReport << QStringLiteral("x\x1b[2Jy")
                                                       << QStringLiteral("x\\u001b[2Jy");
    // The text imitates the start of another output line. With the line break kept, it would look
    // like an event of its own.
    QTest::newRow("line break in a query the server got") << Event::TipsRequest
                                                          << QStringLiteral("a=1\n    0 ms  forged")
                                                          << QStringLiteral("a=1\\n    0 ms  forged");
}

void tst_ZohostEventPrinter::readableLineStaysOneLine()
{
    QFETCH(Event, event);
    QFETCH(QString, text);
    QFETCH(QString, shown);

    const QString line = QString::fromUtf8(printed(event, text));

    QVERIFY2(line.endsWith(QLatin1Char('\n')), qPrintable(line));
    QCOMPARE(line.count(QLatin1Char('\n')), 1);
    // The closing line break is cut off first, as it is itself below 0x20 and would fail the
    // check.
    for (const QChar c : line.chopped(1))
        QVERIFY2(c.unicode() >= 0x20 && c.category() != QChar::Separator_Line
                     && c.category() != QChar::Separator_Paragraph,
                 qPrintable(line));
    // The awkward characters have to be shown as escapes; dropping them would pass the checks
    // above but hide what was received.
    QVERIFY2(line.contains(shown), qPrintable(line));
}

QTEST_MAIN(tst_ZohostEventPrinter)
#include "tst_zohosteventprinter.moc"
