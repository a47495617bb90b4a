// SPDX-License-Identifier: Apache-2.0
#include "browserrequest.h"

#include "httprequest.h"

namespace zotipsd {

BrowserRequest BrowserRequest::of(const HttpRequest &request)
{
    // Filled by position, so the order must follow the struct's members; two swapped byte arrays
    // would still compile.
    return {request.path,          request.rawQuery,    request.header("Cookie"), request.header("Origin"), request.header("Host"),
            request.client,        request.viaHttps,    request.form,             request.fileNames};
}

QByteArray BrowserRequest::cookieNamed(const QByteArray &name) const
{
    for (const QByteArray &pair : cookie.split(';')) {
        const QByteArray trimmed = pair.trimmed();
        // The '=' keeps a longer name with the same beginning from matching; the first match wins.
        if (trimmed.startsWith(name + '='))
            return trimmed.mid(name.size() + 1);
    }
    return {};
}

bool BrowserRequest::isSameOrigin() const
{
    return !host.isEmpty() && (origin == "http://" + host || origin == "https://" + host);
}

} // namespace zotipsd
