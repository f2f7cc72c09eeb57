#pragma once

#include "mailstore/dispatch/Variant.h"

#include <QString>

// Creates the component's top-level objects by ProgID: PROGID_SESSION and PROGID_UTILS.
class CDispatchFactory
{
public:
    // A new object of the class named by progId; DispatchError when no class has that ProgID.
    static DispatchPtr CreateObject(const QString& progId);
};
