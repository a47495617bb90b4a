// SPDX-License-Identifier: Apache-2.0
#include "kuifw/lxhttptransfer.h"

#include "kuifw/lxhttpheadwatch.h"
#include "kuifw/lxhttpsettings.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace {

// Bounds what the network layer buffers ahead of us, so that an oversized body is noticed early.
constexpr qint64 kReplyReadBufferBytes = 256 * 1024;

// The codings the network layer offers in its Accept-Encoding and decodes itself. A body in any
// other coding would reach us as it came, still coded.
const QList<QByteArray> kDecodedCodings = {"gzip", "deflate", "br", "zstd"};

bool isSuccessStatus(const QVariant &status)
{
    const int code = status.toInt();
    return code >= 200 && code <= 299;
}

bool isDecodedCoding(const QByteArray &contentEncoding)
{
    const QByteArray coding = contentEncoding.trimmed().toLower();
    return coding.isEmpty() || coding == "identity" || kDecodedCodings.contains(coding);
}

QNetworkRequest uncachedGet(const LxHttpGetRequest &get)
{
    QNetworkRequest request(get.url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(get.transferTimeoutMs);
    // The body bound counts decoded bytes as they arrive. Past it, the network layer's check of the
    // compression ratio stops a bomb within the chunk being inflated, before it takes seconds and
    // hundreds of megabytes.
    request.setDecompressedSafetyCheckThreshold(get.maxBodyBytes);
    return request;
}

// The port the connection for url goes to: the proxy's, when one carries it.
quint16 connectionPort(const QUrl &url)
{
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    if (!proxies.isEmpty() && proxies.first().type() != QNetworkProxy::NoProxy
        && proxies.first().type() != QNetworkProxy::DefaultProxy)
        return proxies.first().port();
    return quint16(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
}

// The final head as the network layer hands it over: status line, fields, the blank line.
qint64 headSize(const QNetworkReply &reply)
{
    qint64 size = qint64(sizeof "HTTP/1.1 200 \r\n") - 1
                  + reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray().size() + 2;
    for (const QNetworkReply::RawHeaderPair &field : reply.rawHeaderPairs())
        size += field.first.size() + 2 + field.second.size() + 2;
    return size;
}

} // namespace

LxHttpTransfer::LxHttpTransfer(const LxHttpGetRequest &get, QNetworkAccessManager &network, LxHttpHeadWatch &heads,
                               QObject *parent)
    : QObject(parent),
      m_id(get.id),
      m_maxBodyBytes(get.maxBodyBytes),
      m_maxHeadBytes(get.maxHeadBytes),
      m_heads(heads),
      m_reply(network.get(uncachedGet(get)))
{
    m_reply->setReadBufferSize(std::min(kReplyReadBufferBytes, m_maxBodyBytes + 1));
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &LxHttpTransfer::takeHead);
    connect(m_reply, &QNetworkReply::readyRead, this, &LxHttpTransfer::takeArrivedBytes);
    connect(m_reply, &QNetworkReply::redirected, this, &LxHttpTransfer::allowRedirectWithinScheme);
    connect(m_reply, &QNetworkReply::finished, this, &LxHttpTransfer::complete);
    // An error ends the answer at once: after the network layer's own check of a compressed body has
    // failed it, the reply never finishes.
    connect(m_reply, &QNetworkReply::errorOccurred, this, &LxHttpTransfer::complete);
    // The transfer time-out counts only silence: a server that trickles would hold the answer for ever.
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &LxHttpTransfer::fail);
    m_deadline.start(get.deadlineMs);
    m_heads.begin(this, connectionPort(get.url));
}

// Only a transfer still under way when its network goes is deleted before it ends.
LxHttpTransfer::~LxHttpTransfer()
{
    if (!m_reply)
        return;
    m_heads.end(this, true);
    delete m_reply.data();
}

QNetworkReply *LxHttpTransfer::reply() const
{
    return m_reply;
}

// Over https the connection carries the handshake and the records' framing before the head.
qint64 LxHttpTransfer::maxHeadBytes() const
{
    const bool tls = m_reply && m_reply->url().scheme() == QLatin1String("https");
    return m_maxHeadBytes + (tls ? LxHttpSettings::kTlsHeadAllowance : 0);
}

void LxHttpTransfer::failHeadTooLarge()
{
    fail();
}

void LxHttpTransfer::cancel()
{
    if (!m_reply)
        return;
    m_failed = true;
    release();
}

// A redirect's head is followed by the next one, which the redirect's handler waits for.
void LxHttpTransfer::takeHead()
{
    if (!m_reply || m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
        return;
    m_heads.headRead(this);
    const bool bodyCanBeTaken = !isSuccessStatus(m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute))
                                || isDecodedCoding(m_reply->rawHeader("Content-Encoding"));
    if (headSize(*m_reply) > m_maxHeadBytes || !bodyCanBeTaken)
        fail();
}

void LxHttpTransfer::takeArrivedBytes()
{
    if (!m_reply || !m_reply->isOpen())
        return;
    m_body += m_reply->readAll();
    if (m_body.size() > m_maxBodyBytes)
        fail();
}

void LxHttpTransfer::allowRedirectWithinScheme(const QUrl &target)
{
    if (target.scheme() != m_reply->request().url().scheme())
        return fail();
    m_heads.moveTo(this, connectionPort(target));
    emit m_reply->redirectAllowed();
}

void LxHttpTransfer::fail()
{
    if (!m_reply)
        return;
    m_failed = true;
    m_body.clear();
    release();
    emit ended(m_id, false, {});
}

void LxHttpTransfer::complete()
{
    if (!m_reply)
        return;
    takeArrivedBytes();
    if (!m_reply)
        return;
    const bool success = m_reply->error() == QNetworkReply::NoError
                         && isSuccessStatus(m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute));
    if (!success)
        m_body.clear();
    release();
    emit ended(m_id, success, m_body);
}

void LxHttpTransfer::release()
{
    m_deadline.stop();
    disconnect(m_reply, nullptr, this, nullptr);
    if (m_failed)
        m_reply->abort();
    m_heads.end(this, m_failed);
    m_reply->deleteLater();
    m_reply = nullptr;
    deleteLater();
}
