// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QtEndian>

// Pictures that image servers send, good and bad.

inline QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A 256 x 256 JPEG of a gradient, the file cut after its first third: Qt's reader still decodes it,
// with a warning.
inline QByteArray jpegCutAtAThird()
{
    QImage image(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x, y, (x * y) & 0xff));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes.left(bytes.size() / 3);
}

// A grey progressive JPEG of this many scans, its last scan repeated as often as needed: each
// repetition is decoded as one more pass over every pixel, 16 bytes that cost 1.5 ms at 2048 x 2048.
inline QByteArray progressiveJpegOfScans(int side, int scans)
{
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(128);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.write(image);
    const QByteArray withoutEnd = bytes.chopped(2);
    const QByteArray lastScan = withoutEnd.sliced(withoutEnd.lastIndexOf("\xFF\xDA"));
    return withoutEnd + lastScan.repeated(scans - int(withoutEnd.count("\xFF\xDA"))) + "\xFF\xD9";
}

// A 32 x 32 PNG of one colour.
inline QByteArray pngOf(const QColor &color)
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(color);
    return pngBytes(image);
}

// A real PNG of a plain grey picture, a few kilobytes however large the picture.
inline QByteArray greyPng(int width, int height)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(128);
    return pngBytes(image);
}

// A 64 x 64 PNG of random pixels, some 12 KiB that decode only whole.
inline QByteArray noisyPng()
{
    QImage image(64, 64, QImage::Format_RGB32);
    QRandomGenerator generator(3);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, generator.generate());
    }
    return pngBytes(image);
}

// The CRC that PNG chunks carry.
inline quint32 crc32Of(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), chunk.data());
    const QByteArray typed = type + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32Of(typed), crc.data());
    return chunk + typed + crc;
}

// A few hundred bytes that claim a 30000 x 30000 RGBA picture: decoding would take 3.6 GB.
inline QByteArray decompressionBomb()
{
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(30000, header.data());
    qToBigEndian<quint32>(30000, header.data() + 4);
    header[8] = 8; // bits per sample
    header[9] = 6; // RGBA
    const QByteArray rows = qCompress(QByteArray(30001, '\0')).mid(4); // zlib stream without Qt's length
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", rows)
           + pngChunk("IEND", QByteArray());
}
