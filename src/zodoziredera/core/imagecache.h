// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QString>

// The tip pictures kept under their file names in the folder "doziredera/channeltip/" of the host's
// business folder: which file a picture's URL names, whether a kept file still shows a picture, and
// the save of a downloaded one. Files are never replaced, expired or deleted here.
class ImageCache
{
public:
    // Why a downloaded picture was not kept.
    enum class Failure {
        None,
        // The folder, or one above it, is not a real folder and cannot be made one.
        Folder,
        NotAPicture,
        // The picture ends before its end marker, as a picture cut short does.
        CutShort,
        // A link stands at the file's path.
        Link,
        // The file name's suffix names no format that pictures are written in.
        NoFormat,
        Write,
    };
    struct Saved
    {
        Failure failure = Failure::None;
        // The folder's problem, or the system's reason for a failed write.
        QString reason;
    };

    // Recomputed at every join, since the host may change its business folder between them.
    void setBusinessFolder(const QString &businessFolder);

    // The file in the cache that picUrl names: the part after its last separator of either kind.
    // Empty when that part is no file name.
    QString pathFor(const QString &picUrl) const;
    // Whether the folder is a real one below the business folder, so that a file in it may be taken.
    bool folderIsReal() const;
    // A kept file as it was when it decoded.
    struct DecodedFile
    {
        QString path;
        QByteArray bytes;
    };
    struct Checked
    {
        bool decodes = false;
        // The file to remember from now on.
        DecodedFile remembered;
    };
    // Whether the kept file at path decodes as a picture. Changes nothing, so that a copy of the cache
    // may answer on another thread.
    Checked check(const QString &path) const;
    // The same file is not decoded again each time it is shown.
    void remember(const DecodedFile &file);
    // Decodes body and keeps it at path as the picture written again in the format of its suffix.
    // The file appears whole or not at all.
    Saved save(const QString &path, const QByteArray &body) const;

private:
    QString folderProblem(bool create) const;

    QString m_businessFolder;
    QString m_folder;
    // The kept picture that decoded last.
    DecodedFile m_decoded;
};
