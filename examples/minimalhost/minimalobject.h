// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/iunk.h"

// The IUnk part of a host object that offers the given interfaces. The host owns its objects for the
// whole run, so the count only tells whether a component still holds one.
template <class First, class... Others>
class MinimalObject : public First, public Others...
{
public:
    void addRef() override { ++m_references; }
    void release() override { --m_references; }
    int reserved() override { return 0; }

    bool queryInterface(const UuidName &uuid, void **out) override
    {
        *out = nullptr;
        // The interface's own pointer, converted to void*, as the component casts it back.
        const bool found = answer<First>(uuid, out) || (answer<Others>(uuid, out) || ...)
                           || (uuid == ::IUnk::uuidName() && (*out = unknown(), true));
        if (found)
            addRef();
        return found;
    }

    // The object as the root hands it out.
    IUnk *unknown() { return static_cast<First *>(this); }
    int references() const { return m_references; }

private:
    template <class Interface>
    bool answer(const UuidName &uuid, void **out)
    {
        if (uuid != Interface::uuidName())
            return false;
        *out = static_cast<Interface *>(this);
        return true;
    }

    int m_references = 0;
};
