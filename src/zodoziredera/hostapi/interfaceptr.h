// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/iunk.h"

#include <utility>

// Holds one reference to a host interface and releases it on reset and destruction. A pointer handed
// out by the host already counts the reference, so constructing from it adopts that reference.
template <class T>
class InterfacePtr
{
public:
    InterfacePtr() = default;
    explicit InterfacePtr(T *adopted) : m_ptr(adopted) {}

    InterfacePtr(const InterfacePtr &other) : m_ptr(other.m_ptr)
    {
        if (m_ptr)
            m_ptr->addRef();
    }
    InterfacePtr(InterfacePtr &&other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}

    InterfacePtr &operator=(InterfacePtr other) noexcept
    {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }

    ~InterfacePtr() { reset(); }

    void reset(T *adopted = nullptr)
    {
        T *old = std::exchange(m_ptr, adopted);
        if (old)
            old->release();
    }

    T *get() const { return m_ptr; }
    T *operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    T *m_ptr = nullptr;
};

// Asks an object for interface T by its UUID name; null when it does not answer.
template <class T>
InterfacePtr<T> queryInterfaceAs(IUnk *object)
{
    void *out = nullptr;
    if (object == nullptr || !object->queryInterface(T::uuidName(), &out) || out == nullptr)
        return {};
    return InterfacePtr<T>(static_cast<T *>(out));
}
