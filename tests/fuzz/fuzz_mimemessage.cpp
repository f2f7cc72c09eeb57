// Mail as it arrives, malformed or not: every property of a parsed message can be read, and the
// subject read from the header block alone is the subject of the whole message.

#include "FuzzSupport.h"

#include "mailstore/mime/CMimeMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray raw = FuzzSupport::Bytes(data, size);
    const qsizetype headerLength = CMimeMessage::HeaderBlockLength(raw);
    FUZZ_CHECK(headerLength >= 0 && headerLength <= raw.size());

    CMimeMessage message;
    QString error;
    if (!message.Parse(raw, &error))
    {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    FUZZ_CHECK(message.IsParsed());
    const QString subject = message.Subject();
    FUZZ_CHECK(CMimeMessage::ReadSubject(raw.left(headerLength)) == subject);
    (void)message.NormalizedSubject();
    (void)message.SenderEmail();
    (void)message.SenderName();
    (void)message.DisplayTo();
    (void)message.Body();
    (void)message.MessageId();
    (void)message.HeaderBlock();
    (void)message.MessageClass();
    (void)message.ReceivedTime();
    (void)message.SentTime();
    (void)message.ContentLeaves();
    const qsizetype count = message.AttachmentCount();
    const QList<ST_MIME_ATTACHMENT>& attachments = message.Attachments();
    FUZZ_CHECK(attachments.size() == count);
    for (const ST_MIME_ATTACHMENT& attachment : attachments)
        FUZZ_CHECK(attachment.Size == attachment.Content.size());
    return 0;
}
