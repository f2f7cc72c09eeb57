/*
 * Typed wrapper for one store, the client side of the members that CRdoStore::Call answers. Folder
 * lookups that find nothing give empty handles, and Save unpacks the text in which the store lists
 * its failed changes.
 */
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

QList<ST_UNSAVED_CHANGE> CRdoStoreRef::Save() const
{
    // One change a record, its fields apart by unit separators (ids hold no control characters).
    QList<ST_UNSAVED_CHANGE> changes;
    const QString text = InvokeMethod(DISPID_STORE_SAVE).ToText();
    // The closing separator of the last record leaves an empty part after it, which is skipped.
    for (const QString& record : text.split(QChar(0x1e), Qt::SkipEmptyParts))
    {
        const QStringList fields = record.split(QChar(0x1f));
        // Two separators make three fields: folder id, item id and error. A record of any other
        // shape is left out, which also keeps the at() calls within range.
        if (fields.size() == 3)
            changes.append({fields.at(0), fields.at(1), fields.at(2)});
    }
    return changes;
}

QString CRdoStoreRef::LockForChanges() const
{
    // The refusal comes back as text, while a closed store raises DispatchError, so callers must
    // handle both.
    return InvokeMethod(DISPID_STORE_LOCK_FOR_CHANGES).ToText();
}
