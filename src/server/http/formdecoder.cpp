// SPDX-License-Identifier: Apache-2.0
#include "formdecoder.h"

#include <QByteArrayView>
#include <QList>
#include <QUrlQuery>

namespace zotipsd {

namespace {

QByteArray mediaType(const QByteArray &contentType)
{
    return contentType.split(';').first().trimmed().toLower();
}

// A parameter of a header value such as `form-data; name="image"; filename="a.png"`, unquoted;
// null when absent.
QByteArray parameter(const QByteArray &value, const QByteArray &name)
{
    const QList<QByteArray> parts = value.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts.at(i).trimmed();
        const qsizetype equals = part.indexOf('=');
        if (equals < 0 || part.left(equals).trimmed().toLower() != name)
            continue;
        QByteArray given = part.mid(equals + 1).trimmed();
        if (given.size() >= 2 && given.startsWith('"') && given.endsWith('"'))
            given = given.mid(1, given.size() - 2).replace("\\\"", "\"").replace("\\\\", "\\");
        return given.isNull() ? QByteArray("") : given;
    }
    return {};
}

} // namespace

bool FormDecoder::isForm(const QByteArray &contentType)
{
    const QByteArray type = mediaType(contentType);
    return type == "application/x-www-form-urlencoded" || type == "multipart/form-data";
}

bool FormDecoder::decode(const QByteArray &contentType, const QByteArray &body, QHash<QByteArray, QByteArray> *fields,
                         QHash<QByteArray, QByteArray> *fileNames)
{
    if (mediaType(contentType) == "application/x-www-form-urlencoded") {
        decodeUrlEncoded(body, fields);
        return true;
    }
    const QByteArray boundary = parameter(contentType, "boundary");
    return !boundary.isEmpty() && decodeMultipart(boundary, body, fields, fileNames);
}

// A form's "+" is a blank, which a query's is not.
void FormDecoder::decodeUrlEncoded(const QByteArray &body, QHash<QByteArray, QByteArray> *fields)
{
    const QUrlQuery query(QString::fromUtf8(QByteArray(body).replace('+', ' ')));
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded))
        (*fields)[name.toUtf8()].append(value.toUtf8());
}

// Parts between "--boundary" lines, each a head of its own (a Content-Disposition naming the field,
// and the file's name for a file) and its bytes, up to the line "--boundary--".
// Read here because neither Qt (it only writes multipart) nor Boost reads it, and the MIME library
// Debian keeps, GMime 3.2, would add 22 packages and 18 MiB to the server's install for the
// console's one upload form, GnuPG and its agents among them (its libgpgme needs them), and
// mimetic, which needs nothing more, has had no release since 2014. The console's forms need only
// this much: a name, a file's name and the bytes, with no transfer coding.
bool FormDecoder::decodeMultipart(const QByteArray &boundary, const QByteArray &body, QHash<QByteArray, QByteArray> *fields,
                                  QHash<QByteArray, QByteArray> *fileNames)
{
    const QByteArray dashBoundary = "--" + boundary;
    const QByteArray delimiter = "\r\n" + dashBoundary;
    // The first delimiter may open the body without the line break before it.
    qsizetype at = body.startsWith(dashBoundary) ? dashBoundary.size() : body.indexOf(delimiter);
    if (at < 0)
        return false;
    if (!body.startsWith(dashBoundary))
        at += delimiter.size();
    for (;;) {
        if (QByteArrayView(body).sliced(qMin(at, body.size())).startsWith("--"))
            return true; // the closing delimiter; what follows it is an epilogue
        const qsizetype lineEnd = body.indexOf("\r\n", at);
        const qsizetype headEnd = lineEnd < 0 ? -1 : body.indexOf("\r\n\r\n", lineEnd);
        if (headEnd < 0)
            return false;
        const qsizetype dataStart = headEnd + 4;
        const qsizetype dataEnd = body.indexOf(delimiter, dataStart);
        if (dataEnd < 0)
            return false;
        QByteArray name;
        QByteArray fileName;
        const QByteArray head = body.mid(lineEnd + 2, headEnd - lineEnd);
        for (const QByteArray &line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon < 0 || line.left(colon).trimmed().toLower() != "content-disposition")
                continue;
            const QByteArray value = line.mid(colon + 1).trimmed();
            name = parameter(value, "name");
            fileName = parameter(value, "filename");
        }
        if (name.isNull())
            return false;
        (*fields)[name].append(body.constData() + dataStart, dataEnd - dataStart);
        if (!fileName.isNull())
            fileNames->insert(name, fileName);
        at = dataEnd + delimiter.size();
    }
}

} // namespace zotipsd
