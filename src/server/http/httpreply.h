// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <memory>

namespace zotipsd {

// One answer: made on any thread, written by the server's.
struct HttpReply
{
    int status = 200;
    QByteArray contentType = QByteArrayLiteral("application/json");
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Held until the body is written, so that whoever shares the body's bytes out knows they are in use.
    std::shared_ptr<const void> inUse;

    HttpReply &withHeader(const QByteArray &name, const QByteArray &value)
    {
        headers.append({name, value});
        return *this;
    }
};

inline HttpReply textReply(int status, const QByteArray &body)
{
    return {status, QByteArrayLiteral("text/plain; charset=utf-8"), body, {}, {}};
}

} // namespace zotipsd
