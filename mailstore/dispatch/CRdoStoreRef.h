#pragma once

#include "mailstore/dispatch/CDispatchDriver.h"
#include "mailstore/dispatch/CRdoFolderRef.h"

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

    // Saves the store (nothing is pending on a store; kept because callers make the call).
    void Save() const;

    // Claims the store for this run's changes; empty when granted, else the reason it is refused.
    QString LockForChanges() const;
};
