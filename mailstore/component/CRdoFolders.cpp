/*
 * Walks a stored list of child folder ids and creates new folders under the same parent. First and
 * Next share the position m_next: First sets it back and runs on into Next. Count and the walk use
 * the stored list, so folders made or removed elsewhere do not change them. Add creates the folder
 * in the backend and appends its id, so a walk under way still comes to it.
 */
#include "mailstore/component/CRdoFolders.h"

#include "mailstore/component/CRdoFolder.h"
#include "mailstore/dispatch/DispIds.h"
#include "mailstore/dispatch/DispatchError.h"

Variant CRdoFolders::Call(DispId dispid, EInvokeKind kind, const QList<Variant>& args)
{
    RequireRead(dispid, kind);
    m_store->Backend(); // a closed store is gone
    switch (dispid)
    {
    case DISPID_FOLDERS_COUNT:
        return int(m_childIds.size());
    case DISPID_FOLDERS_FIRST:
        m_next = 0;
        [[fallthrough]];
    case DISPID_FOLDERS_NEXT:
        // The position stays at the end, so Next goes on giving null until First sets it back or
        // Add appends a folder.
        if (m_next >= m_childIds.size())
            return Variant::Null();
        return std::make_shared<CRdoFolder>(m_store, m_childIds[m_next++]);
    case DISPID_FOLDERS_ADD:
        return Add(dispid, args);
    default:
        ThrowUnknownMember(dispid);
    }
}

Variant CRdoFolders::Add(DispId dispid, const QList<Variant>& args)
{
    const QString name = Arg(dispid, args, 0).ToText();
    const QString folderClass = OptionalArg(args, 1).ToText();
    // A name that is a path or a path step could place the folder outside its parent.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        throw DispatchError(QStringLiteral("\"%1\" cannot be a folder name")
                                .arg(QString(name).replace(QChar(0), QLatin1Char('?'))));
    // A class given by the caller is only checked, in any letter case; it is not passed to the
    // backend.
    if (!folderClass.isEmpty() &&
        folderClass.compare(QLatin1String(FOLDER_CLASS_NOTE), Qt::CaseInsensitive) != 0)
        throw DispatchError(QStringLiteral("A mail store holds only folders of class \"%1\", not \"%2\"")
                                .arg(QLatin1String(FOLDER_CLASS_NOTE), folderClass));
    CStoreBackend& backend = m_store->Backend();
    // The parent may have been removed since the list was made.
    if (!backend.FolderExists(m_parentId))
        throw DispatchError(QStringLiteral("The folder \"%1\" of store \"%2\" no longer exists")
                                .arg(m_parentId, m_store->DisplayName()));
    const QString folderId = backend.CreateFolder(m_parentId, name);
    // An id that is already listed is not appended again, or it would be counted and walked twice.
    if (!m_childIds.contains(folderId))
        m_childIds.append(folderId);
    return std::make_shared<CRdoFolder>(m_store, folderId);
}
