// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxexport.h"
#include "hostapi/lxtypes.h"

#include <memory>

class LxXmlElement;

// An XML document that owns its element tree. The writer escapes every attribute text so that the
// reader gives back exactly what was written.
class LXUTILITY_API LxXmlDocument
{
public:
    LxXmlDocument();
    ~LxXmlDocument();
    LxXmlDocument(const LxXmlDocument &) = delete;
    LxXmlDocument &operator=(const LxXmlDocument &) = delete;

    // Each load replaces the tree; on failure the document is empty.
    bool loadFromFile(const LxWString &path);
    bool loadFromString(const LxWString &text);
    // Atomic: a write that fails or is interrupted leaves the previous file whole.
    bool saveToFile(const LxWString &path) const;
    // Why the latest saveToFile failed, for a log line; empty after one that succeeded.
    LxWString saveError() const;

    // Element names from the root down, separated by "/"; "remind" is the root element when it is so
    // named. Null when no such element exists.
    LxXmlElement *elementByPath(const LxWString &path) const;

    // The XML text of element and its subtree.
    static bool saveToWString(const LxXmlElement *element, LxWString &text);

private:
    std::unique_ptr<LxXmlElement> m_root;
    mutable LxWString m_saveError;
};
