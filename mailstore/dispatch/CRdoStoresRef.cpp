/*
 * Counts the session's stores and wraps the one at a position, counted from 1, in a handle.
 */
#include "mailstore/dispatch/CRdoStoresRef.h"

#include "mailstore/dispatch/DispIds.h"

int CRdoStoresRef::GetCount() const
{
    return GetProperty(DISPID_STORES_COUNT).ToI4();
}

CRdoStoreRef CRdoStoresRef::Item(int index) const
{
    return CRdoStoreRef(InvokeMethod(DISPID_STORES_ITEM, {index}).ToDispatch());
}
