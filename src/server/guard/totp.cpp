// SPDX-License-Identifier: Apache-2.0
#include "totp.h"

#include "adminauth.h"

#include <QCryptographicHash>
#include <QStringList>
#include <QUrl>
#include <cstdlib>
#include <liboath/oath.h>
#include <mutex>
#include <sodium.h>

namespace zotipsd {

namespace {

// Makes and checks one-time codes through liboath, and makes the secrets and recovery codes that
// go with them. Calls into liboath come after initialiseOnce. The caller of acceptedStep has to
// keep the step it returns and pass it as lastStep next time, or a code could be used twice.
// recoveryHash takes its input as it stands, so a code goes through typed first, both when it is
// stored and when it is entered.
void initialiseOnce()
{
    static std::once_flag done;
    std::call_once(done, [] { oath_init(); });
}

int flagsOf(Totp::Hash hash)
{
    switch (hash) {
    case Totp::Hash::Sha256:
        return OATH_TOTP_HMAC_SHA256;
    case Totp::Hash::Sha512:
        return OATH_TOTP_HMAC_SHA512;
    case Totp::Hash::Sha1:
        break;
    }
    // SHA-1 is liboath's default and has no flag of its own.
    return 0;
}

} // namespace

QByteArray Totp::newSecret()
{
    QByteArray secret(kSecretBytes, '\0');
    randombytes_buf(secret.data(), size_t(secret.size()));
    return secret;
}

QByteArray Totp::code(const QByteArray &secret, qint64 step, int digits, Hash hash)
{
    initialiseOnce();
    char output[16] = {};
    // The step goes in as its first second and liboath divides it back: step 3 is second 90.
    const int result = oath_totp_generate2(secret.constData(), size_t(secret.size()), time_t(step * kStepSeconds), kStepSeconds, 0,
                                           unsigned(digits), flagsOf(hash), output);
    return result == OATH_OK ? QByteArray(output) : QByteArray();
}

std::optional<qint64> Totp::acceptedStep(const QByteArray &secret, const QByteArray &code, qint64 nowSeconds, qint64 lastStep)
{
    // The length test also keeps an empty input from matching the empty code that a failure in
    // liboath gives.
    if (secret.isEmpty() || code.size() != kDigits)
        return std::nullopt;
    const qint64 now = stepAt(nowSeconds);
    // At second 95 the step is 3, so 2, 3 and 4 are tried; with lastStep 3 only 4 is left, and
    // with 4 none.
    for (qint64 step = std::max(now - 1, lastStep + 1); step <= now + 1; ++step) {
        if (AdminAuth::equalInConstantTime(Totp::code(secret, step), code))
            return step;
    }
    return std::nullopt;
}

QString Totp::base32(const QByteArray &secret)
{
    initialiseOnce();
    char *encoded = nullptr;
    size_t length = 0;
    if (oath_base32_encode(secret.constData(), size_t(secret.size()), &encoded, &length) != OATH_OK)
        return {};
    QString text = QString::fromLatin1(encoded, qsizetype(length));
    // liboath allocated the text, and fromLatin1 has copied it by now.
    std::free(encoded);
    return text.remove(QLatin1Char('='));
}

QString Totp::newRecoveryCode()
{
    QByteArray bytes(10, '\0');
    randombytes_buf(bytes.data(), size_t(bytes.size()));
    const QString code = base32(bytes);
    return QStringList{code.mid(0, 4), code.mid(4, 4), code.mid(8, 4), code.mid(12, 4)}.join(QLatin1Char('-'));
}

QByteArray Totp::typed(const QByteArray &code)
{
    QByteArray kept;
    for (const char c : code) {
        // "abcd-efgh" becomes "ABCDEFGH"; other characters stay, so a mistyped code simply fails
        // to match.
        if (c != ' ' && c != '-')
            kept.append(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
    }
    return kept;
}

QByteArray Totp::recoveryHash(const QByteArray &typedCode)
{
    // The fixed prefix is part of each stored hash: changing it would make the codes already
    // handed out useless.
    return QCryptographicHash::hash("zotipsd recovery code " + typedCode, QCryptographicHash::Sha256).toHex();
}

QString Totp::address(const QString &account, const QByteArray &secret)
{
    return QStringLiteral("otpauth://totp/zotipsd:%1?secret=%2&issuer=zotipsd&digits=%3&period=%4")
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(account)), base32(secret))
        .arg(kDigits)
        .arg(kStepSeconds);
}

} // namespace zotipsd
