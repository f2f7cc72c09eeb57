/*
 * Typed wrapper for one attachment: each method makes one call through CDispatchDriver and
 * converts the result, caching nothing, so a repeated read asks the object again.
 */
#include "mailstore/dispatch/CRdoAttachmentRef.h"

#include "mailstore/dispatch/DispIds.h"

QString CRdoAttachmentRef::GetFileName() const
{
    return GetProperty(DISPID_ATTACHMENT_FILE_NAME).ToText();
}

int CRdoAttachmentRef::GetSize() const
{
    return GetProperty(DISPID_ATTACHMENT_SIZE).ToI4();
}

int CRdoAttachmentRef::GetAttachMethod() const
{
    return GetProperty(DISPID_ATTACHMENT_ATTACH_METHOD).ToI4();
}

void CRdoAttachmentRef::SaveAsFile(const QString& path) const
{
    InvokeMethod(DISPID_ATTACHMENT_SAVE_AS_FILE, {path});
}
