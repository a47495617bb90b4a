// SPDX-License-Identifier: Apache-2.0
#include "hostapi/lxutility/lxxmldocument.h"
#include "hostapi/lxutility/lxxmlelement.h"
#include "lxutility/lxxmltextwriter.h"

#include <QFile>
#include <QSaveFile>
#include <QString>
#include <QStringEncoder>
#include <QXmlStreamReader>

#include <utility>
#include <vector>

namespace {

// Deeper trees are refused rather than risking the stack on a crafted file.
constexpr std::size_t kMaxDepth = 256;

QString toQString(const LxWString &text)
{
    return QString::fromStdU16String(text);
}

// A lone surrogate has no UTF-8 form and would not come back as it went in.
bool hasLoneSurrogate(const LxWString &text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const QChar unit(text[i]);
        if (unit.isHighSurrogate() && i + 1 < text.size() && QChar(text[i + 1]).isLowSurrogate())
            ++i;
        else if (unit.isSurrogate())
            return true;
    }
    return false;
}

LxWString toWString(QStringView text)
{
    return LxWString(reinterpret_cast<const char16_t *>(text.utf16()), std::size_t(text.size()));
}

// A document names the same few attributes on element after element: each element copies its names
// from the ones made once per read, instead of making each anew. Past the bound, a document with
// ever new names has the last one made anew each time.
class AttributeNames
{
public:
    const LxWString &operator[](QStringView name)
    {
        for (const LxWString &known : m_names) {
            if (QStringView(known) == name)
                return known;
        }
        if (m_names.size() == kKept)
            m_names.pop_back();
        return m_names.emplace_back(toWString(name));
    }

private:
    static constexpr std::size_t kKept = 16;
    std::vector<LxWString> m_names;
};

// Null when an attribute holds a text the writer could not write back, which a document that
// declares another encoding can decode to: such a tree could be read but never saved again.
std::unique_ptr<LxXmlElement> newElement(const QXmlStreamReader &reader, AttributeNames &names)
{
    auto element = std::make_unique<LxXmlElement>(toWString(reader.qualifiedName()));
    const QXmlStreamAttributes attributes = reader.attributes();
    for (const QXmlStreamAttribute &attribute : attributes) {
        LxWString value = toWString(attribute.value());
        if (hasLoneSurrogate(value))
            return nullptr;
        element->setAttribute(names[attribute.qualifiedName()], std::move(value));
    }
    return element;
}

// Text, comments and processing instructions are not part of the tree and are skipped.
std::unique_ptr<LxXmlElement> readTree(QXmlStreamReader &reader)
{
    reader.setNamespaceProcessing(false);
    std::unique_ptr<LxXmlElement> root;
    std::vector<LxXmlElement *> open;
    AttributeNames names;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (open.size() >= kMaxDepth)
                return nullptr;
            std::unique_ptr<LxXmlElement> element = newElement(reader, names);
            if (!element)
                return nullptr;
            LxXmlElement *raw = element.get();
            if (open.empty())
                root = std::move(element);
            else
                open.back()->addChild(element.release());
            open.push_back(raw);
        } else if (token == QXmlStreamReader::EndElement) {
            open.pop_back();
        }
    }
    if (reader.hasError())
        return nullptr;
    return root;
}

} // namespace

LxXmlDocument::LxXmlDocument() = default;
LxXmlDocument::~LxXmlDocument() = default;

bool LxXmlDocument::loadFromFile(const LxWString &path)
{
    m_root.reset();
    QFile file(toQString(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The reader detects the encoding the file declares.
    QXmlStreamReader reader(file.readAll());
    m_root = readTree(reader);
    return m_root != nullptr;
}

bool LxXmlDocument::loadFromString(const LxWString &text)
{
    // The reader reads the caller's text where it is; the document is built before it returns.
    QXmlStreamReader reader(QString::fromRawData(reinterpret_cast<const QChar *>(text.data()), qsizetype(text.size())));
    m_root = readTree(reader);
    return m_root != nullptr;
}

bool LxXmlDocument::saveToFile(const LxWString &path) const
{
    m_saveError.clear();
    if (!m_root) {
        m_saveError = u"no document to save";
        return false;
    }
    QSaveFile file(toQString(path));
    const auto failed = [this, &file](const QString &reason) {
        m_saveError = reason.toStdU16String();
        return false; // the QSaveFile is discarded, the old file stays
    };
    if (!file.open(QIODevice::WriteOnly))
        return failed(file.errorString());
    // The text goes out in pieces as it is written; the encoder refuses a name with half a pair.
    QStringEncoder utf8(QStringEncoder::Utf8);
    bool unwritableText = false;
    LxXmlTextWriter writer([&file, &utf8, &unwritableText](std::u16string_view piece) {
        const QByteArray bytes = utf8.encode(QStringView(piece.data(), qsizetype(piece.size())));
        unwritableText = utf8.hasError();
        return !unwritableText && file.write(bytes) == bytes.size();
    });
    writer.writeDeclaration();
    const bool written = writer.writeTree(*m_root);
    if (written)
        writer.writeLineEnd();
    if (!written || !writer.finish()) {
        const bool diskFailed = file.error() != QFileDevice::NoError && !unwritableText;
        return failed(diskFailed ? file.errorString() : QStringLiteral("a text that XML cannot carry"));
    }
    // commit() takes a failed write of the last buffered bytes for success (a full disk leaves an empty
    // file in the old one's place): they go out first, and a failure keeps the old file.
    if (!file.flush())
        return failed(file.errorString());
    if (!file.commit())
        return failed(file.errorString());
    return true;
}

LxWString LxXmlDocument::saveError() const
{
    return m_saveError;
}

LxXmlElement *LxXmlDocument::elementByPath(const LxWString &path) const
{
    const QStringList names = toQString(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!m_root || names.isEmpty() || toQString(m_root->name()) != names.first())
        return nullptr;
    LxXmlElement *element = m_root.get();
    for (qsizetype level = 1; element && level < names.size(); ++level) {
        const LxWString wanted = names[level].toStdU16String();
        LxXmlElement *next = nullptr;
        for (int i = 0; !next && i < element->childCount(); ++i) {
            if (element->child(i)->name() == wanted)
                next = element->child(i);
        }
        element = next;
    }
    return element;
}

bool LxXmlDocument::saveToWString(const LxXmlElement *element, LxWString &text)
{
    if (!element)
        return false;
    LxXmlTextWriter writer;
    if (!writer.writeTree(*element))
        return false;
    text = writer.takeText();
    return true;
}
