/*
 * Answers late-bound calls on one store by switching on the member id and passing the work to the
 * backend held in the shared CStoreContext. Folders are handed out as CRdoFolder objects built on
 * that same context, so they share its closing with this object. Absent folders come back as null
 * values, while bad arguments and unknown members raise DispatchError.
 */
#include "mailstore/component/CRdoStore.h"

#include "mailstore/component/CRdoFolder.h"
#include "mailstore/dispatch/DispIds.h"
#include "mailstore/dispatch/DispatchError.h"

Variant CRdoStore::Call(DispId dispid, EInvokeKind kind, const QList<Variant>& args)
{
    RequireRead(dispid, kind);
    // Taken afresh on each call because SetJournal can replace the backend object. After log-off
    // this throws, so even a save is refused before the switch is reached.
    CStoreBackend& backend = m_store->Backend();
    switch (dispid)
    {
    case DISPID_STORE_NAME:
        return backend.DisplayName();
    case DISPID_STORE_ID:
        return backend.StoreId();
    case DISPID_STORE_ROOT_FOLDER:
        return std::make_shared<CRdoFolder>(m_store, backend.RootFolderId());
    case DISPID_STORE_DEFAULT_FOLDER:
    {
        const int kindOfFolder = Arg(dispid, args, 0).ToI4();
        if (kindOfFolder != DEFAULT_FOLDER_DELETED_ITEMS)
            throw DispatchError(
                QStringLiteral("The store has no default folder of kind %1").arg(kindOfFolder));
        // Asking is no use of the folder: it is made only when an item is first moved there, so that
        // listing the stores never writes to them.
        const QString folderId = backend.DeletedItemsFolderId(false);
        // An empty id means the folder has not been made yet, which is an answer and not an error.
        if (folderId.isEmpty())
            return Variant::Null();
        return std::make_shared<CRdoFolder>(m_store, folderId);
    }
    case DISPID_STORE_GET_FOLDER:
    {
        // The open flags (OPEN_BEST_ACCESS, OPEN_BEST_ACCESS_DEFERRED) change nothing here.
        const QString entryId = Arg(dispid, args, 0).ToText();
        // Checked first so that a stale id yields null here instead of a folder object that fails
        // on a later call.
        if (entryId.isEmpty() || !backend.FolderExists(entryId))
            return Variant::Null();
        return std::make_shared<CRdoFolder>(m_store, entryId);
    }
    case DISPID_STORE_SAVE:
    {
        QString text;
        for (const ST_BATCH_FAILURE& failure : m_store->Settle())
        {
            // The error is free text and could hold the two separators, which would split its
            // record in the wrong place, so they become spaces in a copy.
            QString error = failure.Error;
            error.replace(QChar(0x1e), QLatin1Char(' ')).replace(QChar(0x1f), QLatin1Char(' '));
            // Each record ends with 0x1e and its three fields are parted by 0x1f, the layout
            // CRdoStoreRef::Save takes apart. No failures give an empty text.
            text += failure.FolderId + QChar(0x1f) + failure.MessageId + QChar(0x1f) + error + QChar(0x1e);
        }
        return text;
    }
    case DISPID_STORE_LOCK_FOR_CHANGES:
    {
        QString reason;
        if (backend.LockForChanges(&reason))
            return QString();
        // An empty text means the lock was granted, so a refusal without a reason must be given
        // one or the caller would go on to write.
        return reason.isEmpty()
                   ? QStringLiteral("The store \"%1\" is in use by another run.").arg(backend.DisplayName())
                   : reason;
    }
    default:
        ThrowUnknownMember(dispid);
    }
}
