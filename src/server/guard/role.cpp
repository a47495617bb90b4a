// SPDX-License-Identifier: Apache-2.0
#include "role.h"

namespace zotipsd {

// Turns roles into names and back, and puts a refusal into words. roleNamed searches with roleName
// itself, so the switch is where a name is spelled.
QString roleName(Role role)
{
    switch (role) {
    case Role::Viewer: return QStringLiteral("viewer");
    case Role::Editor: return QStringLiteral("editor");
    case Role::Admin: return QStringLiteral("admin");
    }
    return {};
}

std::optional<Role> roleNamed(const QString &name)
{
    for (const Role role : {Role::Viewer, Role::Editor, Role::Admin}) {
        if (roleName(role) == name)
            return role;
    }
    return std::nullopt;
}

QString whyRefused(Role role, Role needed)
{
    // Roles compare by their order in the enum: an Admin where Editor is needed passes, so a new
    // role must stand at its rank.
    if (role >= needed)
        return {};
    if (needed == Role::Editor)
        return QStringLiteral("A viewer may read tips and figures but not change tips or images; an editor or an admin may.");
    return QStringLiteral("Only an admin may manage accounts and read the audit; this account is %1.").arg(roleName(role));
}

} // namespace zotipsd
