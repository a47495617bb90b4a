// SPDX-License-Identifier: Apache-2.0
#include "gzipbomb.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>

QByteArray gzipOfZeros(qint64 inflatedBytes)
{
    z_stream stream{};
    if (deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    const QByteArray zeros(1024 * 1024, '\0');
    QByteArray out;
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    for (qint64 left = inflatedBytes; left > 0 || stream.avail_in > 0;) {
        if (stream.avail_in == 0) {
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
            stream.avail_in = uInt(std::min<qint64>(left, zeros.size()));
            left -= stream.avail_in;
        }
        stream.next_out = reinterpret_cast<Bytef *>(chunk.data());
        stream.avail_out = uInt(chunk.size());
        deflate(&stream, Z_NO_FLUSH);
        out.append(chunk.constData(), chunk.size() - qsizetype(stream.avail_out));
    }
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(chunk.data());
        stream.avail_out = uInt(chunk.size());
        status = deflate(&stream, Z_FINISH);
        out.append(chunk.constData(), chunk.size() - qsizetype(stream.avail_out));
    }
    deflateEnd(&stream);
    return status == Z_STREAM_END ? out : QByteArray();
}

QByteArray gzipOf(const QByteArray &data)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return status == Z_STREAM_END ? out : QByteArray();
}

QByteArray brotliOfZeros(qint64 decodedBytes)
{
    BrotliEncoderState *encoder = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    if (encoder == nullptr)
        return {};
    BrotliEncoderSetParameter(encoder, BROTLI_PARAM_QUALITY, 1);
    const QByteArray zeros(1024 * 1024, '\0');
    QByteArray out;
    bool failed = false;
    for (qint64 left = decodedBytes; !failed && !BrotliEncoderIsFinished(encoder);) {
        const size_t chunk = size_t(std::min<qint64>(left, zeros.size()));
        left -= qint64(chunk);
        size_t availableIn = chunk;
        const auto *nextIn = reinterpret_cast<const uint8_t *>(zeros.constData());
        const BrotliEncoderOperation operation = left > 0 ? BROTLI_OPERATION_PROCESS : BROTLI_OPERATION_FINISH;
        do {
            size_t availableOut = 0;
            failed = !BrotliEncoderCompressStream(encoder, operation, &availableIn, &nextIn, &availableOut, nullptr,
                                                  nullptr);
            size_t produced = 0;
            const uint8_t *output = BrotliEncoderTakeOutput(encoder, &produced);
            out.append(reinterpret_cast<const char *>(output), qsizetype(produced));
        } while (!failed && (availableIn > 0 || BrotliEncoderHasMoreOutput(encoder)));
    }
    BrotliEncoderDestroyInstance(encoder);
    return failed ? QByteArray() : out;
}
