// SPDX-License-Identifier: Apache-2.0
#include "adminauth.h"

#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace zotipsd {

namespace {

QString tokenCommand(const QString &path)
{
    // The parentheses keep the umask inside a subshell, and with it a new file gets mode 0600. 32
    // bytes make 43 base64url characters without padding, above the minimum of 32.
    return QStringLiteral("(umask 077; head -c 32 /dev/urandom | basenc --base64url | tr -d '=\\n' > %1)").arg(path);
}

} // namespace

std::optional<AdminAuth> AdminAuth::fromTokenFile(const QString &path, QString *why)
{
    const std::optional<QByteArray> token = readSecretFile(path, QStringLiteral("admin token"), why);
    return token ? std::optional<AdminAuth>(AdminAuth(*token)) : std::nullopt;
}

std::optional<QByteArray> AdminAuth::readSecretFile(const QString &path, const QString &what, QString *why)
{
    // Fills in why, which must not be null, and gives the empty result, so each check below can
    // refuse in one statement.
    const auto refuse = [&](const QString &reason) {
        *why = QStringLiteral("%1; a good %2 file is made by: %3").arg(reason, what, tokenCommand(path));
        return std::nullopt;
    };
    // Opened without waiting, and looked at once open: a FIFO in the file's place would hold the
    // thread that opens or reads it until a writer came, which may be never.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return refuse(QStringLiteral("cannot read the %1 file %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno))));
    QFile file;
    // From here on the QFile owns the descriptor and closes it on every return.
    file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    struct stat status = {};
    // Asks about the open descriptor, not the path, so the file checked is the file read even if
    // the path is replaced meanwhile.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return refuse(QStringLiteral("the %1 file %2 is not a regular file").arg(what, path));
    // Any bit outside 0640 refuses the file: 0600 and 0400 pass, while 0644 leaves 0004 and 0660
    // leaves 0020.
    if ((status.st_mode & 07777 & ~0640) != 0)
        return refuse(QStringLiteral("the %1 file %2 has mode %3, which others may read or anyone change; at most 0640")
                          .arg(what, path).arg(status.st_mode & 07777, 4, 8, QLatin1Char('0')));
    // Reads a bounded piece of the first line; an empty file gives an empty secret, which
    // isGoodToken turns down.
    const QByteArray secret = file.readLine(4096).trimmed();
    if (!isGoodToken(secret))
        return refuse(QStringLiteral("the %1 in %2 must be at least %3 characters of A-Z, a-z, 0-9, '_' and '-'")
                          .arg(what, path).arg(kMinTokenLength));
    return secret;
}

bool AdminAuth::isGoodToken(const QByteArray &token)
{
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_-]{%1,}$").arg(kMinTokenLength));
    return form.match(QString::fromLatin1(token)).hasMatch();
}

bool AdminAuth::equalInConstantTime(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    // Collects the differing bits of all bytes and judges at the end, so the time taken does not
    // show where the first mismatch lies.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

QByteArray AdminAuth::bearerOf(const QByteArray &authorization)
{
    return authorization.startsWith("Bearer ") ? authorization.mid(7).trimmed() : QByteArray();
}

bool AdminAuth::isToken(const QByteArray &candidate) const
{
    // enabled() must be asked too: with no token set, an empty candidate would equal the empty
    // m_token.
    return enabled() && equalInConstantTime(candidate, m_token);
}

bool AdminAuth::authorizesBearer(const QByteArray &authorization) const
{
    // The scheme is matched exactly, with a capital B and one space; bearerOf gives an empty token
    // for anything else.
    return authorization.startsWith("Bearer ") && isToken(bearerOf(authorization));
}

QByteArray AdminAuth::fingerprint() const
{
    return enabled() ? QCryptographicHash::hash("zotipsd admin token " + m_token, QCryptographicHash::Sha256).toHex() : QByteArray();
}

} // namespace zotipsd
