/*
 * Walks, counts and adds sub-folders through late-bound calls, wrapping each returned object as a
 * folder handle.
 */
#include "mailstore/dispatch/CRdoFoldersRef.h"

#include "mailstore/dispatch/DispIds.h"

int CRdoFoldersRef::GetCount() const
{
    return GetProperty(DISPID_FOLDERS_COUNT).ToI4();
}

CRdoFolderRef CRdoFoldersRef::GetFirst() const
{
    return CRdoFolderRef(InvokeMethod(DISPID_FOLDERS_FIRST).ToDispatch());
}

// The walk's position lies behind the object, not in this handle, so copies of the handle share
// one walk.
CRdoFolderRef CRdoFoldersRef::GetNext() const
{
    return CRdoFolderRef(InvokeMethod(DISPID_FOLDERS_NEXT).ToDispatch());
}

CRdoFolderRef CRdoFoldersRef::Add(const QString& name, const QString& folderClass) const
{
    return CRdoFolderRef(InvokeMethod(DISPID_FOLDERS_ADD, {name, folderClass}).ToDispatch());
}
