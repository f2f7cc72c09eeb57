/*
 * Lets late-bound callers read one attachment and save it to a file. The object shares ownership
 * of the parsed message, so it stays usable after the collection it came from is gone.
 */
#pragma once

#include "mailstore/component/CComponentObject.h"

#include <memory>

class CMimeMessage;

// One attachment of a parsed message. Members: DISPID_ATTACHMENT_FILE_NAME, _SIZE, _ATTACH_METHOD,
// _SAVE_AS_FILE.
class CRdoAttachment : public CComponentObject
{
public:
    CRdoAttachment(std::shared_ptr<const CMimeMessage> message, qsizetype index)
        : m_message(std::move(message)), m_index(index)
    {
    }

protected:
    Variant Call(DispId dispid, EInvokeKind kind, const QList<Variant>& args) override;
    QString ObjectName() const override { return QStringLiteral("attachment"); }

private:
    std::shared_ptr<const CMimeMessage> m_message;
    // Counted from 0; CRdoAttachments checks the range before it makes this object.
    qsizetype m_index;
};
