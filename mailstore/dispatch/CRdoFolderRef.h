#pragma once

#include "mailstore/dispatch/CDispatchDriver.h"

class CRdoFoldersRef;
class CRdoItemsRef;

// One folder of a store.
class CRdoFolderRef : public CDispatchDriver
{
public:
    using CDispatchDriver::CDispatchDriver;

    // The folder's name.
    QString GetName() const;

    // "\\Store\Folder\Sub": the store's name and the folder names down to this one.
    QString GetFullPath() const;

    // The class of the items it holds ("IPF.Note" for mail).
    QString GetDefaultItemClass() const;

    // The folder's stable id within its store.
    QString GetEntryId() const;

    // The id of the folder's store.
    QString GetStoreId() const;

    // The folder's sub-folders.
    CRdoFoldersRef GetFolders() const;

    // The folder's items.
    CRdoItemsRef GetItems() const;

    // Saves the folder (nothing is pending on a folder; kept because callers make the call).
    void Save() const;

    // Empty when a sub-folder of that name exists or could be made here, else the reason it cannot.
    QString NameRefusal(const QString& name) const;
};
