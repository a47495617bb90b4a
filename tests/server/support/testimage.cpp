// SPDX-License-Identifier: Apache-2.0
#include "testimage.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

QByteArray TestImage::encoded(const QColor &color, const QSize &size, const char *format)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(color);
    QBuffer bytes;
    bytes.open(QIODevice::WriteOnly);
    picture.save(&bytes, format);
    return bytes.data();
}

QByteArray TestImage::progressiveJpeg(const QSize &size, int scans)
{
    QImage picture(size, QImage::Format_Grayscale8);
    picture.fill(128);
    QBuffer bytes;
    bytes.open(QIODevice::WriteOnly);
    QImageWriter writer(&bytes, "JPEG");
    writer.setProgressiveScanWrite(true);
    writer.write(picture);
    // Each scan starts with its marker, which the coded data never holds; the last one runs to the
    // end-of-image marker.
    const QByteArray jpeg = bytes.data();
    const qsizetype lastScan = jpeg.lastIndexOf("\xff\xda");
    const qsizetype end = jpeg.size() - 2;
    const int repeats = scans - int(jpeg.count("\xff\xda"));
    return jpeg.left(end) + jpeg.mid(lastScan, end - lastScan).repeated(repeats) + jpeg.right(2);
}
