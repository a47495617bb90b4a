// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace zotipsd {

// Time-based one-time codes (RFC 6238) through liboath: 30-second steps from 1970, six digits,
// HMAC-SHA1, as authenticator apps make them by default. A code is taken for the step before, the
// step and the step after now, and only for a step later than the last one taken, so that a code
// seen once cannot be used again.
class Totp
{
public:
    enum class Hash { Sha1, Sha256, Sha512 };
    static constexpr int kStepSeconds = 30;
    static constexpr int kDigits = 6;
    static constexpr int kSecretBytes = 20;

    static QByteArray newSecret();
    static qint64 stepAt(qint64 nowSeconds) { return nowSeconds / kStepSeconds; }
    // The code of a step; empty when liboath could not make one.
    static QByteArray code(const QByteArray &secret, qint64 step, int digits = kDigits, Hash hash = Hash::Sha1);
    // The step whose code this is, within one step of now and later than lastStep; none otherwise.
    static std::optional<qint64> acceptedStep(const QByteArray &secret, const QByteArray &code, qint64 nowSeconds, qint64 lastStep);
    // The secret as an authenticator app takes it: base32, and the otpauth address of the account.
    static QString base32(const QByteArray &secret);
    static QString address(const QString &account, const QByteArray &secret);

    // A code for when the authenticator is lost: 80 random bits as 16 of base32's letters and
    // digits, in four groups; taken once. The store keeps only its SHA-256, which 80 bits make
    // enough.
    static QString newRecoveryCode();
    // What is typed, without blanks and dashes, in capitals.
    static QByteArray typed(const QByteArray &code);
    static QByteArray recoveryHash(const QByteArray &typedCode);
};

} // namespace zotipsd
