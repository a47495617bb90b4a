// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstring>

// Identity of a host interface: a pointer to one static text, the interface name followed by "_UUID".
// Two names are equal when they point to the same text or their texts are equal, so a name built in
// another module still matches.
class UuidName
{
public:
    constexpr explicit UuidName(const char *text = nullptr) : m_text(text) {}

    constexpr const char *text() const { return m_text; }

    bool operator==(const UuidName &other) const
    {
        return m_text == other.m_text
               || (m_text != nullptr && other.m_text != nullptr && std::strcmp(m_text, other.m_text) == 0);
    }
    bool operator!=(const UuidName &other) const { return !(*this == other); }

private:
    const char *m_text;
};

// Gives an interface class its static UuidName, built once on first use.
#define LX_DECLARE_UUID(Interface)                                                                      \
    static UuidName uuidName()                                                                          \
    {                                                                                                   \
        static const char text[] = #Interface "_UUID";                                                  \
        static const UuidName name(text);                                                               \
        return name;                                                                                    \
    }

// Base of every host interface. queryInterface writes the requested interface's own pointer, converted
// to void*, and counts one reference for the caller.
//
// The destructor is protected and not virtual so that the slot order stays exactly the four operations
// below: nobody deletes an interface, its owner does.
class IUnk
{
public:
    virtual void addRef() = 0;
    virtual void release() = 0;
    virtual bool queryInterface(const UuidName &uuid, void **out) = 0;
    virtual int reserved() = 0;

    LX_DECLARE_UUID(IUnk)

protected:
    ~IUnk() = default;
};
