/*
 * Answers how many attachments a message has and hands them out by number. Each Item call makes a
 * new object that shares the parsed message instead of copying it.
 */
#include "mailstore/component/CRdoAttachments.h"

#include "mailstore/component/CRdoAttachment.h"
#include "mailstore/dispatch/DispIds.h"
#include "mailstore/dispatch/DispatchError.h"
#include "mailstore/mime/CMimeMessage.h"

Variant CRdoAttachments::Call(DispId dispid, EInvokeKind kind, const QList<Variant>& args)
{
    RequireRead(dispid, kind);
    switch (dispid)
    {
    case DISPID_ATTACHMENTS_COUNT:
        return int(m_message->AttachmentCount());
    case DISPID_ATTACHMENTS_ITEM:
    {
        // Callers count from 1: with three attachments 1 to 3 pass, and 3 becomes index 2. Without
        // attachments every number is refused.
        const int index = Arg(dispid, args, 0).ToI4();
        const qsizetype count = m_message->AttachmentCount();
        if (index < 1 || index > count)
            throw DispatchError(
                QStringLiteral("Attachment index %1 is out of range (1 to %2)").arg(index).arg(count));
        return std::make_shared<CRdoAttachment>(m_message, index - 1);
    }
    default:
        ThrowUnknownMember(dispid);
    }
}
