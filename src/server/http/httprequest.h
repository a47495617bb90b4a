// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QUrlQuery>

namespace zotipsd {

// One request as the handlers see it, on the server's thread while the handler runs.
struct HttpRequest
{
    QByteArray method; // HEAD is served as GET, without the body
    QByteArray path;   // as sent, still percent-encoded
    QByteArray rawQuery;
    QList<QPair<QByteArray, QByteArray>> headers; // as sent, in their order
    QByteArray body;                     // unless the body is a form
    QHash<QByteArray, QByteArray> form;  // the fields of a url-encoded or multipart form
    QHash<QByteArray, QByteArray> fileNames; // of a multipart form's file fields, as the client named them
    QHostAddress client;                 // the peer, or whom a trusted proxy named
    bool viaHttps = false;               // a trusted proxy says the client came by https

    // A header's first value, empty when absent; names are compared without case.
    QByteArray header(const char *name) const;
    // The number of times a header was sent.
    int headerCount(const char *name) const;
    QUrlQuery query() const { return QUrlQuery(QString::fromLatin1(rawQuery)); }
};

} // namespace zotipsd
