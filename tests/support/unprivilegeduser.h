// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QList>

#include <sys/types.h>

// The process as the system's unprivileged user ("nobody") while it lives, so that file modes count,
// as root ignores them; back to root when it goes. Real and effective ids both change, since Qt asks
// the system by the real one whether a file may be written; the saved id stays root, to come back.
class UnprivilegedUser
{
public:
    UnprivilegedUser();
    ~UnprivilegedUser();
    UnprivilegedUser(const UnprivilegedUser &) = delete;
    UnprivilegedUser &operator=(const UnprivilegedUser &) = delete;

    bool isActive() const { return m_active; }

    static uid_t uid();
    static gid_t gid();

private:
    QList<gid_t> m_groups;
    bool m_changed = false;
    bool m_active = false;
};
