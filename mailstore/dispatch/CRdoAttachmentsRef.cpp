/*
 * Counts a mail item's attachments and wraps the one at a given position in its own handle.
 */
#include "mailstore/dispatch/CRdoAttachmentsRef.h"

#include "mailstore/dispatch/DispIds.h"

int CRdoAttachmentsRef::GetCount() const
{
    return GetProperty(DISPID_ATTACHMENTS_COUNT).ToI4();
}

CRdoAttachmentRef CRdoAttachmentsRef::Item(int index) const
{
    return CRdoAttachmentRef(InvokeMethod(DISPID_ATTACHMENTS_ITEM, {index}).ToDispatch());
}
