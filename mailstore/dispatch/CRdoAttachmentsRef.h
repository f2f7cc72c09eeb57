#pragma once

#include "mailstore/dispatch/CDispatchDriver.h"
#include "mailstore/dispatch/CRdoAttachmentRef.h"

// The attachments of a mail item.
class CRdoAttachmentsRef : public CDispatchDriver
{
public:
    using CDispatchDriver::CDispatchDriver;

    // Number of attachments.
    int GetCount() const;

    // Attachment index, counted from 1.
    CRdoAttachmentRef Item(int index) const;
};
