#include "mailstore/component/CRdoAttachment.h"

#include "mailstore/dispatch/DispIds.h"
#include "mailstore/dispatch/DispatchError.h"
#include "mailstore/mime/CMimeMessage.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace
{
// Writes data to a new file beside path and renames it over path: a link planted at path is
// replaced, never followed, and a failed write leaves no partial file behind.
// The content is written as it is decoded, never held whole.
void WriteReplacing(const QString& path, const CMimeMessage& message, qsizetype index)
{
    const auto fail = [&path](const QString& why)
    { throw DispatchError(QStringLiteral("The attachment cannot be saved to \"%1\": %2").arg(path, why)); };
    QTemporaryFile file(QFileInfo(path).absolutePath() + QStringLiteral("/.attachment-XXXXXX"));
    if (!file.open())
        fail(file.errorString());
    bool written = true;
    message.ReadAttachment(index,
                           [&](QByteArrayView piece)
                           {
                               if (written)
                                   written = file.write(piece.data(), piece.size()) == piece.size();
                           });
    if (!written || !file.flush())
        fail(file.errorString());
    file.close();
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        fail(QString::fromLocal8Bit(std::strerror(errno)));
    file.setAutoRemove(false);
}
} // namespace

Variant CRdoAttachment::Call(DispId dispid, EInvokeKind kind, const QList<Variant>& args)
{
    RequireRead(dispid, kind);
    const ST_MIME_ATTACHMENT& attachment = m_message->AttachmentList().at(m_index);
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
        WriteReplacing(path, *m_message, m_index);
        return Variant();
    }
    default:
        ThrowUnknownMember(dispid);
    }
}
