/*
 * Gives late-bound callers read access to the attachments of one parsed message.
 */
#pragma once

#include "mailstore/component/CComponentObject.h"

#include <memory>

class CMimeMessage;

// The attachments of one parsed message. Members: DISPID_ATTACHMENTS_COUNT, DISPID_ATTACHMENTS_ITEM.
class CRdoAttachments : public CComponentObject
{
public:
    explicit CRdoAttachments(std::shared_ptr<const CMimeMessage> message) : m_message(std::move(message)) {}

protected:
    Variant Call(DispId dispid, EInvokeKind kind, const QList<Variant>& args) override;
    QString ObjectName() const override { return QStringLiteral("attachments"); }

private:
    // Shared with each attachment object handed out, so the message lives until the last of them
    // is gone.
    std::shared_ptr<const CMimeMessage> m_message;
};
