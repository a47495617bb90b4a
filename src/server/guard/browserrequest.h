// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QUrlQuery>

namespace zotipsd {

struct HttpRequest;

// What the console and its guards read of a browser's request, copied on the HTTP thread so that
// the store's thread can read it after the request's own headers are gone.
struct BrowserRequest
{
    QByteArray path;
    QByteArray rawQuery;
    QByteArray cookie;
    QByteArray origin;
    QByteArray host;
    QHostAddress client;
    bool viaHttps = false;
    QHash<QByteArray, QByteArray> form;
    QHash<QByteArray, QByteArray> fileNames;

    static BrowserRequest of(const HttpRequest &request);
    QUrlQuery query() const { return QUrlQuery(QString::fromLatin1(rawQuery)); }
    // The value of one cookie the browser sent, empty when it sent none of that name.
    QByteArray cookieNamed(const QByteArray &name) const;
    // Browsers send Origin with every form post; the page that sent it must be this server's, as
    // the browser reached it (the Host it sent the post to), behind a proxy with TLS too.
    bool isSameOrigin() const;
};

} // namespace zotipsd
