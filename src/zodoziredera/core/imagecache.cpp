// SPDX-License-Identifier: Apache-2.0
#include "imagecache.h"

#include "datafolder.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include <algorithm>

namespace {

// Far above any popup picture; decoding more would hold the GUI thread for seconds and take hundreds
// of megabytes.
constexpr qint64 kMaxImagePixels = 2048 * 2048;
// A progressive JPEG is decoded again for each of its scans, however few bytes a scan holds: the work
// is its pixels times its scans, each scan counted at least as 256 x 256. The tips server refuses to
// store a picture past the same bound, 32 scans of the largest picture (some 45 ms of decoding); a
// scan repeated thousands of times would take the GUI thread for a minute.
constexpr qint64 kMaxScannedPixels = kMaxImagePixels * 32;
constexpr qint64 kSmallestScanPixels = 256 * 256;
// Scans are counted in so many bytes at the most, more than any body the host hands over.
constexpr qint64 kMaxScannedBytes = 16 * 1024 * 1024;
// A popup's picture is a few kilobytes; a larger kept file is decoded each time instead of remembered.
constexpr qint64 kMaxRememberedPictureBytes = 1024 * 1024;

// A control character (a zero above all) makes a name that the file system cuts short or refuses.
bool hasControlCharacter(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar unit) { return unit.category() == QChar::Other_Control; });
}

// Qt's JPEG reader decodes a picture cut short as far as its data goes and only warns. A whole one
// ends with the end-of-image marker, which some writers follow with zero bytes.
bool isCutShort(const QByteArray &head, QByteArray tail)
{
    if (!head.startsWith("\xFF\xD8\xFF"))
        return false;
    while (tail.endsWith('\0'))
        tail.chop(1);
    return !tail.endsWith("\xFF\xD9");
}

bool isCutShort(QIODevice &device)
{
    constexpr qint64 kTailBytes = 4096;
    const QByteArray head = device.peek(3);
    const qint64 start = device.pos();
    const bool cutShort = device.seek(std::max(start, device.size() - kTailBytes)) && isCutShort(head, device.readAll());
    device.seek(start);
    return cutShort;
}

// Each scan of a JPEG opens with its marker, which the coded data never holds.
qint64 jpegScans(QIODevice &device)
{
    const QByteArray bytes = device.peek(kMaxScannedBytes);
    return bytes.startsWith("\xFF\xD8\xFF") ? std::max<qint64>(1, bytes.count("\xFF\xDA")) : 1;
}

// The picture's size comes from its header, so that an oversized one is refused before it is decoded;
// a picture whose size the header does not tell, that is cut short or whose scans would take too long
// to decode, is refused too. Null when refused or undecodable.
QImage decodeBoundedImage(QImageReader &reader)
{
    if (isCutShort(*reader.device()))
        return {};
    // Counted before the size is taken, which reads the device on.
    const qint64 scans = jpegScans(*reader.device());
    const QSize size = reader.size();
    const qint64 pixels = qint64(size.width()) * size.height();
    if (!size.isValid() || pixels > kMaxImagePixels || std::max(pixels, kSmallestScanPixels) * scans > kMaxScannedPixels)
        return {};
    return reader.read();
}

QImage decodeBoundedImage(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return decodeBoundedImage(reader);
}

// A write the disk takes only in part reports no reason; the next one, of the rest, fails with it.
bool writeWhole(QIODevice &device, const QByteArray &bytes)
{
    for (qint64 at = 0; at < bytes.size();) {
        const qint64 written = device.write(bytes.constData() + at, bytes.size() - at);
        if (written <= 0)
            return false;
        at += written;
    }
    return true;
}

} // namespace

void ImageCache::setBusinessFolder(const QString &businessFolder)
{
    m_businessFolder = businessFolder;
    m_folder = businessFolder + QStringLiteral("doziredera/channeltip/");
}

// The part after the last separator of either kind, so that the file always lies in the folder.
QString ImageCache::pathFor(const QString &picUrl) const
{
    const qsizetype lastSeparator = std::max(picUrl.lastIndexOf(QLatin1Char('/')), picUrl.lastIndexOf(QLatin1Char('\\')));
    const QString fileName = picUrl.mid(lastSeparator + 1);
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..")
        || hasControlCharacter(fileName))
        return {};
    return m_folder + fileName;
}

bool ImageCache::folderIsReal() const
{
    return folderProblem(false).isEmpty();
}

QString ImageCache::folderProblem(bool create) const
{
    return zdr::dataFolderProblem(m_businessFolder, {QStringLiteral("doziredera"), QStringLiteral("channeltip")},
                                  create);
}

ImageCache::Checked ImageCache::check(const QString &path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {false, m_decoded};
    if (file.size() > kMaxRememberedPictureBytes) {
        QImageReader reader(&file);
        return {!decodeBoundedImage(reader).isNull(), m_decoded};
    }
    const QByteArray bytes = file.readAll();
    if (path == m_decoded.path && bytes == m_decoded.bytes)
        return {true, m_decoded};
    if (decodeBoundedImage(bytes).isNull())
        return {false, m_decoded};
    return {true, {path, bytes}};
}

void ImageCache::remember(const DecodedFile &file)
{
    m_decoded = file;
}

// A broken file would be taken as kept from then on.
ImageCache::Saved ImageCache::save(const QString &path, const QByteArray &body) const
{
    const QString problem = folderProblem(true);
    if (!problem.isEmpty())
        return {Failure::Folder, problem};
    if (isCutShort(body.left(3), body.right(4096)))
        return {Failure::CutShort, {}};
    const QImage image = decodeBoundedImage(body);
    if (image.isNull())
        return {Failure::NotAPicture, {}};
    // QSaveFile writes through a link to wherever it points, outside the folder too.
    if (QFileInfo(path).isSymLink())
        return {Failure::Link, {}};
    // A name whose suffix names no format Qt writes is no fault of the disk.
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    if (!QImageWriter::supportedImageFormats().contains(format))
        return {Failure::NoFormat, {}};
    // Encoded apart from the file: an encoder that meets a failed write reports only that it failed, and
    // the file's next write forgets the system's reason.
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image))
        return {Failure::Write, writer.errorString()};
    QSaveFile file(path);
    // commit() takes a failed write of the last buffered bytes for success and would leave an empty
    // file under the cache name: they go out first, and any failure discards the new file.
    if (file.open(QIODevice::WriteOnly) && writeWhole(file, encoded) && file.flush() && file.commit())
        return {};
    return {Failure::Write, file.errorString()};
}
