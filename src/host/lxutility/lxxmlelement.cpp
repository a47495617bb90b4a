// SPDX-License-Identifier: Apache-2.0
#include "hostapi/lxutility/lxxmlelement.h"

#include <algorithm>
#include <utility>
#include <vector>

struct LxXmlElement::Private
{
    LxWString name;
    std::vector<std::pair<LxWString, LxWString>> attributes;
    std::vector<std::unique_ptr<LxXmlElement>> children;

    auto findAttribute(const LxWString &attributeName)
    {
        return std::find_if(attributes.begin(), attributes.end(),
                            [&attributeName](const auto &attribute) { return attribute.first == attributeName; });
    }

    // Attributes come one at a time: room for a few at the first spares the moves of growing the
    // list by one and by two.
    static constexpr std::size_t kAttributesAtFirst = 8;
};

LxXmlElement::LxXmlElement(const LxWString &name) : d(std::make_unique<Private>())
{
    d->name = name;
}

LxXmlElement::~LxXmlElement() = default;

const LxWString &LxXmlElement::name() const
{
    return d->name;
}

int LxXmlElement::childCount() const
{
    return static_cast<int>(d->children.size());
}

LxXmlElement *LxXmlElement::child(int index) const
{
    // A negative index is refused before the cast below, which would turn it into a huge one.
    if (index < 0 || index >= childCount())
        return nullptr;
    return d->children[static_cast<std::size_t>(index)].get();
}

// The element takes ownership of the pointer, so the child must have no other owner. Null and the
// element itself are ignored.
void LxXmlElement::addChild(LxXmlElement *child)
{
    if (child && child != this)
        d->children.emplace_back(child);
}

LxWString LxXmlElement::attribute(const LxWString &name) const
{
    const auto found = d->findAttribute(name);
    return found != d->attributes.end() ? found->second : LxWString();
}

void LxXmlElement::setAttribute(const LxWString &name, const LxWString &value)
{
    setAttribute(name, LxWString(value));
}

void LxXmlElement::setAttribute(const LxWString &name, LxWString &&value)
{
    const auto found = d->findAttribute(name);
    if (found != d->attributes.end()) {
        // A name set again keeps its place in the order and changes just its text.
        found->second = std::move(value);
        return;
    }
    if (d->attributes.empty())
        d->attributes.reserve(Private::kAttributesAtFirst);
    d->attributes.emplace_back(name, std::move(value));
}

int LxXmlElement::attributeCount() const
{
    return static_cast<int>(d->attributes.size());
}

const LxWString &LxXmlElement::attributeName(int index) const
{
    // A bad index throws std::out_of_range here, unlike in child(), which answers null.
    return d->attributes.at(static_cast<std::size_t>(index)).first;
}

const LxWString &LxXmlElement::attributeValue(int index) const
{
    return d->attributes.at(static_cast<std::size_t>(index)).second;
}
