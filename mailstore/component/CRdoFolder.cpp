/*
 * Answers reads of one folder by asking the store's backend on each call; the object itself keeps
 * only the store and the folder id. Call first refuses writes, then makes sure through
 * RequireFolder that the folder is still there, and only then looks at the member. Sub-folders and
 * items are listed at that moment and handed to new collection objects, which keep their list.
 */
#include "mailstore/component/CRdoFolder.h"

#include "mailstore/component/CRdoFolders.h"
#include "mailstore/component/CRdoItems.h"
#include "mailstore/dispatch/DispIds.h"
#include "mailstore/dispatch/DispatchError.h"

#include <QStringList>

CStoreBackend& CRdoFolder::RequireFolder() const
{
    CStoreBackend& backend = m_store->Backend();
    if (!backend.FolderExists(m_folderId))
        throw DispatchError(QStringLiteral("The folder \"%1\" of store \"%2\" no longer exists")
                                .arg(m_folderId, m_store->DisplayName()));
    return backend;
}

Variant CRdoFolder::Call(DispId dispid, EInvokeKind kind, const QList<Variant>& args)
{
    RequireRead(dispid, kind);
    CStoreBackend& backend = RequireFolder();
    switch (dispid)
    {
    case DISPID_FOLDER_NAME_REFUSAL:
        return backend.FolderNameRefusal(m_folderId, Arg(dispid, args, 0).ToText());
    case DISPID_FOLDER_NAME:
        return backend.FolderName(m_folderId);
    case DISPID_FOLDER_FULL_PATH:
        return FullPath(backend);
    case DISPID_FOLDER_DEFAULT_ITEM_CLASS:
        // A mail store holds mail folders only.
        return QString::fromLatin1(FOLDER_CLASS_NOTE);
    case DISPID_FOLDER_ENTRY_ID:
        return m_folderId;
    case DISPID_FOLDER_STORE_ID:
        return backend.StoreId();
    case DISPID_FOLDER_FOLDERS:
        return std::make_shared<CRdoFolders>(m_store, m_folderId, backend.ChildFolderIds(m_folderId));
    case DISPID_FOLDER_ITEMS:
        return std::make_shared<CRdoItems>(m_store, m_folderId, backend.ListMessages(m_folderId));
    case DISPID_FOLDER_SAVE:
        // The object holds no pending changes, so there is nothing to write; a folder that has
        // gone has already failed above.
        return Variant();
    default:
        ThrowUnknownMember(dispid);
    }
}

QString CRdoFolder::FullPath(CStoreBackend& backend) const
{
    // "\\Store\Inbox\Sub": the root folder's name is the store's name.
    QStringList names;
    const QString rootId = backend.RootFolderId();
    // For the root folder itself the loop does not run and the path is just the store's name.
    QString id = m_folderId;
    // A bound on the walk keeps a store whose parent links loop from hanging the caller.
    for (int depth = 0; depth < 1000 && !id.isEmpty() && id != rootId; ++depth)
    {
        // The walk goes upwards, so names are put in front: for Sub in Inbox of the store Mail the
        // list grows from Sub to Inbox, Sub and then Mail, Inbox, Sub.
        names.prepend(backend.FolderName(id));
        id = backend.ParentFolderId(id);
    }
    names.prepend(backend.DisplayName());
    return QStringLiteral("\\\\") + names.join(QLatin1Char('\\'));
}
