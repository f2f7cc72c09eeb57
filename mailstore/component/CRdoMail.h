#pragma once

#include "mailstore/component/CComponentObject.h"
#include "mailstore/component/CStoreContext.h"

#include <memory>
#include <optional>

class CMimeMessage;
class CRdoFolder;

// One mail item. The message is read and parsed once, on the first property that needs it, and kept
// while the object lives. Flag text, expiry and flag state are written by save; marking read acts at
// once. After a delete the item is gone: every call fails.
// Members: the DISPID_MAIL_* numbers.
class CRdoMail : public CComponentObject
{
public:
    CRdoMail(std::shared_ptr<CStoreContext> store, const QString& folderId, const QString& messageId,
             std::optional<ST_BACKEND_MESSAGE> info = std::nullopt);
    ~CRdoMail() override;

    // The header field that save writes for a flag text (an empty text removes the field).
    static ST_BACKEND_HEADER FlagTextField(const QString& text);

protected:
    Variant Call(DispId dispid, EInvokeKind kind, const QList<Variant>& args) override;
    QString ObjectName() const override { return QStringLiteral("mail item"); }

private:
    CStoreBackend& RequireItem() const;
    const std::shared_ptr<CMimeMessage>& Message();
    const ST_BACKEND_MESSAGE& Info();
    Variant Fields(const QString& propertyName);
    void Save();
    void Delete(int how);
    std::shared_ptr<CRdoFolder> TargetFolder(const Variant& target, const char* verb) const;
    // Stores this message's bytes, read and flagged state in a folder of another store; its new id.
    QString AddToOtherStore(const CRdoFolder& folder);
    Variant CopyTo(const Variant& target);
    Variant MoveTo(const Variant& target);
    QString ContentDigest();
    QString BodyDigest(bool ignoreFormat);
    void Forget();

    std::shared_ptr<CStoreContext> m_store;
    QString m_folderId;
    QString m_messageId;
    bool m_gone = false;
    std::optional<ST_BACKEND_MESSAGE> m_info;
    std::shared_ptr<CMimeMessage> m_message;
    // The body digests of m_message, as read and with the format ignored.
    std::optional<QString> m_bodyDigest[2];
    std::optional<QString> m_flagText;
    std::optional<COleDateTime> m_expiry;
    std::optional<bool> m_flagged;
};
