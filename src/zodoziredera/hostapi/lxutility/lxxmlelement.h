// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxexport.h"
#include "hostapi/lxtypes.h"

#include <memory>

// One XML element: a name, attributes in the order they were first set, and owned children.
class LXUTILITY_API LxXmlElement
{
public:
    explicit LxXmlElement(const LxWString &name);
    ~LxXmlElement();
    LxXmlElement(const LxXmlElement &) = delete;
    LxXmlElement &operator=(const LxXmlElement &) = delete;

    const LxWString &name() const;

    int childCount() const;
    // Null when index is out of range.
    LxXmlElement *child(int index) const;
    // Takes ownership of child.
    void addChild(LxXmlElement *child);

    // Empty when the attribute is missing.
    LxWString attribute(const LxWString &name) const;
    // A new attribute goes after the others; setting an existing one keeps its place.
    void setAttribute(const LxWString &name, const LxWString &value);
    // The same, taking over a value that is not needed any more.
    void setAttribute(const LxWString &name, LxWString &&value);

    int attributeCount() const;
    const LxWString &attributeName(int index) const;
    const LxWString &attributeValue(int index) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
