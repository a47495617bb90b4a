// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QHash>

namespace zotipsd {

// The fields of a request's body sent as a url-encoded or a multipart form. A field sent twice
// keeps its values one after the other.
class FormDecoder
{
public:
    static bool isForm(const QByteArray &contentType);
    // False when the body is not a well-formed form of its type; fields and file names as far as
    // they were read.
    static bool decode(const QByteArray &contentType, const QByteArray &body, QHash<QByteArray, QByteArray> *fields,
                       QHash<QByteArray, QByteArray> *fileNames);

private:
    static void decodeUrlEncoded(const QByteArray &body, QHash<QByteArray, QByteArray> *fields);
    static bool decodeMultipart(const QByteArray &boundary, const QByteArray &body, QHash<QByteArray, QByteArray> *fields,
                                QHash<QByteArray, QByteArray> *fileNames);
};

} // namespace zotipsd
