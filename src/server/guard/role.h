// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <optional>

namespace zotipsd {

// What an operator may do, each role all that the one before it may: viewers read tips, images,
// figures and their own account; editors also change tips and images; admins also manage the
// accounts and read the audit.
enum class Role { Viewer, Editor, Admin };

QString roleName(Role role);
std::optional<Role> roleNamed(const QString &name);
// Why an operator of this role may not do what needs `needed`, as a sentence; empty when it may.
QString whyRefused(Role role, Role needed);

} // namespace zotipsd
