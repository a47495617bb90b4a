// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/iunk.h"

#include <QString>

class HostLedger;

// One interface object of the host with a real reference count. The host owns it; the count says how
// many of the references it handed out are still held, so a test can tell a leak or a use after
// release from a correct component.
class HostCountedObject
{
public:
    HostCountedObject(QString name, HostLedger &ledger);
    virtual ~HostCountedObject();
    HostCountedObject(const HostCountedObject &) = delete;
    HostCountedObject &operator=(const HostCountedObject &) = delete;

    const QString &name() const { return m_name; }
    int references() const { return m_references; }

    virtual UuidName uuid() const = 0;
    // Counts one more reference and gives the interface's own pointer, as queryInterface writes it.
    virtual void *acquire() = 0;

protected:
    void countAddRef();
    void countRelease();
    // Records a misuse when operation is called while no reference is held.
    void noteCall(const char *operation) const;

private:
    QString m_name;
    HostLedger &m_ledger;
    int m_references = 0;
};

// Implements the IUnk operations of Interface on a counted object.
template <class Interface>
class HostObject : public Interface, public HostCountedObject
{
public:
    explicit HostObject(HostLedger &ledger, QString name = QString())
        : HostCountedObject(name.isEmpty() ? QString::fromLatin1(Interface::uuidName().text()) : name, ledger)
    {
    }

    void addRef() override { countAddRef(); }
    void release() override { countRelease(); }

    bool queryInterface(const UuidName &asked, void **out) override
    {
        if (out == nullptr)
            return false;
        *out = nullptr;
        if (asked != Interface::uuidName() && asked != IUnk::uuidName())
            return false;
        *out = acquire();
        return true;
    }

    int reserved() override { return 0; }

    UuidName uuid() const override { return Interface::uuidName(); }
    void *acquire() override
    {
        countAddRef();
        return static_cast<Interface *>(this);
    }
};
