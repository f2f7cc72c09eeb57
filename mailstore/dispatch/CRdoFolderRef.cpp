/*
 * Gives typed access to a folder object by turning each method into one late-bound call and
 * wrapping returned objects in handles of their own. Nothing is stored besides the object held by
 * the base class.
 */
#include "mailstore/dispatch/CRdoFolderRef.h"

#include "mailstore/dispatch/CRdoFoldersRef.h"
#include "mailstore/dispatch/CRdoItemsRef.h"
#include "mailstore/dispatch/DispIds.h"

QString CRdoFolderRef::GetName() const
{
    return GetProperty(DISPID_FOLDER_NAME).ToText();
}

QString CRdoFolderRef::GetFullPath() const
{
    return GetProperty(DISPID_FOLDER_FULL_PATH).ToText();
}

QString CRdoFolderRef::GetDefaultItemClass() const
{
    return GetProperty(DISPID_FOLDER_DEFAULT_ITEM_CLASS).ToText();
}

QString CRdoFolderRef::GetEntryId() const
{
    return GetProperty(DISPID_FOLDER_ENTRY_ID).ToText();
}

QString CRdoFolderRef::GetStoreId() const
{
    return GetProperty(DISPID_FOLDER_STORE_ID).ToText();
}

CRdoFoldersRef CRdoFolderRef::GetFolders() const
{
    return CRdoFoldersRef(GetProperty(DISPID_FOLDER_FOLDERS).ToDispatch());
}

CRdoItemsRef CRdoFolderRef::GetItems() const
{
    return CRdoItemsRef(GetProperty(DISPID_FOLDER_ITEMS).ToDispatch());
}

void CRdoFolderRef::Save() const
{
    InvokeMethod(DISPID_FOLDER_SAVE);
}

QString CRdoFolderRef::NameRefusal(const QString& name) const
{
    return InvokeMethod(DISPID_FOLDER_NAME_REFUSAL, {name}).ToText();
}
