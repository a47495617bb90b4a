// SPDX-License-Identifier: Apache-2.0
#include "utf16numbers.h"

#include <QTest>

// Pins down how zdr::parseUnsigned64 and zdr::parseSigned32 read a number from zero-terminated
// UTF-16 text. Both skip leading blanks, take an optional sign and read digits up to the first
// other character, giving 0 when there are none. Values out of range stop at the limit of the
// type. The data rows hold QStrings, which the test functions convert before the call.
class tst_Utf16Numbers : public QObject
{
    Q_OBJECT

private slots:
    void unsigned64_data();
    void unsigned64();
    void signed32_data();
    void signed32();
    void nullText();
};

void tst_Utf16Numbers::unsigned64_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint64>("expected");

    QTest::newRow("plain") << QStringLiteral("5000000001") << Q_UINT64_C(5000000001);
    QTest::newRow("empty") << QString() << Q_UINT64_C(0);
    QTest::newRow("no digits") << QStringLiteral("uid") << Q_UINT64_C(0);
    QTest::newRow("blanks and plus") << QStringLiteral(" \t\n\v\f\r+17") << Q_UINT64_C(17);
    // Blanks are skipped only in front of the sign; after it a digit has to follow.
    QTest::newRow("blank after sign stops") << QStringLiteral("+ 17") << Q_UINT64_C(0);
    QTest::newRow("stops at first other character") << QStringLiteral("12.5e3") << Q_UINT64_C(12);
    // U+0663 is a digit in Unicode, but only 0 to 9 count here.
    QTest::newRow("non-ASCII digit stops") << QStringLiteral("12\u0663") << Q_UINT64_C(12);
    QTest::newRow("no-break space is not a blank") << QStringLiteral("\u00a07") << Q_UINT64_C(0);
    QTest::newRow("largest") << QStringLiteral("18446744073709551615") << Q_UINT64_C(18446744073709551615);
    // One above the largest value stays at the largest value instead of wrapping to 0.
    QTest::newRow("overflow saturates") << QStringLiteral("18446744073709551616") << Q_UINT64_C(18446744073709551615);
    QTest::newRow("long overflow saturates") << QStringLiteral("999999999999999999999999x") << Q_UINT64_C(18446744073709551615);
    // The minus is applied to the unsigned value: 2^64 - 1 is the largest one.
    QTest::newRow("minus negates modulo 2^64") << QStringLiteral("-1") << Q_UINT64_C(18446744073709551615);
    QTest::newRow("minus zero") << QStringLiteral("-0") << Q_UINT64_C(0);
    // Overflow is decided before the sign is applied, and the minus is then dropped. Negating the
    // saturated value would give 1.
    QTest::newRow("minus with overflow saturates") << QStringLiteral("-18446744073709551616") << Q_UINT64_C(18446744073709551615);
}

void tst_Utf16Numbers::unsigned64()
{
    QFETCH(QString, text);
    QFETCH(quint64, expected);
    // The temporary string lives until the comparison is done, so the pointer stays valid. The
    // cast gives both sides the one type QCOMPARE needs.
    QCOMPARE(quint64(zdr::parseUnsigned64(text.toStdU16String().c_str())), expected);
}

void tst_Utf16Numbers::signed32_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("expected");

    QTest::newRow("plain") << QStringLiteral("250") << 250;
    QTest::newRow("negative") << QStringLiteral("  -250points") << -250;
    QTest::newRow("no digits") << QStringLiteral("-") << 0;
    QTest::newRow("largest") << QStringLiteral("2147483647") << 2147483647;
    QTest::newRow("above saturates") << QStringLiteral("2147483648") << 2147483647;
    QTest::newRow("far above saturates") << QStringLiteral("99999999999999999999999") << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so the value has no plain
    // int literal.
    QTest::newRow("smallest") << QStringLiteral("-2147483648") << qint32(-2147483647 - 1);
    QTest::newRow("below saturates") << QStringLiteral("-2147483649") << qint32(-2147483647 - 1);
}

void tst_Utf16Numbers::signed32()
{
    QFETCH(QString, text);
    QFETCH(qint32, expected);
    QCOMPARE(qint32(zdr::parseSigned32(text.toStdU16String().c_str())), expected);
}

void tst_Utf16Numbers::nullText()
{
    // A null pointer reads as 0, just like an empty text.
    QCOMPARE(zdr::parseUnsigned64(nullptr), std::uint64_t(0));
    QCOMPARE(zdr::parseSigned32(nullptr), std::int32_t(0));
}

QTEST_MAIN(tst_Utf16Numbers)
#include "tst_utf16numbers.moc"
