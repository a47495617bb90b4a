// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace zotipsd {

// Whether stored bytes make a picture the module can show, at a bounded cost, and the picture
// decoded. The module decodes its pictures with Qt as this does, so a picture's cost here is what
// it costs every client that shows it.
//
// A picture's cost is its pixels times its scans: a progressive JPEG's decoder walks every block
// of the picture again for each scan, however few bytes the scan holds, so one scan of 16 bytes
// repeated 1,000 times costs 1.4 s at 2,048 x 2,048 while the file stays at 32 KB. The count of
// scans is taken from libjpeg's own reading of the file, which stops as soon as the count passes
// the bound, before Qt decodes anything.
class PictureCheck
{
public:
    struct Result
    {
        QString error; // empty: a picture
        QImage picture;
    };

    static constexpr qsizetype kMaxBytes = 4 * 1024 * 1024;
    // The module refuses a larger picture, or one whose size its header does not tell.
    static constexpr qint64 kMaxPixels = 2048 * 2048;
    // Scans times pixels, each scan counted at least at the pixels of 256 x 256 so that a tiny
    // picture cannot have scans without end: 32 scans at the largest size. A progressive JPEG
    // from libjpeg has 10 scans; one of 2,048 x 2,048 and 2.4 MB decodes in 73 ms, and a picture
    // at the bound in about 120 ms (bench_picturecheck).
    static constexpr qint64 kMaxScanPixels = 32 * kMaxPixels;
    static constexpr qint64 kSmallestScanPixels = 256 * 256;

    static Result check(const QByteArray &bytes);
};

} // namespace zotipsd
