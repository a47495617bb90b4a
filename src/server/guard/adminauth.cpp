// SPDX-License-Identifier: Apache-2.0
#include "adminauth.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace zotipsd {

namespace {

QString tokenCommand(const QString &path)
{
    return QStringLiteral("(umask 077; head -c 32 /dev/urandom | basenc --base64url | tr -d '=\\n' > %1)").arg(path);
}

} // namespace

std::optional<AdminAuth> AdminAuth::fromTokenFile(const QString &path, QString *why)
{
    const auto refuse = [&](const QString &reason) {
        *why = QStringLiteral("%1; a good token file is made by: %2").arg(reason, tokenCommand(path));
        return std::nullopt;
    };
    // Opened without waiting, and looked at once open: a FIFO in the file's place would hold the
    // thread that opens or reads it until a writer came, which may be never.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return refuse(QStringLiteral("cannot read the admin token file %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    QFile file;
    file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return refuse(QStringLiteral("the admin token file %1 is not a regular file").arg(path));
    if ((status.st_mode & 07777 & ~0640) != 0)
        return refuse(QStringLiteral("the admin token file %1 has mode %2, which others may read or anyone change; at most 0640")
                          .arg(path).arg(status.st_mode & 07777, 4, 8, QLatin1Char('0')));
    const QByteArray token = file.readLine(4096).trimmed();
    if (!isGoodToken(token))
        return refuse(QStringLiteral("the admin token in %1 must be at least %2 characters of A-Z, a-z, 0-9, '_' and '-'")
                          .arg(path).arg(kMinTokenLength));
    return AdminAuth(token);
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
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

QByteArray AdminAuth::cookieValue(const QByteArray &cookieHeader, const QByteArray &name)
{
    for (const QByteArray &pair : cookieHeader.split(';')) {
        const QByteArray trimmed = pair.trimmed();
        if (trimmed.startsWith(name + '='))
            return trimmed.mid(name.size() + 1);
    }
    return {};
}

bool AdminAuth::isToken(const QByteArray &candidate) const
{
    return enabled() && equalInConstantTime(candidate, m_token);
}

bool AdminAuth::authorizesBearer(const QByteArray &authorization) const
{
    return authorization.startsWith("Bearer ") && isToken(authorization.mid(7).trimmed());
}

bool AdminAuth::authorizesCookie(const QByteArray &cookieHeader, qint64 now) const
{
    return enabled() && isValidCookie(cookieValue(cookieHeader, kCookieName), now);
}

QByteArray AdminAuth::sessionCookieHeader(qint64 now) const
{
    const QByteArray expiry = QByteArray::number(now + kSessionSeconds);
    return QByteArray(kCookieName) + '=' + expiry + '.' + sign("zotipsd session " + expiry) + "; Path=/; Max-Age="
           + QByteArray::number(kSessionSeconds) + "; HttpOnly; SameSite=Strict";
}

QByteArray AdminAuth::clearedCookieHeader()
{
    return QByteArray(kCookieName) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict";
}

QByteArray AdminAuth::sign(const QByteArray &text) const
{
    return QMessageAuthenticationCode::hash(text, m_token, QCryptographicHash::Sha256).toHex();
}

bool AdminAuth::isValidCookie(const QByteArray &value, qint64 now) const
{
    const qsizetype dot = value.indexOf('.');
    if (dot <= 0)
        return false;
    const QByteArray expiry = value.left(dot);
    bool isNumber = false;
    const qint64 expiresAt = expiry.toLongLong(&isNumber);
    return isNumber && expiresAt > now && equalInConstantTime(value.mid(dot + 1), sign("zotipsd session " + expiry));
}

} // namespace zotipsd
