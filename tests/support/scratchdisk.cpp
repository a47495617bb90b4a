// SPDX-License-Identifier: Apache-2.0
#include "scratchdisk.h"

#include "unprivilegeduser.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

bool s_entered = false;
QString s_mountProblem;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString ScratchDisk::enterPrivateMounts()
{
    if (s_entered)
        return s_mountProblem;
    s_entered = true;
    // A new namespace starts with copies of the old mounts, which may still be shared with the
    // originals; the recursive MS_PRIVATE stops later mounts from propagating back.
    if (::unshare(CLONE_NEWNS) != 0)
        s_mountProblem = QStringLiteral("no mount namespace of its own: ") + systemError();
    else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        s_mountProblem = QStringLiteral("mounts not made private: ") + systemError();
    else
        s_mountProblem.clear();
    return s_mountProblem;
}

ScratchDisk::ScratchDisk(const QString &folder, qint64 bytes)
    : m_folder(QFile::encodeName(QDir::cleanPath(folder)))
{
    m_error = enterPrivateMounts();
    if (!m_error.isEmpty())
        return;
    QDir().mkpath(folder);
    const QByteArray options = QStringLiteral("size=%1,mode=0755,uid=%2,gid=%3")
                                   .arg(bytes)
                                   .arg(UnprivilegedUser::uid())
                                   .arg(UnprivilegedUser::gid())
                                   .toLatin1();
    m_mounted = ::mount("tmpfs", m_folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0;
    if (!m_mounted)
        m_error = QStringLiteral("cannot mount a tmpfs on %1: %2").arg(folder, systemError());
}

ScratchDisk::~ScratchDisk()
{
    // Detaching is not refused as busy when files on the disk are still open.
    if (m_mounted)
        ::umount2(m_folder.constData(), MNT_DETACH);
}

bool ScratchDisk::fill()
{
    const QByteArray filler = m_folder + "/filler";
    const int descriptor = ::open(filler.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return false;
    // Large pieces first, then single bytes for what a page boundary left.
    const QByteArray piece(64 * 1024, 'f');
    // A 64 KiB write that fails or comes back short ends the first round; single bytes then go on
    // until a write fails, and the errno of that last failure is what is tested below.
    for (qsizetype size : {piece.size(), qsizetype(1)}) {
        while (::write(descriptor, piece.constData(), size_t(size)) == size) {
        }
    }
    const bool full = errno == ENOSPC;
    ::close(descriptor);
    return full;
}

void ScratchDisk::release()
{
    QFile::remove(QString::fromLocal8Bit(m_folder + "/filler"));
}

bool ScratchDisk::remountReadOnly()
{
    return ::mount(nullptr, m_folder.constData(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}
