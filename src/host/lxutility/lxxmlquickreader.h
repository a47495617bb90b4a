#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

class LxXmlElement;

// Deeper trees are refused rather than risking the stack on a crafted file.
constexpr std::size_t kLxXmlMaxDepth = 256;

// Reads the element tree of an XML text in the plain form that LxXmlTextWriter writes, without the
// cost of a general reader: an optional UTF-8 declaration, elements with attributes in either quote,
// the five named and the numeric character references, blanks between tags. Anything else it is not
// sure of (text, comments, instructions, a document type, other names or encodings, blanks inside an
// attribute text, a duplicated attribute, a tree too deep), well-formed or not, it leaves to a
// general reader: null is no verdict.
class LxXmlQuickReader
{
public:
    static std::unique_ptr<LxXmlElement> read(std::u16string_view text);
};
