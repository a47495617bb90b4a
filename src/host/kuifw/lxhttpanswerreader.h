#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

// Reads one HTTP/1.1 answer off the wire as it arrives: interim 1xx answers skipped, the final
// answer's status line and header block, then its body as framed by chunked transfer coding, a
// Content-Length, or the end of the connection. Anything malformed, or a header block past its
// bound, ends the reading as failed without looking at what follows.
class LxHttpAnswerReader
{
public:
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;

    // Takes bytes of the wire, appending what they carry of the body (still content-coded) to body.
    // Returns how many it took: it stops right after the final answer's head, so that the caller can
    // look at the head before any of the body, and once the answer is complete or has failed.
    qsizetype read(QByteArrayView bytes, QByteArray &body);
    // The server closed the connection: the end of a body that runs until then, a failure otherwise.
    void endOfStream();

    bool hasHead() const { return m_headDone; }
    bool isComplete() const { return m_state == State::Complete; }
    bool hasFailed() const { return m_state == State::Failed; }

    // True once a complete answer leaves its connection fit for the next request: HTTP/1.1, a body
    // framed by itself, and no "Connection: close".
    bool keepsConnection() const;

    int statusCode() const { return m_statusCode; }
    const QByteArray &reasonPhrase() const { return m_reasonPhrase; }
    // The first value of a header of that name (case-insensitive), empty when there is none.
    QByteArray header(QByteArrayView name) const;

private:
    enum class State { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailers, Complete, Failed };
    enum class Framing { None, Length, Chunked, UntilClose };

    qsizetype readLine(QByteArrayView bytes);
    void takeLine(QByteArrayView line);
    void takeStatusLine(QByteArrayView line);
    void takeHeaderLine(QByteArrayView line);
    void endHead();
    void chooseFraming();
    void chooseLengthFraming();
    qsizetype readBodyBytes(QByteArrayView bytes, QByteArray &body);
    void takeChunkSize(QByteArrayView line);
    // Lines of the head, of a chunk's size or of the trailers are bounded together.
    void startLines(State state);
    void fail() { m_state = State::Failed; }

    State m_state = State::Head;
    Framing m_framing = Framing::None;
    QByteArray m_line;
    qsizetype m_lineBytes = 0;
    bool m_statusLineSeen = false;
    bool m_http11 = false;
    bool m_headDone = false;
    int m_statusCode = 0;
    QByteArray m_reasonPhrase;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    qint64 m_bodyLeft = 0;
};
