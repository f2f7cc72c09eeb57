#pragma once

#include "mailstore/backend/CStoreError.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stop_token>

class CMessageSource;

// One message as a folder listing shows it, without reading the file.
struct ST_BACKEND_MESSAGE
{
    QString Id;         // stable within its folder across flag changes and header rewrites
    qint64 Size = 0;    // bytes of the stored message
    QDateTime FileTime; // when this copy was stored (the file's modification time)
    bool Seen = false;
    bool Flagged = false;
    bool Answered = false;
    QString
        OtherFlags; // the store's other flags as it names them, sorted (Maildir: "R" for answered, "T"...)
    QStringList Keywords; // the message's keywords ("$Forwarded", "work"), sorted; none in a store without
};

// One header line to set: the field name ("X-Message-Flag") and its raw value, already encoded for
// mail (ASCII, RFC 2047 for other text), without CR, LF or NUL. A null value removes the field.
using ST_BACKEND_HEADER = QPair<QByteArray, QByteArray>;

// A message of a batch whose changes could not all be made when the batch was applied.
struct ST_BATCH_FAILURE
{
    QString FolderId;
    QString MessageId;
    bool ContentMade = false; // its new content is in place; only its flags were not set
    QString Error;
};

// How a store batches its durable writes: changes wait until a flush, which calls BeforeApply and
// Durable, makes every new file durable at once (and the owner's file), puts the files in place, syncs
// the folders and calls AfterApply.
struct ST_WRITE_BATCH
{
    int MaxMessages = 256;              // a flush when this many messages wait
    qint64 MaxBytes = 32 * 1024 * 1024; // a flush when their new content reaches this size
    // Called before the first change of a flush becomes visible; a throw applies nothing.
    std::function<void()> BeforeApply;
    // Called before the new files are made durable, on the thread that puts them in place (maybe not
    // the owner's): the owner writes out what must be durable before any of them is in place and
    // returns the descriptor of the file that holds it (-1: none). That file is made durable with the
    // new files: by the same sync of their file system, else by a sync of its own. A throw
    // (CStoreError) applies nothing of the flush.
    std::function<int()> Durable;
    // Called after a flush with the messages whose changes were not made.
    std::function<void(const QList<ST_BATCH_FAILURE>&)> AfterApply;
};

// One mail store (a Maildir tree or an IMAP account) seen through opaque ids. Folder ids are
// stable within the store and hold no CR or LF; message ids are stable within their folder. An
// object is used on one thread. Every call throws CStoreError on failure: a missing folder or
// message, a refused name, an input/output error. A failure concerns only the folder or message named.
class CStoreBackend
{
public:
    virtual ~CStoreBackend() = default;

    // The store's display name (the profile's name).
    virtual QString DisplayName() const = 0;

    // A stable opaque id of the store, the same across runs; no CR or LF.
    virtual QString StoreId() const = 0;

    // The id of the store root, which holds no messages; its children are the inbox (first, when the
    // store has one) and then the other top-level folders.
    virtual QString RootFolderId() const = 0;

    // The ids of the folder's direct sub-folders: the inbox first, the others ordered by name.
    virtual QStringList ChildFolderIds(const QString& folderId) = 0;

    // The id of the folder's parent; an empty text for the root.
    virtual QString ParentFolderId(const QString& folderId) = 0;

    // True when the id names a folder of this store now; never throws for a malformed id.
    virtual bool FolderExists(const QString& folderId) = 0;

    // The folder's decoded display name: "Inbox" for the inbox, the store's display name for the root.
    virtual QString FolderName(const QString& folderId) = 0;

    // Creates a sub-folder of the parent and returns its id; an existing folder of exactly that name
    // is returned as it is. Refuses "", ".", "..", names with "/" or NUL, and names the store cannot hold.
    virtual QString CreateFolder(const QString& parentId, const QString& name) = 0;

    // Removes a folder that holds nothing: no message, no sub-folder, no message being stored. Refuses
    // the root, the inbox and a folder that holds anything; never removes a message. The default
    // refuses: for a store whose folders cannot be removed.
    virtual void DeleteFolder(const QString& folderId);

    // Empty when CreateFolder(parentId, name) would succeed (or find the folder), else the reason it
    // would refuse, as a sentence. Creates nothing. The default applies the rules every store shares.
    virtual QString FolderNameRefusal(const QString& parentId, const QString& name);

    // Claims the store for changes for as long as this object lives, so that two runs never change
    // one store at once; never waits. False, with the reason, when another run holds it. A second
    // call on the same object is true. The default claims nothing: for a store that guards itself.
    virtual bool LockForChanges(QString* reason);

    // From now on a stop requested on stop ends a wait on the store's server at once: the call in
    // flight fails with a CStoreError saying the run was stopped. The default does nothing: for a
    // store that never waits on another program.
    virtual void SetStopToken(std::stop_token stop);

    // The Deleted Items folder: "Trash" (or "Deleted Items"/"Deleted Messages" when one of those
    // exists and Trash does not); created as "Trash" when missing and asked to, else an empty text.
    virtual QString DeletedItemsFolderId(bool createWhenMissing) = 0;

    // Every message of the folder; a file that vanishes or cannot be read is left out, never an error.
    virtual QList<ST_BACKEND_MESSAGE> ListMessages(const QString& folderId) = 0;

    // A thread-safe read-only view of the listed messages ids of the folder, in that order; none when
    // the store offers no such view (its messages are then read one call at a time).
    virtual std::shared_ptr<const CMessageSource> MessageSource(const QString& folderId,
                                                                const QStringList& messageIds);

    // The listing record of one message (fresh: size, time and flags as they are now).
    virtual ST_BACKEND_MESSAGE MessageInfo(const QString& folderId, const QString& messageId) = 0;

    // The whole message as stored, byte for byte.
    virtual QByteArray ReadMessage(const QString& folderId, const QString& messageId) = 0;

    // The messages of the folder that ReadMessage is likely to be asked for next, in that order (until
    // the next call); a store whose every read is a round trip may fetch several in one. Changes
    // nothing. The default ignores it.
    virtual void ReadAhead(const QString& folderId, const QStringList& messageIds);

    // A key naming the stored message behind the message id, for a store that shows one stored
    // message in several folders (labels): two ids of the store with the same non-empty key are one
    // message, not two copies. Empty in a store whose every folder holds its own copies (the default).
    virtual QString StoredMessageKey(const QString& folderId, const QString& messageId);

    // The file that holds the message, for a mail program to open; an empty text for a store whose
    // messages are no files of their own (the default). A Maildir store throws for a missing message.
    virtual QString MessageFile(const QString& folderId, const QString& messageId);

    // An open, read-only descriptor of the file that holds the message as stored now (the caller
    // closes it), so that a large message can be read in place; -1 for a store whose messages are no
    // files of their own, or whose stored bytes are still only in memory (the default). Never blocks
    // on a special file and follows no link. Throws CStoreError for a missing message.
    virtual int OpenMessageFile(const QString& folderId, const QString& messageId);

    // The SHA-256 of the message as ReadMessage gives it, in lower-case hexadecimal, and its size.
    // The default reads the file of OpenMessageFile in pieces (else the whole message); a store that
    // wrote the message itself may know both without reading it again.
    virtual QString ContentHash(const QString& folderId, const QString& messageId, qint64* size);

    // The header block: every byte before the empty line that ends it (the whole message when it has
    // no empty line, at most 1 MiB). Reads no more of the file than it needs.
    virtual QByteArray ReadHeaderBlock(const QString& folderId, const QString& messageId) = 0;

    // Sets the seen and flagged state; other flags are kept. The id stays the same.
    virtual void SetFlags(const QString& folderId, const QString& messageId, bool seen, bool flagged) = 0;

    // Sets the answered state; other flags are kept. The id stays the same. The default refuses: for a
    // store without an answered flag.
    virtual void SetAnswered(const QString& folderId, const QString& messageId, bool answered);

    // Sets the message's keywords to exactly these; every other flag is kept. The id stays the same.
    // The default refuses: for a store without keywords.
    virtual void SetKeywords(const QString& folderId, const QString& messageId, const QStringList& keywords);

    // Replaces each named header field (its first occurrence, folding included; later occurrences are
    // removed) or adds it at the end of the header block; every other byte is kept. Returns the
    // message's id afterwards: the same in a store that rewrites in place, a new one in a store that
    // stores the changed message anew and then deletes the old one (IMAP).
    virtual QString SetHeaders(const QString& folderId, const QString& messageId,
                               const QList<ST_BACKEND_HEADER>& headers) = 0;

    // Deletes the message permanently.
    virtual void DeleteMessage(const QString& folderId, const QString& messageId) = 0;

    // Copies the message (flags included) into the target folder of this store; returns the copy's id.
    // The copy is durable when this returns.
    virtual QString CopyMessage(const QString& folderId, const QString& messageId,
                                const QString& targetFolderId) = 0;

    // Moves the message into the target folder of this store; returns its id there. The message is
    // durable in the target before it leaves the source.
    virtual QString MoveMessage(const QString& folderId, const QString& messageId,
                                const QString& targetFolderId) = 0;

    // Stores a new message (for example a copy from another store) in the folder; returns its id.
    // The message is durable when this returns.
    virtual QString AddMessage(const QString& folderId, const QByteArray& data, bool seen, bool flagged) = 0;

    // Stores a message taken back (from the quarantine) as AddMessage does, with the seen, flagged and
    // other flags of state; a store that keeps when a message was stored gives it state's FileTime.
    // The default is AddMessage.
    virtual QString RestoreMessage(const QString& folderId, const QByteArray& data,
                                   const ST_BACKEND_MESSAGE& state);

    // From now on header rewrites, flag changes and copies wait in a batch that is made durable as a
    // whole; every read sees them as made. False when the store does not batch (the default): every
    // change is then durable when its call returns.
    virtual bool StartBatch(const ST_WRITE_BATCH& batch);

    // Makes every waiting change of the batch durable now. The default does nothing.
    virtual void FlushBatch();

    // Flushes the batch and leaves batch mode. The default does nothing.
    virtual void EndBatch();

    // The header rewrites of the folder that SetHeaders is about to be asked for, in that order, all
    // with these fields (until the next call; an empty list ends it): in a batch, a store may write
    // their new content ahead on other threads, where nothing sees it until SetHeaders takes it. Only
    // a hint: every rewrite is still asked for and checked against the message as it is then. The
    // default ignores it.
    virtual void RewriteAhead(const QString& folderId, const QStringList& messageIds,
                              const QList<ST_BACKEND_HEADER>& headers);

    // What the store knows of the message's stored content without reading it again (a rewrite it
    // prepared ahead read the file the message is listed with): the size and SHA-256 that ContentHash
    // gives and the header block as the whole message shows it, true only while MessageInfo finds the
    // message's file to be that listed one. False when it knows nothing (the default): the caller
    // reads the message.
    virtual bool KnownContent(const QString& folderId, const QString& messageId, qint64* size,
                              QString* sha256, QByteArray* headerBlock);
};
