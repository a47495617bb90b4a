// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/ilxcomponententry.h"

// Completes a component class T (a QObject that implements ILxComponentEntry) with the IUnk
// operations. The object lives as long as the module, so references are not counted.
template <class T>
class ComponentObject final : public T
{
public:
    using T::T;

    void addRef() override {}
    void release() override {}

    bool queryInterface(const UuidName &uuid, void **out) override
    {
        if (out == nullptr)
            return false;
        if (uuid == IUnk::uuidName() || uuid == ILxComponentEntry::uuidName()) {
            ILxComponentEntry *entry = this;
            *out = entry;
            entry->addRef();
            return true;
        }
        *out = nullptr;
        return false;
    }

    int reserved() override { return 0; }
};
