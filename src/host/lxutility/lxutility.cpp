// SPDX-License-Identifier: Apache-2.0
#include "hostapi/lxutility/lxutility.h"
#include "lxutility/lxappdatapath.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QMutex>
#include <QStandardPaths>
#include <QSysInfo>

namespace {

QString toQString(const LxWString &text)
{
    return QString::fromStdU16String(text);
}

QMutex s_businessPathMutex;
QString s_businessPath;

QString defaultBusinessPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/zohost/business");
}

QString withTrailingSeparator(const QString &folder)
{
    // cleanPath() drops a trailing slash except that of a root, so the check adds exactly one
    // where needed: /data/x and /data/x/ both give /data/x/, and / stays as it is.
    QString native = QDir::toNativeSeparators(QDir::cleanPath(folder));
    if (!native.endsWith(QDir::separator()))
        native += QDir::separator();
    return native;
}

// The raw machine id must not leave the machine; peers get a keyed hash of it that only this
// application derives, so it stays stable without being the machine's identity for everyone.
std::string applicationSpecificId(const QByteArray &machineIdentity)
{
    static const QByteArray applicationKey = QByteArrayLiteral("zodoziredera machine id v1");
    const QByteArray digest =
        QMessageAuthenticationCode::hash(machineIdentity, applicationKey, QCryptographicHash::Sha256);
    // Half of the 32-byte digest is kept, which makes 32 hex digits. Another key text or length
    // would give each machine a new id.
    return digest.left(16).toHex().toStdString();
}

} // namespace

namespace LxUtility {

namespace ufile {

bool FileExist(const LxWString &path)
{
    // isFile() follows a symbolic link to its target and is false for a folder.
    return !path.empty() && QFileInfo(toQString(path)).isFile();
}

bool CheckDirectoryExist(const LxWString &path)
{
    return !path.empty() && QFileInfo(toQString(path)).isDir();
}

bool CreateAllDirectory(const LxWString &path)
{
    // mkpath() creates missing parents too and also succeeds when the folder already exists.
    return !path.empty() && QDir().mkpath(toQString(path));
}

} // namespace ufile

namespace AppDataPath {

void SetBusinessPath(const QString &folder)
{
    QMutexLocker lock(&s_businessPathMutex);
    s_businessPath = folder;
}

LxWString GetBusinessPath()
{
    QMutexLocker lock(&s_businessPathMutex);
    // The default is worked out at each call and not stored, so an empty folder keeps meaning the
    // default.
    const QString folder = s_businessPath.isEmpty() ? defaultBusinessPath() : s_businessPath;
    return withTrailingSeparator(folder).toStdU16String();
}

} // namespace AppDataPath

namespace minfo {

std::string getMid()
{
    QByteArray identity = QSysInfo::machineUniqueId();
    // Where the system has no id the host name is hashed instead, and the result then changes when
    // the machine is renamed.
    if (identity.isEmpty())
        identity = QSysInfo::machineHostName().toUtf8();
    return applicationSpecificId(identity);
}

} // namespace minfo

} // namespace LxUtility
