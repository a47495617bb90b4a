#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <zlib.h>

// Decodes a body's content coding (identity, gzip or deflate) as its bytes arrive, never growing
// the decoded text past a limit the caller sets for each piece, so that a small body that inflates
// to gigabytes stops where the caller's bound lies.
class LxHttpContentDecoder
{
public:
    LxHttpContentDecoder() = default;
    ~LxHttpContentDecoder();
    LxHttpContentDecoder(const LxHttpContentDecoder &) = delete;
    LxHttpContentDecoder &operator=(const LxHttpContentDecoder &) = delete;

    // The Content-Encoding header's value; false for a coding this cannot decode.
    bool setCoding(QByteArrayView contentEncoding);
    // Appends what input decodes to, to decoded, stopping once decoded holds maxSize bytes (the rest
    // of the input is dropped then). False when the input is not of the coding.
    bool decode(QByteArrayView input, QByteArray &decoded, qsizetype maxSize);

private:
    bool inflateInto(QByteArray &decoded, qsizetype maxSize);

    z_stream m_stream{};
    bool m_inflating = false;
    bool m_streamEnded = false;
};
