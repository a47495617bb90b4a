// SPDX-License-Identifier: Apache-2.0
#include "testimage.h"

#include <QBuffer>
#include <QImage>

QByteArray TestImage::encoded(const QColor &color, const QSize &size, const char *format)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(color);
    QBuffer bytes;
    bytes.open(QIODevice::WriteOnly);
    picture.save(&bytes, format);
    return bytes.data();
}
