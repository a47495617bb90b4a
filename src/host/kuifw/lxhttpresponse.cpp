// SPDX-License-Identifier: Apache-2.0
#include "hostapi/kuifw/lxhttpresponse.h"

#include "kuifw/lxhttpsettings.h"

#include <QNetworkReply>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace {

// Bounds what the network layer buffers ahead of us, so that an oversized body is noticed early.
constexpr qint64 kReplyReadBufferBytes = 256 * 1024;

bool isSuccessStatus(const QVariant &status)
{
    const int code = status.toInt();
    return code >= 200 && code <= 299;
}

} // namespace

LxHttpResponse::LxHttpResponse(const QString &tag, QObject *parent)
    : QIODevice(parent),
      // A module's tag may be a literal in its own image, gone once the module is unloaded.
      m_tag(tag.constData(), tag.size()),
      m_dropGeneration(LxHttpSettings::dropGeneration(tag)),
      m_maxBodyBytes(LxHttpSettings::maxBodySize())
{
}

LxHttpResponse::~LxHttpResponse()
{
    // Freed while still under way: the transfer ends without an answer. (The network access manager
    // frees the replies it still has when it goes.)
    if (m_reply)
        m_reply->deleteLater();
}

QString LxHttpResponse::tag() const
{
    return m_tag;
}

bool LxHttpResponse::isObsoleted() const
{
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

void LxHttpResponse::attach(QNetworkReply *reply)
{
    m_reply = reply;
    reply->setReadBufferSize(std::min(kReplyReadBufferBytes, m_maxBodyBytes + 1));
    connect(reply, &QNetworkReply::readyRead, this, &LxHttpResponse::takeArrivedBytes);
    connect(reply, &QNetworkReply::redirected, this, &LxHttpResponse::allowRedirectWithinScheme);
    connect(reply, &QNetworkReply::finished, this, &LxHttpResponse::complete);
    // An error ends the answer at once: after the network layer's own check of a compressed body has
    // failed it, the reply never finishes.
    connect(reply, &QNetworkReply::errorOccurred, this, &LxHttpResponse::complete);
    // The transfer time-out counts only silence: a server that trickles would hold the answer for ever.
    // The timer is the response's child, so it goes with the answer instead of living out its time.
    auto *deadline = new QTimer(this);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this] {
        if (m_reply)
            m_reply->abort();
    });
    deadline->start(LxHttpSettings::deadline());
}

void LxHttpResponse::failLater()
{
    QTimer::singleShot(0, this, [this] { deliver(false); });
}

void LxHttpResponse::takeArrivedBytes()
{
    if (m_bodyTooLarge || !m_reply->isOpen())
        return;
    m_body += m_reply->readAll();
    if (m_body.size() > m_maxBodyBytes) {
        m_bodyTooLarge = true;
        m_body.clear();
        m_reply->abort();
    }
}

void LxHttpResponse::allowRedirectWithinScheme(const QUrl &target)
{
    if (target.scheme() == m_reply->request().url().scheme())
        emit m_reply->redirectAllowed();
    else
        m_reply->abort();
}

void LxHttpResponse::complete()
{
    if (!m_reply)
        return;
    takeArrivedBytes();
    const bool success = !m_bodyTooLarge && m_reply->error() == QNetworkReply::NoError
                         && isSuccessStatus(m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute));
    disconnect(m_reply, nullptr, this, nullptr);
    m_reply->deleteLater();
    m_reply = nullptr;
    deliver(success);
}

void LxHttpResponse::deliver(bool success)
{
    if (m_delivered)
        return;
    m_delivered = true;
    if (!success)
        m_body.clear();
    open(QIODevice::ReadOnly);
    emit finished(success);
    deleteLater();
}
