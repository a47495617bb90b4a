// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QString>
#include <QTest>

#include <unistd.h>

// A small tmpfs that a test mounts over a folder of its own, owned by the unprivileged user, and fills
// or makes read-only. It is unmounted when it goes, also when the test fails; and since the process
// keeps its mounts to itself (enterPrivateMounts), none outlives the process however it ends.
class ScratchDisk
{
public:
    // Gives the process a mount namespace of its own in which mounts do not propagate. Done before
    // any thread starts, it holds for every thread; the first disk does it otherwise, for the thread
    // that mounts it and the processes it starts. Empty when done, otherwise why not.
    static QString enterPrivateMounts();

    ScratchDisk(const QString &folder, qint64 bytes);
    ~ScratchDisk();
    ScratchDisk(const ScratchDisk &) = delete;
    ScratchDisk &operator=(const ScratchDisk &) = delete;

    bool isMounted() const { return m_mounted; }
    QString error() const { return m_error; }
    QString path() const { return QString::fromLocal8Bit(m_folder); }

    // Takes every free byte with a file of its own, "filler" at the top; release() gives them back.
    bool fill();
    void release();
    bool remountReadOnly();

private:
    QByteArray m_folder;
    bool m_mounted = false;
    QString m_error;
};

// As root, and in CI, a suite must have its disks: a skip would hide what it tests.
#define QVERIFY_SCRATCH_DISK(disk)                                                                      \
    do {                                                                                                \
        if (!(disk).isMounted()) {                                                                      \
            if (::geteuid() == 0 || qEnvironmentVariableIsSet("CI"))                                    \
                QFAIL(qPrintable((disk).error()));                                                      \
            QSKIP(qPrintable("not root, so no disk of its own: " + (disk).error()));                    \
        }                                                                                               \
    } while (false)
