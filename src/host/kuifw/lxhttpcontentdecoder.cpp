#include "kuifw/lxhttpcontentdecoder.h"

#include <algorithm>

namespace {

// Inflated a piece at a time, so that the limit is checked well within a chunk of the wire.
constexpr qsizetype kInflatePieceBytes = 64 * 1024;
// zlib's largest window, and the flag that lets it take a gzip or a zlib header.
constexpr int kWindowBitsEitherHeader = MAX_WBITS + 32;

bool isCoding(QByteArrayView coding, QByteArrayView name)
{
    return coding.compare(name, Qt::CaseInsensitive) == 0;
}

} // namespace

LxHttpContentDecoder::~LxHttpContentDecoder()
{
    if (m_inflating)
        inflateEnd(&m_stream);
}

bool LxHttpContentDecoder::setCoding(QByteArrayView contentEncoding)
{
    const QByteArrayView coding = contentEncoding.trimmed();
    if (coding.isEmpty() || isCoding(coding, "identity"))
        return true;
    // Servers label zlib data and raw gzip either way; zlib tells the two apart by their header.
    if (!isCoding(coding, "gzip") && !isCoding(coding, "x-gzip") && !isCoding(coding, "deflate"))
        return false;
    m_inflating = inflateInit2(&m_stream, kWindowBitsEitherHeader) == Z_OK;
    return m_inflating;
}

bool LxHttpContentDecoder::decode(QByteArrayView input, QByteArray &decoded, qsizetype maxSize)
{
    if (!m_inflating) {
        decoded.append(input.first(std::min(input.size(), std::max<qsizetype>(maxSize - decoded.size(), 0))));
        return true;
    }
    m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
    m_stream.avail_in = uInt(input.size());
    return inflateInto(decoded, maxSize);
}

bool LxHttpContentDecoder::inflateInto(QByteArray &decoded, qsizetype maxSize)
{
    while (m_stream.avail_in > 0 && !m_streamEnded && decoded.size() < maxSize) {
        const qsizetype before = decoded.size();
        const qsizetype piece = std::min(kInflatePieceBytes, maxSize - before);
        decoded.resize(before + piece);
        m_stream.next_out = reinterpret_cast<Bytef *>(decoded.data() + before);
        m_stream.avail_out = uInt(piece);
        const int result = inflate(&m_stream, Z_NO_FLUSH);
        decoded.resize(before + piece - qsizetype(m_stream.avail_out));
        if (result == Z_STREAM_END)
            m_streamEnded = true;
        else if (result != Z_OK)
            return false;
    }
    return true;
}
