#pragma once

#include "mailstore/dispatch/CDispatchDriver.h"
#include "mailstore/dispatch/CRdoAttachmentsRef.h"

#include <QStringList>

class CRdoFolderRef;

// One mail item.
class CRdoMailRef : public CDispatchDriver
{
public:
    using CDispatchDriver::CDispatchDriver;

    // The item's entry id, stable while the item stays in its folder.
    QString GetEntryId() const;

    // The entry id of the item's folder.
    QString GetFolderId() const;

    // The decoded subject.
    QString GetSubject() const;

    // "IPM.Note" or the class of a meeting request, contact or report.
    QString GetMessageClass() const;

    // The sender's address.
    QString GetSenderEmailAddress() const;

    // The sender's display name.
    QString GetSenderName() const;

    // The receivers' display names joined with "; ".
    QString GetDisplayTo() const;

    // The text body.
    QString GetBody() const;

    // A named property (PROPNAME_MESSAGE_ID or PropTagName(tag)): a text, a date or empty.
    Variant GetFields(const QString& propertyName) const;

    // When the item was received.
    COleDateTime GetReceivedTime() const;

    // When this copy was stored.
    COleDateTime GetCreationTime() const;

    // Size in bytes.
    int GetSize() const;

    // True while the item has not been read.
    bool GetUnread() const;

    // The item's attachments.
    CRdoAttachmentsRef GetAttachments() const;

    // Sets the flag text; written by Save.
    void SetFlagText(const QString& text) const;

    // Sets the expiry time; written by Save.
    void SetExpiryTime(const COleDateTime& time) const;

    // Sets the flag state (FLAG_STATUS_*); written by Save.
    void SetFlagStatus(int status) const;

    // The flag state (FLAG_STATUS_MARKED or FLAG_STATUS_NONE), with a pending change.
    int GetFlagStatus() const;

    // True when the item was answered.
    bool GetAnswered() const;

    // Marks the item answered (or not) at once.
    void SetAnswered(bool answered) const;

    // The item's keywords (IMAP), sorted; none in a store without keywords.
    QStringList GetKeywords() const;

    // Sets the item's keywords to exactly these, at once.
    void SetKeywords(const QStringList& keywords) const;

    // Marks the item read (or unread) at once.
    void MarkRead(bool read) const;

    // Writes the pending changes.
    void Save() const;

    // Deletes the item (DELETE_PERMANENTLY or DELETE_TO_DELETED_ITEMS); the handle is gone after.
    void Delete(int how) const;

    // Copies the item into folder.
    void CopyTo(const CRdoFolderRef& folder) const;

    // Moves the item into folder (its stored time kept within a store); the handle is gone after.
    void MoveTo(const CRdoFolderRef& folder) const;

    // A hash of the stored message, line ends made LF: equal for two copies of the same bytes.
    QString GetContentDigest() const;

    // The file that holds the message (a Maildir message); empty when the store keeps none.
    QString GetFile() const;

    // A hash of the body text (GetBody), with spaces, line ends and the case of A to Z dropped first
    // when ignoreFormat: equal exactly when the texts so compared are equal, for a body of any size.
    QString GetBodyDigest(bool ignoreFormat) const;

    // One line per MIME leaf (kind, tab, file name, tab, hash of the decoded content).
    QStringList GetContentLeaves() const;
};
