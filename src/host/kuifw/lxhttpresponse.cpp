// SPDX-License-Identifier: Apache-2.0
#include "hostapi/kuifw/lxhttpresponse.h"

#include "kuifw/lxhttpsettings.h"

#include <QTimer>

#include <algorithm>
#include <cstring>

// Holds one GET's answer as a read-only device. deliver() takes effect once and queues the
// response's deletion, so a receiver has to read the body before control returns to the event
// loop.
LxHttpResponse::LxHttpResponse(const QString &tag, QObject *parent)
    : QIODevice(parent),
      // A module's tag may be a literal in its own image, gone once the module is unloaded.
      m_tag(tag.constData(), tag.size()),
      m_dropGeneration(LxHttpSettings::dropGeneration(tag))
{
}

LxHttpResponse::~LxHttpResponse() = default;

QString LxHttpResponse::tag() const
{
    return m_tag;
}

bool LxHttpResponse::isObsoleted() const
{
    // A response made at generation 2 is obsolete once a drop makes it 3; one made afterwards
    // starts at 3.
    return LxHttpSettings::dropGeneration(m_tag) != m_dropGeneration;
}

bool LxHttpResponse::isSequential() const
{
    return false;
}

qint64 LxHttpResponse::size() const
{
    return m_body.size();
}

qint64 LxHttpResponse::readData(char *data, qint64 maxSize)
{
    // With 10 bytes held and pos() at 8, a request for 4 gets 2.
    const qint64 count = std::min(maxSize, m_body.size() - pos());
    if (count <= 0)
        return 0;
    std::memcpy(data, m_body.constData() + pos(), static_cast<size_t>(count));
    return count;
}

qint64 LxHttpResponse::writeData(const char *, qint64)
{
    return -1;
}

void LxHttpResponse::failLater()
{
    // Queued, so that the caller has the response before finished() is emitted.
    QTimer::singleShot(0, this, [this] { deliver(false, {}); });
}

void LxHttpResponse::deliver(bool success, const QByteArray &body)
{
    if (m_delivered)
        return;
    m_delivered = true;
    m_body = success ? body : QByteArray();
    open(QIODevice::ReadOnly);
    emit finished(success);
    deleteLater();
}
