#include "mailstore/dispatch/CRdoStoreRef.h"

#include "mailstore/dispatch/DispIds.h"

QString CRdoStoreRef::GetName() const
{
    return GetProperty(DISPID_STORE_NAME).ToText();
}

QString CRdoStoreRef::GetStoreId() const
{
    return GetProperty(DISPID_STORE_ID).ToText();
}

CRdoFolderRef CRdoStoreRef::GetRootFolder() const
{
    return CRdoFolderRef(GetProperty(DISPID_STORE_ROOT_FOLDER).ToDispatch());
}

CRdoFolderRef CRdoStoreRef::GetDefaultFolder(int kind) const
{
    return CRdoFolderRef(InvokeMethod(DISPID_STORE_DEFAULT_FOLDER, {kind}).ToDispatch());
}

CRdoFolderRef CRdoStoreRef::GetFolderFromId(const QString& entryId, int flags) const
{
    return CRdoFolderRef(InvokeMethod(DISPID_STORE_GET_FOLDER, {entryId, flags}).ToDispatch());
}

void CRdoStoreRef::Save() const
{
    InvokeMethod(DISPID_STORE_SAVE);
}

QString CRdoStoreRef::LockForChanges() const
{
    return InvokeMethod(DISPID_STORE_LOCK_FOR_CHANGES).ToText();
}
