// SPDX-License-Identifier: Apache-2.0
#include "secretbox.h"
#include "totp.h"

#include <QRegularExpression>
#include <QTest>

using namespace zotipsd;

// Checks one-time codes, sealed secrets and recovery codes with Qt Test, which runs each private
// slot as a test. A slot whose name ends in _data runs first and fills a table, and its namesake
// then runs once per row, fetching the columns by name. The hash type is registered as a metatype
// so that it can be such a column. The tests share no state, since each makes its own secrets,
// boxes and codes.
Q_DECLARE_METATYPE(Totp::Hash)

// The second factor's codes against RFC 6238's own test vectors, the window they are taken in,
// and the box their secrets are sealed in.
class TstTotp : public QObject
{
    Q_OBJECT
private slots:
    void codesAreTheRfcsTestVectors_data();
    void codesAreTheRfcsTestVectors();
    void aCodeIsTakenWithinOneStepAndOnlyAfterTheLastTaken_data();
    void aCodeIsTakenWithinOneStepAndOnlyAfterTheLastTaken();
    void aSealedSecretOpensOnlyUnderItsKeyAndUnchanged();
    void recoveryCodesAreTypedAsTheyCome();
};

void TstTotp::codesAreTheRfcsTestVectors_data()
{
    QTest::addColumn<qint64>("time");
    QTest::addColumn<Totp::Hash>("hash");
    QTest::addColumn<QByteArray>("code");
    const struct
    {
        qint64 time;
        const char *sha1;
        const char *sha256;
        const char *sha512;
    } vectors[] = {
        {59, "94287082", "46119246", "90693936"},
        {1111111109, "07081804", "68084774", "25091201"},
        {1111111111, "14050471", "67062674", "99943326"},
        {1234567890, "89005924", "91819424", "93441116"},
        {2000000000, "69279037", "90698825", "38618901"},
        {20000000000, "65353130", "77737706", "47863826"},
    };
    // Each time gives three rows, one per hash, and the time and hash in the row's name tell which
    // one failed.
    for (const auto &vector : vectors) {
        QTest::addRow("%lld s, SHA-1", vector.time) << vector.time << Totp::Hash::Sha1 << QByteArray(vector.sha1);
        QTest::addRow("%lld s, SHA-256", vector.time) << vector.time << Totp::Hash::Sha256 << QByteArray(vector.sha256);
        QTest::addRow("%lld s, SHA-512", vector.time) << vector.time << Totp::Hash::Sha512 << QByteArray(vector.sha512);
    }
}

// Eight digits of the RFC's seeds, ASCII "1234567890" repeated to the hash's length.
void TstTotp::codesAreTheRfcsTestVectors()
{
    QFETCH(qint64, time);
    QFETCH(Totp::Hash, hash);
    QFETCH(QByteArray, code);
    const int length = hash == Totp::Hash::Sha1 ? 20 : hash == Totp::Hash::Sha256 ? 32 : 64;
    // Seven repeats give 70 characters, enough to cut the longest seed of 64 from; SHA-1 takes the
    // first 20.
    const QByteArray seed = QByteArray("1234567890").repeated(7).left(length);
    // With the RFC's 30-second steps, 59 s falls in step 1.
    QCOMPARE(Totp::code(seed, Totp::stepAt(time), 8, hash), code);
}

void TstTotp::aCodeIsTakenWithinOneStepAndOnlyAfterTheLastTaken_data()
{
    QTest::addColumn<int>("offset");   // the code's step from now's
    QTest::addColumn<int>("lastTaken"); // from now's
    QTest::addColumn<bool>("taken");
    // A last taken step of -5 lies well below the window, so in these five rows only the distance
    // from now decides.
    QTest::newRow("now's") << 0 << -5 << true;
    QTest::newRow("the step before") << -1 << -5 << true;
    QTest::newRow("the step after") << 1 << -5 << true;
    QTest::newRow("two steps before") << -2 << -5 << false;
    QTest::newRow("two steps after") << 2 << -5 << false;
    QTest::newRow("now's, taken already") << 0 << 0 << false;
    // Within the window, yet refused: the code's step must be later than the last one taken, and
    // -1 is not above 0.
    QTest::newRow("the step before, now's taken") << -1 << 0 << false;
    QTest::newRow("the step after, now's taken") << 1 << 0 << true;
}

void TstTotp::aCodeIsTakenWithinOneStepAndOnlyAfterTheLastTaken()
{
    QFETCH(int, offset);
    QFETCH(int, lastTaken);
    QFETCH(bool, taken);
    const QByteArray secret = Totp::newSecret();
    const qint64 now = 1767225600 + 7; // within a step, so that its bounds do not move under the test
    const qint64 step = Totp::stepAt(now);
    const std::optional<qint64> accepted = Totp::acceptedStep(secret, Totp::code(secret, step + offset), now, step + lastTaken);
    QCOMPARE(accepted.has_value(), taken);
    // The step returned is the code's own, not now's, so a code from the step after yields step +
    // 1.
    if (taken)
        QCOMPARE(*accepted, step + offset);
    // With 0 as the last taken step, neither refusal below can come from reuse: the first is due
    // to the missing digits, the second to the other secret.
    QVERIFY(!Totp::acceptedStep(secret, Totp::code(secret, step).left(5), now, 0));
    QVERIFY(!Totp::acceptedStep(Totp::newSecret(), Totp::code(secret, step), now, 0));
}

void TstTotp::aSealedSecretOpensOnlyUnderItsKeyAndUnchanged()
{
    const SecretBox box("the-key-of-this-test-0123456789abcdef");
    const QByteArray secret = Totp::newSecret();
    const QByteArray sealed = box.seal(secret);
    QVERIFY(!sealed.contains(secret) && !sealed.contains(Totp::base32(secret).toLatin1()));
    QCOMPARE(box.open(sealed), std::optional<QByteArray>(secret));
    // Sealing the same secret twice must give different results, so equal secrets can't be
    // recognised by their sealed form.
    QVERIFY(box.seal(secret) != sealed);
    QVERIFY(!SecretBox("another-key-of-this-test-0123456789ab").open(sealed));
    // The sealed form is Base64, so it is decoded first; the flipped bit then changes a real byte
    // instead of making the text malformed.
    QByteArray changed = QByteArray::fromBase64(sealed);
    changed[changed.size() - 1] = char(changed.at(changed.size() - 1) ^ 1);
    QVERIFY(!box.open(changed.toBase64()));
    // A box made without a key must not open what a keyed one sealed.
    QVERIFY(!SecretBox().open(sealed));
}

void TstTotp::recoveryCodesAreTypedAsTheyCome()
{
    const QString code = Totp::newRecoveryCode();
    QVERIFY2(QRegularExpression(QStringLiteral("^[A-Z2-7]{4}(-[A-Z2-7]{4}){3}$")).match(code).hasMatch(), qPrintable(code));
    const QByteArray hash = Totp::recoveryHash(Totp::typed(code.toLatin1()));
    // Lower case with spaces for hyphens must hash the same, so typed() has to even out both
    // before the hash is taken.
    QCOMPARE(Totp::recoveryHash(Totp::typed(code.toLower().replace('-', ' ').toLatin1())), hash);
    QVERIFY(Totp::newRecoveryCode() != code);
}

QTEST_GUILESS_MAIN(TstTotp)
#include "tst_totp.moc"
