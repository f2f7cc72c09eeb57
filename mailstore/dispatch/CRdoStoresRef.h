#pragma once

#include "mailstore/dispatch/CDispatchDriver.h"
#include "mailstore/dispatch/CRdoStoreRef.h"

// The stores collection of a session.
class CRdoStoresRef : public CDispatchDriver
{
public:
    using CDispatchDriver::CDispatchDriver;

    // Number of stores.
    int GetCount() const;

    // Store index, counted from 1.
    CRdoStoreRef Item(int index) const;
};
