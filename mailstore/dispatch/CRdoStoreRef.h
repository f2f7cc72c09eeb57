#pragma once

#include "mailstore/dispatch/CDispatchDriver.h"
#include "mailstore/dispatch/CRdoFolderRef.h"

// A change a store made wait for a later write and then could not make: the item (by its folder's
// and its own entry id) and why.
struct ST_UNSAVED_CHANGE
{
    QString FolderId;
    QString ItemId;
    QString Error;
};

// One mail store.
class CRdoStoreRef : public CDispatchDriver
{
public:
    using CDispatchDriver::CDispatchDriver;

    // The store's display name.
    QString GetName() const;

    // The store's stable id.
    QString GetStoreId() const;

    // The top folder of the store.
    CRdoFolderRef GetRootFolder() const;

    // A default folder of the store (DEFAULT_FOLDER_DELETED_ITEMS), or an empty handle.
    CRdoFolderRef GetDefaultFolder(int kind) const;

    // The folder with that entry id, or an empty handle.
    CRdoFolderRef GetFolderFromId(const QString& entryId, int flags) const;

    // Saves the store: its waiting changes are made and made durable. Returns the changes that
    // failed since the last call (none when the store writes at once), each already journalled as
    // failed; their items stay as they were before the change.
    QList<ST_UNSAVED_CHANGE> Save() const;

    // Claims the store for this run's changes; empty when granted, else the reason it is refused.
    QString LockForChanges() const;
};
