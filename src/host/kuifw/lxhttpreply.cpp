/*
 * Carries out one plain HTTP GET on a socket and presents it as a QNetworkReply. connectTo() takes
 * a kept connection or opens one, sendRequest() writes the head, and readArrivedBytes() passes
 * what comes through the answer reader and the content decoder into m_unread, from which
 * readData() serves the caller. A redirect or a retry goes back to connectTo() with a new socket,
 * reader and decoder. The reply ends once, through succeed() or fail() into end(). Signal handlers
 * may abort it or start the next connection, so code that goes on after a signal checks m_ended or
 * compares m_socket first.
 */
#include "kuifw/lxhttpreply.h"

#include "kuifw/lxhttpconnectionpool.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimerEvent>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

namespace {

constexpr int kDefaultHttpPort = 80;
// What one pass takes off the socket before it is parsed and decoded.
constexpr qint64 kWireChunkBytes = 32 * 1024;

bool isFollowedRedirect(int status)
{
    // Other statuses, 304 among them, are delivered as ordinary answers.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request target as the network access manager sends it to a server (not a proxy).
QByteArray requestTarget(QUrl url)
{
    QUrl::FormattingOptions format = QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment
                                     | QUrl::FullyEncoded;
    // A request target cannot be empty: a URL with no path and the query x=1 gives "/?x=1". The
    // URL is passed by value, so the caller's stays unchanged.
    if (url.path().isEmpty())
        url.setPath(QStringLiteral("/"));
    else
        format |= QUrl::NormalizePathSegments;
    return url.toEncoded(format);
}

QByteArray hostHeader(const QUrl &url)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // A colon in the host marks an IPv6 address, which needs brackets to keep its own colons apart
    // from the one before the port.
    if (host.contains(':'))
        host = '[' + host + ']';
    const int port = url.port();
    if (port != -1 && port != kDefaultHttpPort)
        host += ':' + QByteArray::number(port);
    return host;
}

// The headers a server may look at, as the network access manager sends them for an uncached GET.
QByteArray requestHead(const QUrl &url)
{
    // The codings offered here must be ones that LxHttpContentDecoder::setCoding() accepts, or
    // takeHead() fails the answer. The empty line at the end completes the request.
    return "GET " + requestTarget(url) + " HTTP/1.1\r\nHost: " + hostHeader(url)
           + "\r\nCache-Control: no-cache\r\nPragma: no-cache\r\nAccept-Encoding: gzip, deflate\r\n"
             "Accept-Language: en-US,*\r\nUser-Agent: Mozilla/5.0\r\nConnection: keep-alive\r\n\r\n";
}

QNetworkReply::NetworkError replyErrorOf(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

} // namespace

// A negative threshold means no bound. It becomes the largest qint64 less one, because
// decodeBody() adds one to the bound and would overflow otherwise.
LxHttpReply::LxHttpReply(const QNetworkRequest &request, LxHttpConnectionPool *pool, QObject *parent)
    : QNetworkReply(parent),
      m_pool(pool),
      m_bodyBound(request.decompressedSafetyCheckThreshold() < 0 ? std::numeric_limits<qint64>::max() - 1
                                                                 : request.decompressedSafetyCheckThreshold()),
      m_redirectsLeft(request.maximumRedirectsAllowed()),
      m_silenceLimitMs(request.transferTimeout())
{
    setRequest(request);
    setUrl(request.url());
    setOperation(QNetworkAccessManager::GetOperation);
    // Unbuffered, so that QIODevice keeps no second copy and m_unread is the one store of decoded
    // bytes.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    connect(this, &QNetworkReply::redirectAllowed, this, &LxHttpReply::followRedirect);
    // Started from the event loop, as the network access manager starts its replies: the caller
    // connects to the reply first, and no answer, not even a failure, comes before it has.
    QMetaObject::invokeMethod(this, [this] { connectTo(url()); }, Qt::QueuedConnection);
}

LxHttpReply::~LxHttpReply()
{
    dropConnection();
}

void LxHttpReply::abort()
{
    if (m_ended)
        return;
    // Closed before fail() emits its signals, so handlers already find the device closed.
    close();
    fail(OperationCanceledError, QStringLiteral("Operation canceled"));
}

bool LxHttpReply::isSequential() const
{
    return true;
}

qint64 LxHttpReply::bytesAvailable() const
{
    return m_unread.size() + QNetworkReply::bytesAvailable();
}

qint64 LxHttpReply::readData(char *data, qint64 maxSize)
{
    // Bytes leave the front of m_unread as they are read, while decodeBody() appends at its back;
    // a request for more than is there gets what there is.
    const qsizetype count = qsizetype(std::min<qint64>(maxSize, m_unread.size()));
    std::memcpy(data, m_unread.constData(), size_t(count));
    m_unread.remove(0, count);
    return count;
}

void LxHttpReply::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_silenceTimer.timerId())
        return QNetworkReply::timerEvent(event);
    // Activity only restarts the clock, not the timer, so a timer that fires may be early. With a
    // limit of 10000 ms and the last bytes at 7000, it fires at 10000, finds 3000 ms of silence
    // and is set for the remaining 7000.
    const qint64 silentMs = m_sinceActivity.elapsed();
    if (silentMs >= m_silenceLimitMs)
        fail(TimeoutError, QStringLiteral("Nothing arrived for %1 ms").arg(silentMs));
    else
        m_silenceTimer.start(int(m_silenceLimitMs - silentMs), Qt::CoarseTimer, this);
}

void LxHttpReply::connectTo(const QUrl &url)
{
    // The owner may have aborted between the constructor and this queued call.
    if (m_ended)
        return;
    // Reader and decoder each serve a single answer. m_decodedBytes needs no reset, since a
    // redirect leaves before its body is decoded and a retry happens only when nothing arrived.
    m_reader = std::make_unique<LxHttpAnswerReader>();
    m_decoder = std::make_unique<LxHttpContentDecoder>();
    m_codedBody.clear();
    m_answerArrived = false;
    const QString host = url.host();
    const quint16 port = quint16(url.port(kDefaultHttpPort));
    // A kept connection may turn out to be closed, so one is taken only while a retry is still
    // available; the retry itself therefore gets a new connection.
    m_socket = m_pool && m_mayRetry ? m_pool->take(host, port, this) : nullptr;
    m_connectionReused = m_socket != nullptr;
    if (!m_connectionReused) {
        m_socket = new QTcpSocket(this);
        // The manager chose this path because no proxy applies; the socket must not look for one again.
        m_socket->setProxy(QNetworkProxy::NoProxy);
    }
    connect(m_socket, &QTcpSocket::connected, this, &LxHttpReply::sendRequest);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &LxHttpReply::noteActivity);
    connect(m_socket, &QTcpSocket::readyRead, this, &LxHttpReply::readArrivedBytes);
    connect(m_socket, &QTcpSocket::disconnected, this, &LxHttpReply::takeEndOfStream);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &LxHttpReply::takeSocketError);
    noteActivity();
    // The timer runs on across redirects and retries, and is not started for a limit of zero or
    // less.
    if (m_silenceLimitMs > 0 && !m_silenceTimer.isActive())
        m_silenceTimer.start(m_silenceLimitMs, Qt::CoarseTimer, this);
    // A reused socket is already connected and will not emit connected() again, so the request is
    // sent directly.
    if (m_connectionReused)
        sendRequest();
    else
        m_socket->connectToHost(host, port);
}

void LxHttpReply::sendRequest()
{
    noteActivity();
    // Uses url(), so followRedirect() has to set the new URL before it connects.
    m_socket->write(requestHead(url()));
}

void LxHttpReply::readArrivedBytes()
{
    noteActivity();
    // Parsing can replace m_socket through a redirect. The old socket is only marked for later
    // deletion, so the pointer can still be compared, and the loop stops without reading from it.
    QTcpSocket *const socket = m_socket;
    std::array<char, kWireChunkBytes> chunk;
    while (!m_ended && socket == m_socket && socket->bytesAvailable() > 0) {
        const qint64 count = socket->read(chunk.data(), kWireChunkBytes);
        if (count <= 0)
            break;
        // From the first byte on, retryOnNewConnection() refuses, because the server has seen the
        // request.
        m_answerArrived = true;
        takeWireBytes(QByteArrayView(chunk.data(), qsizetype(count)));
    }
}

void LxHttpReply::takeWireBytes(QByteArrayView bytes)
{
    while (!m_ended && !bytes.isEmpty()) {
        // The reader stops right after the head, so this flag changes once per answer and
        // takeHead() sees the headers before any body is decoded.
        const bool headBefore = m_reader->hasHead();
        bytes = bytes.sliced(m_reader->read(bytes, m_codedBody));
        if (m_reader->hasFailed())
            return fail(ProtocolFailure, QStringLiteral("The server's answer is not well-formed HTTP"));
        // Has to return at once: a redirect allowed within the signal has already put a new reader
        // in m_reader.
        if (!headBefore && m_reader->hasHead() && !takeHead())
            return;
        decodeBody();
        if (!m_ended && m_reader->isComplete())
            return succeed(bytes.isEmpty() && m_socket->bytesAvailable() == 0);
    }
}

// False when this connection's bytes are no longer wanted: a redirect, or an answer that fails.
bool LxHttpReply::takeHead()
{
    const int status = m_reader->statusCode();
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QString::fromLatin1(m_reader->reasonPhrase()));
    const QByteArray location = isFollowedRedirect(status) ? m_reader->header("Location") : QByteArray();
    // A redirect status without a Location is delivered with its body like any other answer.
    if (!location.isEmpty()) {
        redirectTo(location);
        return false;
    }
    if (!m_decoder->setCoding(m_reader->header("Content-Encoding"))) {
        fail(UnknownContentError, QStringLiteral("The body's content coding is not supported"));
        return false;
    }
    return true;
}

// The owner answers redirected() with redirectAllowed(), now or later, or with abort().
void LxHttpReply::redirectTo(const QByteArray &location)
{
    // Dropped before the signal, as a handler may allow the redirect immediately and connectTo()
    // then sets a new m_socket.
    dropConnection();
    if (m_redirectsLeft <= 0)
        return fail(TooManyRedirectsError, QStringLiteral("Too many redirects"));
    --m_redirectsLeft;
    // A relative Location is resolved against the current URL: "c" seen from the path /a/b leads
    // to /a/c.
    m_redirectTarget = url().resolved(QUrl::fromEncoded(location));
    setAttribute(QNetworkRequest::RedirectionTargetAttribute, m_redirectTarget);
    // Emitted last, because followRedirect() may run inside it. The silence timer, if started,
    // goes on while the owner decides.
    emit redirected(m_redirectTarget);
}

void LxHttpReply::followRedirect()
{
    if (m_ended || m_redirectTarget.isEmpty())
        return;
    // Taking the target out makes a second redirectAllowed() for the same redirect do nothing.
    const QUrl target = std::exchange(m_redirectTarget, QUrl());
    if (!target.isValid() || target.scheme() != QLatin1String("http"))
        return fail(ProtocolUnknownError, QStringLiteral("A redirect left plain HTTP"));
    setUrl(target);
    connectTo(target);
}

void LxHttpReply::decodeBody()
{
    if (m_codedBody.isEmpty())
        return;
    const qsizetype before = m_unread.size();
    // Room for one byte past the bound: enough to know that it is exceeded, no more.
    const qsizetype room = qsizetype(std::min<qint64>(m_bodyBound + 1 - m_decodedBytes,
                                                      std::numeric_limits<qsizetype>::max() - before));
    // The decoder's limit is on the size of the whole buffer, hence the unread bytes are added to
    // the room.
    const bool decoded = m_decoder->decode(m_codedBody, m_unread, before + room);
    m_codedBody.clear();
    // Counted before readyRead(), whose handler may read and so shrink m_unread. The total
    // includes bytes the caller has already read.
    m_decodedBytes += m_unread.size() - before;
    if (!decoded)
        return fail(UnknownContentError, QStringLiteral("The body does not decode"));
    if (m_unread.size() > before)
        emit readyRead();
    // The readyRead() handler may have aborted the reply, which must not fail a second time.
    if (!m_ended && m_decodedBytes > m_bodyBound)
        fail(UnknownContentError, QStringLiteral("The decoded body exceeds its bound"));
}

void LxHttpReply::takeEndOfStream()
{
    QTcpSocket *const socket = m_socket;
    // Bytes that came just before the close may still wait in the socket, and they can complete
    // the answer or redirect it.
    readArrivedBytes();
    if (m_ended || socket != m_socket || retryOnNewConnection())
        return;
    m_reader->endOfStream();
    // Succeeds with false, as a closed connection cannot go to the pool.
    if (m_reader->isComplete())
        succeed(false);
    else
        fail(RemoteHostClosedError, QStringLiteral("The server closed the connection before the answer's end"));
}

void LxHttpReply::takeSocketError(QAbstractSocket::SocketError error)
{
    // A closing server is the end of a body that runs until then; disconnected() tells which.
    if (error == QAbstractSocket::RemoteHostClosedError || retryOnNewConnection())
        return;
    fail(replyErrorOf(error), m_socket->errorString());
}

// A kept connection that the server closed before this request reached it carried nothing: the
// GET, which changes nothing on the server, goes once more on a connection of its own.
bool LxHttpReply::retryOnNewConnection()
{
    if (!m_connectionReused || m_answerArrived || !m_mayRetry)
        return false;
    // Cleared before connecting, which limits the reply to one retry and makes connectTo() pass
    // over the pool.
    m_mayRetry = false;
    dropConnection();
    connectTo(url());
    return true;
}

void LxHttpReply::noteActivity()
{
    m_sinceActivity.start();
}

// A clean connection ended its answer exactly where its bytes end.
void LxHttpReply::succeed(bool connectionClean)
{
    if (connectionClean && m_pool && m_reader->keepsConnection()) {
        // The pool attaches its own handlers; without this the reply would still react to a socket
        // it has given up.
        disconnect(m_socket, nullptr, this, nullptr);
        // The exchange leaves m_socket null, so the dropConnection() below does not abort the
        // connection just handed over.
        m_pool->keep(std::exchange(m_socket, nullptr), url().host(), quint16(url().port(kDefaultHttpPort)));
    }
    dropConnection();
    end();
}

void LxHttpReply::fail(NetworkError error, const QString &text)
{
    if (m_ended)
        return;
    dropConnection();
    setError(error, text);
    // Set before the signal, so that an abort() from its handler does nothing and the reading
    // loops stop.
    m_ended = true;
    emit errorOccurred(error);
    end();
}

void LxHttpReply::end()
{
    m_ended = true;
    m_silenceTimer.stop();
    // Marked finished before the signal, so that its handlers find isFinished() true.
    setFinished(true);
    emit finished();
}

void LxHttpReply::dropConnection()
{
    if (m_socket == nullptr)
        return;
    // Disconnected first: abort() emits disconnected(), and takeEndOfStream() would otherwise take
    // that for the server's close. Deletion is deferred because this often runs inside a signal of
    // the same socket.
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}
