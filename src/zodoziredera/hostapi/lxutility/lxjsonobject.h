// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxexport.h"
#include "hostapi/lxtypes.h"

#include <QJsonObject>

// A JSON object, or an invalid one when the value looked up was not an object.
class LXUTILITY_API LxJsonObject
{
public:
    LxJsonObject();
    explicit LxJsonObject(const QJsonObject &object);

    bool isValid() const;
    // A string member as it is, a number or boolean as plain text ("42", "1.5", "true"); empty for a
    // missing member, null, an array or an object.
    LxWString get(const char *key) const;
    LxJsonObject getChildObject(const char *key) const;

private:
    QJsonObject m_object;
    bool m_valid = false;
};
