/*
 * Typed wrapper for one mail item that turns each getter, setter and action into a single
 * late-bound call and converts what comes back. Nothing is cached, so each getter asks the object
 * again. Lists travel as one text with a line feed between entries, and are joined or split here.
 * The flag and expiry setters need a later Save, while keywords, the answered mark and the read
 * mark take effect without one.
 */
#include "mailstore/dispatch/CRdoMailRef.h"

#include "mailstore/dispatch/CRdoFolderRef.h"
#include "mailstore/dispatch/DispIds.h"

QString CRdoMailRef::GetEntryId() const
{
    return GetProperty(DISPID_MAIL_ENTRY_ID).ToText();
}

QString CRdoMailRef::GetSubject() const
{
    return GetProperty(DISPID_MAIL_SUBJECT).ToText();
}

QString CRdoMailRef::GetMessageClass() const
{
    return GetProperty(DISPID_MAIL_MESSAGE_CLASS).ToText();
}

QString CRdoMailRef::GetSenderEmailAddress() const
{
    return GetProperty(DISPID_MAIL_SENDER_EMAIL).ToText();
}

QString CRdoMailRef::GetSenderName() const
{
    return GetProperty(DISPID_MAIL_SENDER_NAME).ToText();
}

QString CRdoMailRef::GetDisplayTo() const
{
    return GetProperty(DISPID_MAIL_DISPLAY_TO).ToText();
}

QString CRdoMailRef::GetBody() const
{
    return GetProperty(DISPID_MAIL_BODY).ToText();
}

// Returned unconverted because the type depends on the property; the caller has to test for an
// empty value before converting.
Variant CRdoMailRef::GetFields(const QString& propertyName) const
{
    return GetProperty(DISPID_MAIL_FIELDS, {propertyName});
}

COleDateTime CRdoMailRef::GetReceivedTime() const
{
    return GetProperty(DISPID_MAIL_RECEIVED_TIME).ToDate();
}

COleDateTime CRdoMailRef::GetCreationTime() const
{
    return GetProperty(DISPID_MAIL_CREATION_TIME).ToDate();
}

int CRdoMailRef::GetSize() const
{
    return GetProperty(DISPID_MAIL_SIZE).ToI4();
}

int CRdoMailRef::GetFlagStatus() const
{
    return GetProperty(DISPID_MAIL_FLAG_STATUS).ToI4();
}

bool CRdoMailRef::GetAnswered() const
{
    return GetProperty(DISPID_MAIL_ANSWERED).ToBool();
}

void CRdoMailRef::SetAnswered(bool answered) const
{
    SetProperty(DISPID_MAIL_ANSWERED, answered);
}

QStringList CRdoMailRef::GetKeywords() const
{
    // Empty parts are skipped because splitting an empty text would otherwise give one empty
    // keyword for an item that has none.
    return GetProperty(DISPID_MAIL_KEYWORDS).ToText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void CRdoMailRef::SetKeywords(const QStringList& keywords) const
{
    // Replaces the whole set: a and b travel as one text of two lines, and an empty list sends an
    // empty text. A keyword must not hold a line feed, since GetKeywords would read it back as
    // two.
    SetProperty(DISPID_MAIL_KEYWORDS, keywords.join(QLatin1Char('\n')));
}

bool CRdoMailRef::GetUnread() const
{
    return GetProperty(DISPID_MAIL_UNREAD).ToBool();
}

CRdoAttachmentsRef CRdoMailRef::GetAttachments() const
{
    return CRdoAttachmentsRef(GetProperty(DISPID_MAIL_ATTACHMENTS).ToDispatch());
}

// Follow with Save, or the text stays a pending change on the object.
void CRdoMailRef::SetFlagText(const QString& text) const
{
    SetProperty(DISPID_MAIL_FLAG_TEXT, text);
}

void CRdoMailRef::SetExpiryTime(const COleDateTime& time) const
{
    SetProperty(DISPID_MAIL_EXPIRY_TIME, time);
}

void CRdoMailRef::SetFlagStatus(int status) const
{
    SetProperty(DISPID_MAIL_FLAG_STATUS, status);
}

void CRdoMailRef::MarkRead(bool read) const
{
    InvokeMethod(DISPID_MAIL_MARK_READ, {read});
}

void CRdoMailRef::Save() const
{
    InvokeMethod(DISPID_MAIL_SAVE);
}

void CRdoMailRef::Delete(int how) const
{
    InvokeMethod(DISPID_MAIL_DELETE, {how});
}

void CRdoMailRef::CopyTo(const CRdoFolderRef& folder) const
{
    // Passes the folder object itself and not its entry id, because an id is only meaningful
    // within its own store and the object was built with both.
    InvokeMethod(DISPID_MAIL_COPY_TO, {Variant(folder.GetDispatch())});
}

void CRdoMailRef::MoveTo(const CRdoFolderRef& folder) const
{
    InvokeMethod(DISPID_MAIL_MOVE_TO, {Variant(folder.GetDispatch())});
}

QString CRdoMailRef::GetContentDigest() const
{
    return GetProperty(DISPID_MAIL_CONTENT_DIGEST).ToText();
}

QString CRdoMailRef::GetFolderId() const
{
    return GetProperty(DISPID_MAIL_FOLDER_ID).ToText();
}

QString CRdoMailRef::GetFile() const
{
    return GetProperty(DISPID_MAIL_FILE).ToText();
}

QString CRdoMailRef::GetBodyDigest(bool ignoreFormat) const
{
    return GetProperty(DISPID_MAIL_BODY_DIGEST, {Variant(ignoreFormat)}).ToText();
}

QStringList CRdoMailRef::GetContentLeaves() const
{
    const QString text = GetProperty(DISPID_MAIL_CONTENT_LEAVES).ToText();
    // An empty text is handled apart, since split would turn it into one empty line that looks
    // like a leaf. Other empty parts are kept, unlike in GetKeywords, so the list mirrors the text
    // line by line.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}
