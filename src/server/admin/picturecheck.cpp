// SPDX-License-Identifier: Apache-2.0
#include "picturecheck.h"

#include <QBuffer>
#include <QImageReader>
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

namespace zotipsd {

namespace {

// libjpeg ends a read through its error handler, which must not return: a jump back to the reader.
struct JpegRead
{
    jpeg_error_mgr errors; // first, so that the library's pointer to it is one to the whole
    jpeg_progress_mgr progress;
    std::jmp_buf escape;
    int maxScans = 0;
    bool tooManyScans = false;
};

JpegRead &readOf(j_common_ptr info)
{
    return *reinterpret_cast<JpegRead *>(info->err);
}

[[noreturn]] void leaveRead(j_common_ptr info)
{
    std::longjmp(readOf(info).escape, 1);
}

// Warnings, such as a scan that repeats another, would go to standard error.
void dropMessage(j_common_ptr, int) {}

// Called for every row of blocks of every scan as the scans are read in.
void countScans(j_common_ptr info)
{
    JpegRead &read = readOf(info);
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > read.maxScans) {
        read.tooManyScans = true;
        leaveRead(info);
    }
}

// Whether libjpeg reads more than maxScans scans in the file. It reads a progressive file's scans
// before it gives out a row, and is stopped in the scan past the bound; a file it cannot read is
// left to Qt's reader to refuse.
bool hasMoreScans(const QByteArray &bytes, int maxScans)
{
    JpegRead read;
    read.maxScans = maxScans;
    jpeg_decompress_struct info;
    info.err = jpeg_std_error(&read.errors);
    read.errors.error_exit = leaveRead;
    read.errors.emit_message = dropMessage;
    read.progress.progress_monitor = countScans;
    jpeg_create_decompress(&info);
    if (setjmp(read.escape) == 0) {
        info.progress = &read.progress;
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.constData()), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&info, TRUE);
        jpeg_start_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    return read.tooManyScans;
}

QString notAPicture(const QImageReader &reader)
{
    return QStringLiteral("this file is not an image that can be shown (%1)").arg(reader.errorString());
}

} // namespace

PictureCheck::Result PictureCheck::check(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {QStringLiteral("an image needs its bytes"), {}};
    if (bytes.size() > kMaxBytes)
        return {QStringLiteral("an image may hold at most %1 bytes (4 MiB); this one has %2").arg(kMaxBytes).arg(bytes.size()), {}};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid())
        return {notAPicture(reader), {}};
    // The module shows its failure picture for these without decoding them, and so does the preview.
    const qint64 pixels = qint64(size.width()) * size.height();
    if (pixels > kMaxPixels)
        return {};
    const int maxScans = int(kMaxScanPixels / std::max(pixels, kSmallestScanPixels));
    if (reader.format() == "jpeg" && hasMoreScans(bytes, maxScans))
        return {QStringLiteral("this picture would take every client that shows it too long to decode: it has more than %1 scans "
                               "of %2 x %3 pixels, and at most %1 are taken at that size")
                    .arg(maxScans).arg(size.width()).arg(size.height()),
                {}};
    Result result;
    result.picture = reader.read();
    if (result.picture.isNull())
        result.error = notAPicture(reader);
    return result;
}

} // namespace zotipsd
