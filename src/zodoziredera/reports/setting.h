// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QtGlobal>

namespace zdr {

// A setting of the module: the environment variable of that name when it is set, else the default
// built in at compile time.
inline QString setting(const char *name, const char *builtIn)
{
    return qEnvironmentVariableIsEmpty(name) ? QString::fromUtf8(builtIn) : qEnvironmentVariable(name);
}

} // namespace zdr
