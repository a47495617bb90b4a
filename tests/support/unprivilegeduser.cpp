// SPDX-License-Identifier: Apache-2.0
#include "unprivilegeduser.h"

#include <algorithm>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// Drops a root process to the ids of "nobody" for one object's lifetime and restores them after;
// it does nothing when the process is not root or there is no such account.
struct Ids
{
    uid_t uid = 65534;
    gid_t gid = 65534;
    bool known = false;
};

const Ids &nobody()
{
    static const Ids ids = [] {
        const passwd *entry = ::getpwnam("nobody");
        return entry ? Ids{entry->pw_uid, entry->pw_gid, true} : Ids{};
    }();
    return ids;
}

} // namespace

UnprivilegedUser::UnprivilegedUser()
{
    if (::geteuid() != 0 || !nobody().known)
        return;
    m_groups.resize(std::max(::getgroups(0, nullptr), 0));
    m_groups.resize(std::max(::getgroups(int(m_groups.size()), m_groups.data()), 0));
    m_changed = true;
    // Groups go first and the user id last, as the calls before it need root's rights; the saved
    // id of 0 lets the destructor return.
    m_active = ::setgroups(0, nullptr) == 0 && ::setresgid(gid(), gid(), 0) == 0 && ::setresuid(uid(), uid(), 0) == 0;
}

UnprivilegedUser::~UnprivilegedUser()
{
    if (m_changed && ::setresuid(0, 0, 0) == 0 && ::setresgid(0, 0, 0) == 0)
        ::setgroups(size_t(m_groups.size()), m_groups.data());
}

uid_t UnprivilegedUser::uid()
{
    return nobody().uid;
}

gid_t UnprivilegedUser::gid()
{
    return nobody().gid;
}
