#pragma once

#include "mailstore/dispatch/CDispatchDriver.h"

// One attachment of a mail item.
class CRdoAttachmentRef : public CDispatchDriver
{
public:
    using CDispatchDriver::CDispatchDriver;

    // The attachment's file name.
    QString GetFileName() const;

    // The decoded size in bytes.
    int GetSize() const;

    // How the attachment is held (ATTACH_BY_VALUE).
    int GetAttachMethod() const;

    // Writes the decoded content to the file at path, replacing it.
    void SaveAsFile(const QString& path) const;
};
