#include "mailstore/component/CRdoAttachment.h"

#include "mailstore/dispatch/DispIds.h"
#include "mailstore/dispatch/DispatchError.h"
#include "mailstore/mime/CMimeMessage.h"

#include <QSaveFile>

#include <climits>

Variant CRdoAttachment::Call(DispId dispid, EInvokeKind kind, const QList<Variant>& args)
{
    RequireRead(dispid, kind);
    const ST_MIME_ATTACHMENT& attachment = m_message->Attachments().at(m_index);
    switch (dispid)
    {
    case DISPID_ATTACHMENT_FILE_NAME:
        return attachment.FileName;
    case DISPID_ATTACHMENT_SIZE:
        return attachment.Size > INT_MAX ? INT_MAX : int(attachment.Size);
    case DISPID_ATTACHMENT_ATTACH_METHOD:
        return ATTACH_BY_VALUE;
    case DISPID_ATTACHMENT_SAVE_AS_FILE:
    {
        const QString path = Arg(dispid, args, 0).ToText();
        if (path.isEmpty())
            throw DispatchError(QStringLiteral("No file to save the attachment to"));
        // Written beside and renamed over the target: a link planted at the path is replaced, not
        // followed, and a failed write leaves no half file.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(attachment.Content) != attachment.Content.size() ||
            !file.commit())
            throw DispatchError(
                QStringLiteral("The attachment cannot be saved to \"%1\": %2").arg(path, file.errorString()));
        return Variant();
    }
    default:
        ThrowUnknownMember(dispid);
    }
}
