// SPDX-License-Identifier: Apache-2.0
#include "httprequest.h"

#include <microhttpd.h>
#include <strings.h>

namespace zotipsd {

QByteArray HttpRequest::header(const char *name) const
{
    const char *value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return value ? QByteArray(value) : QByteArray();
}

int HttpRequest::headerCount(const char *name) const
{
    struct Count
    {
        const char *name;
        int found = 0;
    } count{name};
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void *cls, MHD_ValueKind, const char *key, const char *) {
            auto *counting = static_cast<Count *>(cls);
            if (strcasecmp(key, counting->name) == 0)
                ++counting->found;
            return MHD_YES;
        },
        &count);
    return count.found;
}

} // namespace zotipsd
