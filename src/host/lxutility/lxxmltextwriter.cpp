// SPDX-License-Identifier: Apache-2.0
#include "lxutility/lxxmltextwriter.h"

#include "hostapi/lxutility/lxxmlelement.h"

#include <utility>
#include <vector>

namespace {

// Pieces of about this many units go to the sink.
constexpr std::size_t kPieceUnits = 32 * 1024;

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// A unit written as it stands: not markup, not a control character, not half of a pair, not one of
// the two non-characters that XML leaves out.
bool isPlain(char16_t unit)
{
    return unit >= 0x20 && unit != u'"' && unit != u'&' && unit != u'<' && unit != u'>'
           && (unit < 0xD800 || unit > 0xDFFF) && unit < 0xFFFE;
}

} // namespace

LxXmlTextWriter::LxXmlTextWriter(Sink sink) : m_sink(std::move(sink))
{
    if (m_sink)
        m_text.reserve(kPieceUnits + kPieceUnits / 4);
}

void LxXmlTextWriter::writeDeclaration()
{
    m_text += u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
}

// Depth-first without recursion, so that no tree a caller builds can exhaust the stack.
bool LxXmlTextWriter::writeTree(const LxXmlElement &root)
{
    struct Open
    {
        const LxXmlElement *element;
        int nextChild;
    };
    std::vector<Open> open;
    const LxXmlElement *element = &root;
    for (;;) {
        writeStartTag(*element, open.size());
        for (int i = 0; i < element->attributeCount(); ++i) {
            m_text += u' ';
            m_text += element->attributeName(i);
            m_text += u"=\"";
            if (!writeEscaped(element->attributeValue(i)))
                return false;
            m_text += u'"';
        }
        if (element->childCount() > 0) {
            m_text += u'>';
            open.push_back({element, 0});
        } else {
            m_text += u"/>";
        }
        if (!flushFullPiece())
            return false;
        // The next element to start: the next child of the innermost open element that has one.
        element = nullptr;
        while (!open.empty() && !element) {
            Open &innermost = open.back();
            if (innermost.nextChild < innermost.element->childCount()) {
                element = innermost.element->child(innermost.nextChild++);
            } else {
                const LxXmlElement &closed = *innermost.element;
                open.pop_back();
                writeEndTag(closed, open.size());
            }
        }
        if (!element)
            return true;
    }
}

void LxXmlTextWriter::writeLineEnd()
{
    m_text += u'\n';
}

bool LxXmlTextWriter::finish()
{
    if (!m_sink || m_text.empty())
        return true;
    const bool taken = m_sink(m_text);
    m_text.clear();
    return taken;
}

LxWString LxXmlTextWriter::takeText()
{
    return std::exchange(m_text, LxWString());
}

void LxXmlTextWriter::writeStartTag(const LxXmlElement &element, std::size_t depth)
{
    writeLineStart(depth);
    m_text += u'<';
    m_text += element.name();
}

void LxXmlTextWriter::writeEndTag(const LxXmlElement &element, std::size_t depth)
{
    writeLineStart(depth);
    m_text += u"</";
    m_text += element.name();
    m_text += u'>';
}

void LxXmlTextWriter::writeLineStart(std::size_t depth)
{
    m_text += u'\n';
    m_text.append(depth * 4, u' ');
}

bool LxXmlTextWriter::writeEscaped(const LxWString &value)
{
    const char16_t *unit = value.data();
    const char16_t *const end = unit + value.size();
    while (unit != end) {
        const char16_t *const run = unit;
        while (unit != end && isPlain(*unit))
            ++unit;
        m_text.append(run, std::size_t(unit - run));
        if (unit == end)
            return true;
        switch (*unit) {
        case u'"': m_text += u"&quot;"; break;
        case u'&': m_text += u"&amp;"; break;
        case u'<': m_text += u"&lt;"; break;
        case u'>': m_text += u"&gt;"; break;
        case u'\t': m_text += u"&#9;"; break;
        case u'\n': m_text += u"&#10;"; break;
        case u'\r': m_text += u"&#13;"; break;
        default:
            // A pair stands for one character; anything else here has no place in XML at all.
            if (!isHighSurrogate(*unit) || unit + 1 == end || !isLowSurrogate(unit[1]))
                return false;
            m_text.append(unit, 2);
            ++unit;
        }
        ++unit;
    }
    return true;
}

bool LxXmlTextWriter::flushFullPiece()
{
    if (!m_sink || m_text.size() < kPieceUnits)
        return true;
    return finish();
}
