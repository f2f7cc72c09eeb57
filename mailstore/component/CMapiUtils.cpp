/*
 * Refuses every member number, so any call ends in a DispatchError.
 */
#include "mailstore/component/CMapiUtils.h"

Variant CMapiUtils::Call(DispId dispid, EInvokeKind, const QList<Variant>&)
{
    ThrowUnknownMember(dispid);
}
