/*
 * Parses an XML text in one forward pass of a cursor and builds the tree of LxXmlElement from it.
 * The declaration, the tree and the end of the text are checked in that order, and a failure at
 * any step comes back as null, dropping the part of the tree already built. Open elements are kept
 * on an explicit stack instead of the call stack. Names are views into the caller's text, which
 * must stay alive during the read, while attribute texts are decoded into a buffer.
 */
#include "lxutility/lxxmlquickreader.h"

#include "hostapi/lxtypes.h"
#include "hostapi/lxutility/lxxmlelement.h"

#include <optional>
#include <vector>

namespace {

// A general reader takes an element with more attributes: the duplicate check here is quadratic.
constexpr int kMaxAttributes = 64;

bool isBlank(char16_t unit)
{
    return unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\r';
}

bool isNameStart(char16_t unit)
{
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || unit == u'_';
}

bool isNameUnit(char16_t unit)
{
    // A colon is not taken, so readName() refuses a prefixed name.
    return isNameStart(unit) || (unit >= u'0' && unit <= u'9') || unit == u'.' || unit == u'-';
}

bool isDigit(char16_t unit, int base)
{
    return (unit >= u'0' && unit <= u'9')
           || (base == 16 && ((unit >= u'a' && unit <= u'f') || (unit >= u'A' && unit <= u'F')));
}

int digitValue(char16_t unit)
{
    // Holds just for units that isDigit() accepted. Setting bit 0x20 turns a capital into its
    // small letter: 'B' is 0x42, becomes 0x62, and 0x62 - 0x61 + 10 gives 11.
    return unit <= u'9' ? unit - u'0' : (unit | 0x20) - u'a' + 10;
}

// Characters of XML apart from the C1 controls and U+FFFE, which this reader leaves to a general one.
bool isPlainCharacter(char32_t character)
{
    // The gap from 0xD800 to 0xDFFF refuses half of a surrogate pair, whether it stood in the text
    // or came from a numeric reference.
    return character == 0x9 || character == 0xA || character == 0xD || (character >= 0x20 && character < 0x7F)
           || (character > 0x9F && character < 0xD800) || (character >= 0xE000 && character < 0xFFFE)
           || (character >= 0x10000 && character <= 0x10FFFF);
}

class Reader
{
public:
    explicit Reader(std::u16string_view text) : m_at(text.data()), m_end(text.data() + text.size()) {}

    std::unique_ptr<LxXmlElement> readDocument()
    {
        if (!skipDeclaration())
            return nullptr;
        skipBlanks();
        std::unique_ptr<LxXmlElement> root = readTree();
        skipBlanks();
        // Anything left after the root, such as a second root or a comment, makes the result null.
        return m_at == m_end ? std::move(root) : nullptr;
    }

private:
    bool atText(std::u16string_view text) const
    {
        // The length is compared first, so the view never reaches past the end of the text.
        return std::size_t(m_end - m_at) >= text.size() && std::u16string_view(m_at, text.size()) == text;
    }

    // The cursor moves only on a full match, so callers can try one alternative after another from
    // the same place.
    bool take(std::u16string_view text)
    {
        if (!atText(text))
            return false;
        m_at += text.size();
        return true;
    }

    bool take(char16_t unit)
    {
        if (m_at == m_end || *m_at != unit)
            return false;
        ++m_at;
        return true;
    }

    // Whether there was at least one blank.
    bool skipBlanks()
    {
        const char16_t *const start = m_at;
        while (m_at != m_end && isBlank(*m_at))
            ++m_at;
        return m_at != start;
    }

    // Nothing, or exactly one of the declarations a UTF-8 text can carry.
    bool skipDeclaration()
    {
        if (!atText(u"<?"))
            return true;
        return take(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>") || take(u"<?xml version=\"1.0\"?>");
    }

    std::optional<std::u16string_view> readName()
    {
        const char16_t *const start = m_at;
        if (m_at == m_end || !isNameStart(*m_at))
            return std::nullopt;
        while (m_at != m_end && isNameUnit(*m_at))
            ++m_at;
        // A name that goes on in a unit not taken here is not for this reader.
        if (m_at != m_end && !isBlank(*m_at) && *m_at != u'/' && *m_at != u'>' && *m_at != u'=')
            return std::nullopt;
        return std::u16string_view(start, std::size_t(m_at - start));
    }

    // The root is owned here and each further element passes to its parent as soon as its start
    // tag is read. The stack holds bare pointers into that tree, from the root down to the
    // innermost open element.
    std::unique_ptr<LxXmlElement> readTree()
    {
        std::unique_ptr<LxXmlElement> root;
        std::vector<LxXmlElement *> open;
        // The stack is empty before the root as well as after it, so the test has to come last. A
        // root such as <a/> ends the loop after one round.
        do {
            if (!take(u'<'))
                return nullptr;
            if (take(u'/')) {
                if (open.empty() || !readEndTag(*open.back()))
                    return nullptr;
                open.pop_back();
            } else {
                // The stack holds the ancestors of the element about to start: with 256 of them
                // open, an element on level 257 is refused, even an empty one.
                if (open.size() >= kLxXmlMaxDepth)
                    return nullptr;
                bool empty = false;
                std::unique_ptr<LxXmlElement> element = readStartTag(empty);
                if (!element)
                    return nullptr;
                // Taken before ownership moves on, as element holds null after either branch
                // below.
                LxXmlElement *const started = element.get();
                // Once there is a root, a further round means that the stack is not empty, so
                // back() is valid.
                if (root)
                    open.back()->addChild(element.release());
                else
                    root = std::move(element);
                if (!empty)
                    open.push_back(started);
            }
            skipBlanks();
        } while (!open.empty());
        return root;
    }

    bool readEndTag(const LxXmlElement &element)
    {
        // The name must equal that of the innermost open element, which refuses crossed tags such
        // as <a><b></a>.
        const std::optional<std::u16string_view> name = readName();
        if (!name || *name != element.name())
            return false;
        skipBlanks();
        return take(u'>');
    }

    // After the "<": the element with its attributes, and whether the tag closed it too.
    std::unique_ptr<LxXmlElement> readStartTag(bool &empty)
    {
        const std::optional<std::u16string_view> name = readName();
        if (!name)
            return nullptr;
        auto element = std::make_unique<LxXmlElement>(LxWString(*name));
        for (;;) {
            const bool blank = skipBlanks();
            if (take(u"/>")) {
                empty = true;
                return element;
            }
            if (take(u'>'))
                return element;
            // An attribute needs a blank before it, the end of the tag does not: <a b="1"/> is
            // read, <a b="1"c="2"/> is refused.
            if (!blank || !readAttribute(*element))
                return nullptr;
        }
    }

    bool readAttribute(LxXmlElement &element)
    {
        const std::optional<std::u16string_view> name = readName();
        // Checked before the attribute is added, so the 64th still passes and the 65th makes the
        // whole read fail.
        if (!name || element.attributeCount() >= kMaxAttributes)
            return false;
        for (int i = 0; i < element.attributeCount(); ++i) {
            if (element.attributeName(i) == *name)
                return false;
        }
        skipBlanks();
        if (!take(u'='))
            return false;
        skipBlanks();
        if (!readAttributeText())
            return false;
        m_name.assign(name->data(), name->size());
        // The value is passed as an lvalue and so copied, which leaves m_value its capacity for
        // the next attribute.
        element.setAttribute(m_name, m_value);
        return true;
    }

    bool readAttributeText()
    {
        if (m_at == m_end || (*m_at != u'"' && *m_at != u'\''))
            return false;
        const char16_t quote = *m_at++;
        m_value.clear();
        for (;;) {
            // Printable ASCII is appended a run at a time. The run stops at the closing quote, at
            // the end, or at a unit that needs a closer look below.
            const char16_t *const run = m_at;
            while (m_at != m_end && *m_at != quote && *m_at >= 0x20 && *m_at < 0x7F && *m_at != u'&'
                   && *m_at != u'<')
                ++m_at;
            m_value.append(run, std::size_t(m_at - run));
            if (m_at == m_end)
                return false;
            if (*m_at == quote) {
                ++m_at;
                return true;
            }
            if (*m_at == u'&') {
                if (!readReference())
                    return false;
            } else if (!readCharacter()) {
                return false;
            }
        }
    }

    // Blanks inside the text would be normalised, markup is an error: both are a general reader's.
    bool readCharacter()
    {
        // The caller has made sure that the cursor is not at the end. A pair is joined into one
        // character: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A half without
        // its partner keeps its own value and is refused below.
        char32_t character = *m_at;
        std::size_t units = 1;
        if (character >= 0xD800 && character <= 0xDBFF && m_end - m_at >= 2 && m_at[1] >= 0xDC00 && m_at[1] <= 0xDFFF)
            character = 0x10000 + ((character - 0xD800) << 10) + (m_at[1] - 0xDC00), units = 2;
        // Tab and line breaks would pass isPlainCharacter(), so the test against 0x20 has to
        // refuse them here.
        if (character < 0x20 || character == u'<' || !isPlainCharacter(character))
            return false;
        m_value.append(m_at, units);
        m_at += units;
        return true;
    }

    bool readReference()
    {
        struct Named
        {
            std::u16string_view reference;
            char16_t unit;
        };
        static constexpr Named named[] = {
            {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&amp;", u'&'}, {u"&quot;", u'"'}, {u"&apos;", u'\''},
        };
        for (const Named &entity : named) {
            if (take(entity.reference)) {
                m_value += entity.unit;
                return true;
            }
        }
        // No named reference matched, so the cursor still stands on the "&".
        return readCharacterReference();
    }

    bool readCharacterReference()
    {
        if (!take(u"&#"))
            return false;
        const int base = take(u'x') ? 16 : 10;
        char32_t character = 0;
        int digits = 0;
        for (; m_at != m_end && isDigit(*m_at, base); ++m_at, ++digits) {
            // Seven digits are enough for the highest character, 1114111 in decimal, and cannot
            // overflow 32 bits: seven hexadecimal ones reach 0xFFFFFFF. Leading zeros count too,
            // so an eighth digit is refused whatever the value.
            if (digits == 7)
                return false;
            character = character * char32_t(base) + char32_t(digitValue(*m_at));
        }
        if (digits == 0 || !take(u';') || !isPlainCharacter(character))
            return false;
        // Above 0xFFFF the character is split into a pair: 0x1F600 less 0x10000 is 0xF600, whose
        // upper bits give 0xD800 + 0x3D and whose lower ten bits give 0xDC00 + 0x200.
        if (character >= 0x10000) {
            m_value += char16_t(0xD800 + ((character - 0x10000) >> 10));
            m_value += char16_t(0xDC00 + ((character - 0x10000) & 0x3FF));
        } else {
            m_value += char16_t(character);
        }
        return true;
    }

    const char16_t *m_at;
    const char16_t *const m_end;
    // Used again for every attribute, so that reading one allocates only what the tree keeps.
    LxWString m_name;
    LxWString m_value;
};

} // namespace

std::unique_ptr<LxXmlElement> LxXmlQuickReader::read(std::u16string_view text)
{
    return Reader(text).readDocument();
}
