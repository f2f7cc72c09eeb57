#pragma once

#include "mailstore/dispatch/CDispatchDriver.h"
#include "mailstore/dispatch/CRdoFolderRef.h"

// The sub-folders of a folder, walked with GetFirst and GetNext.
class CRdoFoldersRef : public CDispatchDriver
{
public:
    using CDispatchDriver::CDispatchDriver;

    // Number of sub-folders.
    int GetCount() const;

    // The first sub-folder, or an empty handle when there is none.
    CRdoFolderRef GetFirst() const;

    // The sub-folder after the last one returned, or an empty handle at the end.
    CRdoFolderRef GetNext() const;

    // Creates a sub-folder of that name and folder class (FOLDER_CLASS_NOTE).
    CRdoFolderRef Add(const QString& name, const QString& folderClass) const;
};
