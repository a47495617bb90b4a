// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxexport.h"
#include "hostapi/lxtypes.h"

#include <QJsonObject>

#include <string>

// Builds one JSON object field by field.
class LXUTILITY_API LxJsonRW
{
public:
    enum ValueType { String = 0, Number = 1, Boolean = 2 };

    // Sets key to value read as the given type; false (and nothing set) when value does not read as it.
    bool set(const char *key, int valueType, const LxWString &value);
    // The compact UTF-8 JSON text of the fields set since the last free; empty when there are none.
    bool save(std::string &text) const;
    void free();

private:
    QJsonObject m_fields;
};
