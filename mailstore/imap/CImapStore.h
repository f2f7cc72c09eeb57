#pragma once

#include "mailstore/backend/CStoreBackend.h"
#include "mailstore/backend/CStoreLock.h"
#include "mailstore/imap/CImapConnection.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>

#include <functional>
#include <vector>

struct mailimap_msg_att;
struct mailimap_set;
struct ST_IMAP_SOURCE_LINK;
class CImapSource;

// An IMAP account as a store, over one connection opened when first needed.
// - Folder ids are the server's mailbox names as sent (modified UTF-7); names are shown decoded. The
//   store root, which holds no messages, is "/"; the inbox comes first among its children.
// - A message id is "<UIDVALIDITY>:<UID>", the UID in ten digits. When the folder's UIDVALIDITY changes, old
// ids name no
//   message ("gone"), never another one. Messages marked \Deleted are not listed.
// - Reading never sets \Seen (BODY.PEEK). A listing is one UID FETCH; header blocks and listing
//   records are read ahead in batches; a message source (CImapSource) reads whole messages in batches
//   of a few megabytes; ReadMessage reads one at a time, or, for the messages of a ReadAhead list,
//   takes them from a source that fetches them in that order on a thread of its own while the caller
//   goes on (until the next ReadAhead, listing, message source or change); the last few megabytes are
//   kept, so that reading one item several times costs one command. Calls take turns for the
//   connection; MessageInfo answered from the records at hand does not wait for it. A record answered from
//   what was read up to half a minute ago may miss a change made by another program; a message another
//   program removed is found gone when it is read from the server or changed.
// - Every write is confirmed by the server before it counts. A delete is \Deleted and then UID EXPUNGE
//   of that message alone; without UIDPLUS the message stays marked \Deleted and the call fails saying
//   so, as a plain EXPUNGE would also remove whatever else the user marked. A header change appends
//   the changed message, confirms it and only then deletes the old one: its id changes.
// - A lost connection fails the call in flight; the next call connects again. Calls that change
//   nothing are repeated once over the new connection. A change cut off so, or by the stop, or one
//   whose later step failed after its first was made (a rewrite's copy stored, a move's copy made),
//   fails saying that it may have been made (CStoreError::ChangeMayBeMade). The run's stop (SetStopToken)
//   ends the call in flight at once, from the thread that stops, and no call connects again while it holds.
class CImapStore : public CStoreBackend
{
public:
    // Connects nowhere yet: the first call that needs the server does.
    CImapStore(const QString& displayName, const ST_IMAP_ACCOUNT& account);
    ~CImapStore() override;

    QString DisplayName() const override { return m_displayName; }
    QString StoreId() const override { return m_storeId; }
    // Claims the account for changes (the same per-user lock as a Maildir store). Refused for a server
    // that shows one message in several folders (labels, X-GM-EXT-1): there removing a copy from one
    // folder removes a label or the message itself, so such an account is only searched.
    bool LockForChanges(QString* reason) override;
    void SetStopToken(std::stop_token stop) override;
    QString RootFolderId() const override;
    QStringList ChildFolderIds(const QString& folderId) override;
    QString ParentFolderId(const QString& folderId) override;
    bool FolderExists(const QString& folderId) override;
    QString FolderName(const QString& folderId) override;
    QString CreateFolder(const QString& parentId, const QString& name) override;
    void DeleteFolder(const QString& folderId) override;
    QString FolderNameRefusal(const QString& parentId, const QString& name) override;
    QString DeletedItemsFolderId(bool createWhenMissing) override;
    QList<ST_BACKEND_MESSAGE> ListMessages(const QString& folderId) override;
    std::shared_ptr<const CMessageSource> MessageSource(const QString& folderId,
                                                        const QStringList& messageIds) override;
    ST_BACKEND_MESSAGE MessageInfo(const QString& folderId, const QString& messageId) override;
    QByteArray ReadMessage(const QString& folderId, const QString& messageId) override;
    void ReadAhead(const QString& folderId, const QStringList& messageIds) override;
    QByteArray ReadHeaderBlock(const QString& folderId, const QString& messageId) override;
    // On a server with labels (X-GM-EXT-1): the message's X-GM-MSGID, the same in every folder that
    // shows the message. Elsewhere empty.
    QString StoredMessageKey(const QString& folderId, const QString& messageId) override;
    void SetFlags(const QString& folderId, const QString& messageId, bool seen, bool flagged) override;
    void SetAnswered(const QString& folderId, const QString& messageId, bool answered) override;
    // Keywords are the flags without a backslash; a server that takes no new ones refuses the change.
    void SetKeywords(const QString& folderId, const QString& messageId, const QStringList& keywords) override;
    QString SetHeaders(const QString& folderId, const QString& messageId,
                       const QList<ST_BACKEND_HEADER>& headers) override;
    void DeleteMessage(const QString& folderId, const QString& messageId) override;
    QString CopyMessage(const QString& folderId, const QString& messageId,
                        const QString& targetFolderId) override;
    QString MoveMessage(const QString& folderId, const QString& messageId,
                        const QString& targetFolderId) override;
    QString AddMessage(const QString& folderId, const QByteArray& data, bool seen, bool flagged) override;
    QString RestoreMessage(const QString& folderId, const QByteArray& data,
                           const ST_BACKEND_MESSAGE& state) override;

    // Test hook: when set, called between the steps of every write with the step and the message it
    // concerns: "stored" once an APPEND is confirmed (the new message, when the server says its UID;
    // a rewrite removes the old one after it), "moving" before a MOVE is sent (the message to move),
    // "expunging" before a UID EXPUNGE is sent (the message marked \Deleted). Tests stop there, or cut the
    // connection.
    using StepHook = std::function<void(const char* step, const QString& folderId, const QString& messageId)>;
    static void SetStepHook(StepHook hook);

    // Commands sent over the store's connections so far.
    quint64 CommandsSent() const { return m_connection.CommandsSent(); }

private:
    friend class CImapSource;

    struct ST_FOLDER
    {
        QByteArray Name; // as the server sends it
        bool NoSelect = false;
        bool Trash = false;
    };
    struct ST_FETCHED
    {
        quint32 Uid = 0;
        qint64 Size = 0;
        QDateTime InternalDate;
        bool Seen = false;
        bool Flagged = false;
        bool Deleted = false;
        bool Answered = false;
        QStringList Other;   // keywords and system flags other than the four above, sorted ("\\Draft")
        quint64 LabelId = 0; // X-GM-MSGID, when asked for
        QByteArray Header;
        QByteArray Body;
    };
    // A fetched record as the store's answer for the message named id.
    static ST_BACKEND_MESSAGE MessageOf(const ST_FETCHED& item, const QString& id);
    enum EFetch
    {
        FETCH_INFO = 1,
        FETCH_HEADER = 2,
        FETCH_BODY = 4,
        FETCH_LABEL_ID = 8,
    };

    template <typename F> auto Attempt(bool changesNothing, F&& step) -> decltype(step());
    const QList<ST_FOLDER>& Folders(bool refresh);
    const ST_FOLDER* FindFolder(const QString& folderId);
    void ReadFolders();
    const ST_FOLDER& RequireMailbox(const QString& folderId);
    char Delimiter();
    QString ChildId(const QString& parentId, const QString& name);
    quint32 Select(const QByteArray& mailbox, bool fresh = false);
    quint32 SelectMessage(const QString& folderId, const QString& messageId);
    // The answer of one UID FETCH. With each, every message goes to each as soon as it has arrived
    // instead, and the list is empty.
    QList<ST_FETCHED> Fetch(mailimap_set* set, int what, const std::function<void(ST_FETCHED&)>& each = {});
    static ST_FETCHED ToFetched(const mailimap_msg_att* message);
    ST_FETCHED FetchOne(const QString& folderId, const QString& messageId, quint32 uid, int what);
    void AddFlag(quint32 uid, bool add, bool seen, bool flagged, bool deleted, bool answered = false);
    QString Append(const QString& folderId, const QByteArray& data, bool seen, bool flagged,
                   const QDateTime& internalDate, bool answered = false, const QStringList& other = {});
    QString FindNewMessage(const QString& folderId, quint32 uidNext, const QByteArray& header, qint64 size,
                           const QString& what);
    // The id of the message that a copy, move or append, answered with uid under validity, made in the
    // folder: the message named when it has the header block, size and (when valid) internal date of the
    // one stored, else the newest of the folder's messages that have them (of any time, when none has
    // the time); empty when no message has the header block and size.
    QString ConfirmStored(const QString& folderId, quint32 validity, quint32 uid, const QByteArray& header,
                          qint64 size, const QDateTime& internalDate);
    // The id of the message a copy or move of original made in the folder, which the server answered
    // with made under validity: ConfirmStored of the first UID made, or, where the answer named none,
    // FindNewMessage above uidNext. Any failure fails the call as a change that may be made, as does a
    // folder where no message has the original's header block and size.
    QString ConfirmCopy(const QString& folderId, quint32 validity, const mailimap_set* made, quint32 uidNext,
                        const ST_FETCHED& original, const QString& what);
    // In the selected folder: the UIDs above above of the messages of size bytes whose Message-ID is that
    // of the header block (when it has one the server can search for).
    QList<quint32> SearchSameSize(const QByteArray& header, qint64 size, quint32 above);
    // In the selected folder: the copy that a rewrite of the message at uid (into the bytes wire) stored
    // before it was cut short, the old one still there; 0 when there is none.
    quint32 FindRewritten(quint32 uid, const QDateTime& internalDate, const QByteArray& wire);
    void Expunge(const QString& folderId, const QString& messageId, quint32 uid);
    void Forget(const QString& folderId, quint32 uid);
    QString MessageIdOf(quint32 validity, quint32 uid) const;
    // The id of uid in a folder whose ids begin with prefix ("<UIDVALIDITY>:").
    static QString MessageIdOf(const QString& prefix, quint32 uid);
    QString Describe(const QString& folderId, const QString& messageId) const;
    [[noreturn]] void ThrowGone(const QString& folderId, const QString& messageId) const;
    [[noreturn]] void ThrowUnread(const QString& folderId, const QString& messageId) const;
    // The listing records of the folder by UID (those of the last listing when they cover uids) and
    // its UIDVALIDITY.
    QHash<quint32, ST_FETCHED> ListedRecords(const QString& folderId, const QList<quint32>& uids,
                                             quint32* validity);
    // The whole messages of uids found in the folder under validity, in one command, each handed to
    // take (by UID, in the server's order) as soon as it has arrived, so that only one is held here at
    // a time. A message the server does not answer for is not handed. When the connection is made
    // again, only those not handed yet are asked for again.
    void StreamBodies(const QString& folderId, quint32 validity, const QList<quint32>& uids,
                      const std::function<void(quint32 uid, QByteArray& body)>& take);

    QString m_displayName;
    QString m_storeId;
    CStoreLock m_lock;
    CImapConnection m_connection;
    QList<ST_FOLDER> m_folders;
    bool m_foldersRead = false;
    char m_delimiter = 0;
    QByteArray m_selected;
    quint32 m_selectedValidity = 0;
    quint32 m_selectedUidNext = 0;
    // The last listing's order of each folder, for reading header blocks ahead.
    QHash<QString, QList<quint32>> m_listed;
    // The last batch of header blocks read, of one folder and UIDVALIDITY.
    QString m_headersFolder;
    quint32 m_headersValidity = 0;
    QHash<quint32, QByteArray> m_headers;
    // The listing records last read, of one folder: a run asks for one item's record several times.
    // They are read again after a short while, and dropped for a message this object changes.
    QString m_infosFolder;
    quint32 m_infosValidity = 0;
    qint64 m_infosReadAt = 0;
    QHash<quint32, ST_FETCHED> m_infos;
    // On a server with labels: each listed folder's X-GM-MSGIDs by UIDVALIDITY and UID (high and low
    // 32 bits), from its last listing.
    QHash<QString, QHash<quint64, quint64>> m_labelIds;
    QElapsedTimer m_clock;
    // The whole messages last read, up to a few megabytes, oldest dropped first.
    QHash<QString, QByteArray> m_bodies; // by folder id, LF, message id
    QList<QString> m_bodyOrder;
    qint64 m_bodyBytes = 0;
    // The messages ReadMessage was told it will read next, of one folder: id to position in the
    // source that fetches them ahead.
    QString m_aheadFolder;
    QHash<QString, qsizetype> m_aheadAt;
    std::shared_ptr<const CImapSource> m_aheadSource;
    // Stops the reading ahead and waits for its thread; the kept bodies stay.
    void EndReadAhead();
    // Puts a whole message into the kept ones, the oldest dropped beyond the limit.
    void KeepBody(const QString& key, const QByteArray& body);
    // Shared with the message sources made by this store.
    std::shared_ptr<ST_IMAP_SOURCE_LINK> m_sourceLink;
};
