// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QColor>
#include <QSize>

// Pictures for the tests that store images: the server takes only bytes that decode as one.
class TestImage
{
public:
    // A picture of one colour in the format named ("PNG", "BMP", "JPG", "GIF").
    static QByteArray encoded(const QColor &color, const QSize &size = QSize(32, 32), const char *format = "PNG");
    // A progressive JPEG of one grey with `scans` scans (at least the 6 of libjpeg's own), its last
    // one repeated: a few bytes each, and each as much work for a decoder as a scan of the picture.
    static QByteArray progressiveJpeg(const QSize &size, int scans);
};
