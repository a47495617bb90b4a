// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxtypes.h"

#include <functional>
#include <string_view>

class LxXmlElement;

// Writes element trees as XML text: every element on a line of its own, indented by four blanks a
// level, an element without children closed in its start tag, every attribute text escaped so that a
// reader gives it back as it was. The text grows in one buffer; with a sink, each full piece of about
// a block goes to the sink and the buffer is used again, so that a large tree is never held as text
// in whole.
class LxXmlTextWriter
{
public:
    // Takes the text written so far; false ends the writing.
    using Sink = std::function<bool(std::u16string_view text)>;

    explicit LxXmlTextWriter(Sink sink = {});

    void writeDeclaration();
    // False when an attribute holds a text that XML cannot carry, or the sink refused a piece.
    bool writeTree(const LxXmlElement &root);
    void writeLineEnd();
    // Hands the rest of the text to the sink; false when it refused.
    bool finish();

    // Without a sink: all that was written.
    LxWString takeText();

private:
    void writeStartTag(const LxXmlElement &element, std::size_t depth);
    void writeEndTag(const LxXmlElement &element, std::size_t depth);
    void writeLineStart(std::size_t depth);
    bool writeEscaped(const LxWString &value);
    bool flushFullPiece();

    Sink m_sink;
    LxWString m_text;
};
