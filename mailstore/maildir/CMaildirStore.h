#pragma once

#include <sys/stat.h>

#include "mailstore/backend/CStoreBackend.h"
#include "mailstore/backend/CStoreLock.h"
#include "mailstore/maildir/CMaildirIndex.h"

#include <QHash>
#include <QSet>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

// A Maildir folder tree as a store. Two layouts:
// - Maildir++: the root is the inbox; sub-folders are ".Name" and ".Parent.Child" beside cur/new/tmp,
//   names in modified UTF-7. ".INBOX.Name" is a sub-folder of the inbox.
// - nested: a folder is a directory with cur/, new/ and tmp/; sub-folders are its sub-directories
//   (names in UTF-8 as they stand). The inbox is the root when it is a maildir, else a child "INBOX".
// Folder ids are directory paths relative to the root ("." for the root directory, "/" for the store
// root above the inbox). A message id is the file name before ":2," without the ",S=" and ",W=" size
// fields that some servers put there, so it survives flag changes and header rewrites; when two files
// share that part, the one first listed under it keeps it (else the lowest inode) and each other one
// gets it with ",I=" and its inode number. Only regular files are messages and only real directories
// are folders: symbolic links, FIFOs and devices in a store are never read, followed or changed.
// An id stays bound to the file (device and inode) it was first listed with: when another file has
// taken its name, the message counts as gone. Renames by other mail programs are followed.
// Every write goes through tmp/ with O_EXCL, fsync and rename, and is durable before any unlink that
// follows it. Writes go only into folders that are Maildirs already (tmp/ alone may be added) or that
// this object created; the first write to a folder removes our own tmp/ leftovers older than 36 hours.
class CMaildirStore : public CStoreBackend
{
public:
    enum class ELayout
    {
        Detect,
        MaildirPlusPlus,
        Nested
    };

    // Opens the Maildir tree at rootPath; throws CStoreError when it is missing or unreadable.
    CMaildirStore(const QString& displayName, const QString& rootPath, ELayout layout = ELayout::Detect);
    ~CMaildirStore() override;

    // The layout in use (never Detect). Detected: nested when the root is no maildir, or when a plain
    // sub-directory is one and no dot-directory is; Maildir++ otherwise.
    ELayout Layout() const { return m_layout; }

    // The canonical root path.
    QString RootPath() const { return m_root; }

    // Test hook: when set, called with a step name between the steps of every write ("tmp-written",
    // "tmp-synced", "renamed", "copied" before an unlink that follows a copy; a batch's flush adds
    // "batch-synced", "batch-applying", "folders-synced" and "batch-applied"; the renames of a batch
    // that filled up, and their steps, run on a thread of their own); tests stop there.
    static void SetStepHook(void (*hook)(const char* step));

    // Test hook: when set, the store acts as on a file system that cannot exchange two names.
    static void RefuseRenameExchange(bool refuse);

    QString DisplayName() const override { return m_displayName; }
    QString StoreId() const override { return m_storeId; }
    QString RootFolderId() const override;
    QStringList ChildFolderIds(const QString& folderId) override;
    QString ParentFolderId(const QString& folderId) override;
    bool FolderExists(const QString& folderId) override;
    QString FolderName(const QString& folderId) override;
    QString CreateFolder(const QString& parentId, const QString& name) override;
    void DeleteFolder(const QString& folderId) override;
    QString FolderNameRefusal(const QString& parentId, const QString& name) override;
    bool LockForChanges(QString* reason) override;
    QString DeletedItemsFolderId(bool createWhenMissing) override;
    QList<ST_BACKEND_MESSAGE> ListMessages(const QString& folderId) override;
    std::shared_ptr<const CMessageSource> MessageSource(const QString& folderId,
                                                        const QStringList& messageIds) override;
    ST_BACKEND_MESSAGE MessageInfo(const QString& folderId, const QString& messageId) override;
    QByteArray ReadMessage(const QString& folderId, const QString& messageId) override;
    QByteArray ReadHeaderBlock(const QString& folderId, const QString& messageId) override;
    QString MessageFile(const QString& folderId, const QString& messageId) override;
    int OpenMessageFile(const QString& folderId, const QString& messageId) override;
    QString ContentHash(const QString& folderId, const QString& messageId, qint64* size) override;
    void SetFlags(const QString& folderId, const QString& messageId, bool seen, bool flagged) override;
    void SetAnswered(const QString& folderId, const QString& messageId, bool answered) override;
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
    // In a batch, header rewrites, flag changes and copies are written into tmp/ unsynced and wait;
    // every other write flushes the batch first. A flush calls BeforeApply, syncs the new files,
    // renames them into place (a rewrite replaces its file atomically), syncs each folder touched
    // and calls AfterApply. A batch that fills up is renamed into place on a thread of its own while
    // the next one gathers; its AfterApply comes at the next flush. A kill at any point leaves every
    // message whole, once.
    bool StartBatch(const ST_WRITE_BATCH& batch) override;
    void FlushBatch() override;
    void EndBatch() override;
    // In a batch, the coming rewrites are written into tmp/ ahead, unsynced, on threads of their own;
    // SetHeaders takes one only while the message's file is still the one read for it.
    void RewriteAhead(const QString& folderId, const QStringList& messageIds,
                      const QList<ST_BACKEND_HEADER>& headers) override;
    bool KnownContent(const QString& folderId, const QString& messageId, qint64* size, QString* sha256,
                      QByteArray* headerBlock) override;

private:
    class CSource;

    using ST_FILE = ST_MAILDIR_FILE;
    using FolderIndex = CMaildirIndex;
    static ST_FILE FileOf(const QByteArray& subDir, const QByteArray& name, const struct stat& st);
    static bool IsSameFile(const ST_FILE& a, const struct stat& st);
    static bool IsSameFile(const ST_FILE& a, const ST_FILE& b);
    enum class EMoved
    {
        Done,
        Gone,   // no file at the source path
        NotOurs // another file had taken the name; it was put back
    };

    bool IsValidFolderId(const QString& folderId) const;
    QByteArray FolderDir(const QString& folderId) const;
    bool IsRealFolderPath(const QString& folderId) const;
    void RequireFolder(const QString& folderId);
    void EnsureMaildir(const QString& folderId, bool justMade = false);
    void SweepTmp(const QByteArray& dir);
    bool IsMaildirTree();
    QString NewFolderId(const QString& parentId, const QString& name, QString* refusal);
    // Lists a folder into index; messages, when given, receives the listed messages in the order
    // the folder gave them.
    void Scan(const QString& folderId, FolderIndex& index, QList<ST_BACKEND_MESSAGE>* messages = nullptr);
    FolderIndex& Index(const QString& folderId);
    ST_FILE Locate(const QString& folderId, const QString& messageId, bool refresh);
    void Bind(const QString& folderId, const QString& messageId, const ST_FILE& file);
    void Forget(const QString& folderId, const QString& messageId);
    int OpenMessage(const QString& folderId, const QString& messageId, ST_FILE* file, struct stat* st);
    // As OpenMessage, for what the file's status tells: no open (and no close) for a name and a size.
    void StatMessage(const QString& folderId, const QString& messageId, ST_FILE* file, struct stat* st);
    // The listed file of a message as it is now, opened (its descriptor returned) or only its status
    // taken; a file that is gone or not the listed one is looked up again once. No link is followed.
    int TakeListedFile(const QString& folderId, const QString& messageId, bool open, ST_FILE* file,
                       struct stat* st);
    // Reads a whole message; gives its file and, when st is given, its status as read.
    QByteArray ReadWhole(const QString& folderId, const QString& messageId, ST_FILE* file, struct stat* st);
    EMoved RenameExact(const QByteArray& from, const QByteArray& to, const ST_FILE& file);
    EMoved RemoveExact(const QByteArray& folderDir, const ST_FILE& file);
    const QStringList& PlusPlusFolders();
    QString PlusPlusParent(const QString& folderId) const;
    QString NestedInboxId();
    bool IsNestedFolder(const QByteArray& dir, int depth) const;
    // Stores data, or the whole file open at from when from is not -1, as a new message.
    QString StoreFile(const QString& folderId, const QByteArray& subDir, const QByteArray& flags,
                      const QByteArray& data, int from, const struct timespec* times, mode_t mode);
    QString MoveByCopy(const QString& folderId, const QString& messageId, const QString& targetFolderId);
    QString Describe(const QString& folderId, const QString& messageId) const;
    class CSyncPoint;
    // A message whose changes wait in the batch: a rewrite, new flags, or a copy not yet in place.
    struct ST_PENDING
    {
        QString FolderId;
        QString MessageId;
        ST_FILE Original; // the file as it is now (none for a copy)
        bool IsCopy = false;
        QByteArray Tmp;                        // the new content's file in tmp/, when there is new content
        bool Durable = false;                  // that file was made durable already
        std::shared_ptr<CSyncPoint> SyncPoint; // else a sync through this tells whether it is
        struct stat Written = {};
        qint64 CrLfSize = 0; // the new content's size with every line ended by CR LF
        QString Sha256;      // the new content's digest
        bool FlagsChanged = false;
        QByteArray Flags;     // the flags it will have, when FlagsChanged or for a copy
        QByteArray SubDir;    // a copy's place: "cur" or "new"
        bool Dropped = false; // its new file could not be made durable: nothing of it is made
        QByteArray Kept;      // a second name in tmp/ of the file a rewrite replaces, removed after
    };
    // The key of a message in m_pendingAt: folder + "\n" + message id.
    static QString PendingKey(const QString& folderId, const QString& messageId);
    ST_PENDING* Pending(const QString& folderId, const QString& messageId);
    // Opens the new content of a waiting message (in tmp/) for reading.
    int OpenPending(const ST_PENDING& pending) const;
    // The waiting entry of a message, made (flushing a full batch first) when there is none.
    ST_PENDING& PendingFor(const QString& folderId, const QString& messageId, const ST_FILE& file);
    // The message's file as it is on disk now (followed when another program renamed it).
    ST_FILE LocateNow(const QString& folderId, const QString& messageId);
    bool BatchFull() const;
    bool HasPendingIn(const QString& folderId) const;
    // Flushes the batch before a write that does not wait in it.
    void FlushFirst();
    ST_BACKEND_MESSAGE PendingInfo(const ST_PENDING& pending);
    QString BatchSetHeaders(const QString& folderId, const QString& messageId,
                            const QList<ST_BACKEND_HEADER>& headers);
    QString BatchCopy(const QString& folderId, const QString& messageId, const QString& targetFolderId);
    // True while a rewrite may trade places with the file it replaces (RENAME_EXCHANGE).
    bool Exchanges() const;
    // A message's new file, bound to its id once the flush that made it is waited for.
    struct ST_BIND
    {
        QString FolderId;
        QString MessageId;
        ST_FILE File;
    };
    // Puts one waiting message in place; the folders it touched are added to dirs, its new file to binds.
    void ApplyPending(ST_PENDING& pending, QSet<QByteArray>& dirs, QList<ST_BATCH_FAILURE>& failures,
                      QList<ST_BIND>& binds);
    // A flush's renames, made on a thread of their own when the batch filled up, so that the next
    // batch is gathered beside them; only file-system calls run there. A flush that comes while one
    // is under way syncs its files beside it and renames them after it.
    struct ST_APPLYING;
    // Flushes the batch; unless wait, its renames go on beside the caller.
    void FlushBatch(bool wait);
    // The renames of a flush: the folders synced afterwards, the replaced files handed to the reaper.
    void ApplyBatch(ST_APPLYING& job);
    // Waits for the flushes under way and binds their files; their owner is told at DeliverApplied.
    void AwaitApply();
    // The same for the oldest of them only.
    void AwaitOldest();
    // Calls the batch's AfterApply for the flushes waited for; only where no caller holds our state.
    void DeliverApplied();
    // Waits for a flush's renames when the message is one of them.
    void Settle(const QString& folderId, const QString& messageId);
    // Renames the message's file to the flags change gives for its present flags.
    void RenameFlags(const QString& folderId, const QString& messageId,
                     const std::function<QByteArray(const QByteArray&)>& change);

    QString m_displayName;
    QString m_root;
    QByteArray m_rootBytes;
    QString m_storeId;
    ELayout m_layout = ELayout::Detect;
    QHash<QString, FolderIndex> m_indexes;
    QHash<QString, FolderIndex> m_bound; // per folder: id -> the file it was handed out for
    QSet<QByteArray> m_ensured;          // folders this object has found to be Maildirs, tmp/ cleaned
    CStoreLock m_lock;
    QStringList m_plusPlusFolders;        // the root's maildir dot-directories, as last read
    qint64 m_plusPlusStamp[2] = {-1, -1}; // the root's modification time when they were read
    class CReaper;
    std::unique_ptr<CReaper> m_reaper; // removes what batches replaced, beside the run
    // The open batch's sync points, by folder: each opened before the batch's first new file there.
    QHash<QByteArray, std::shared_ptr<CSyncPoint>> m_batchSyncPoints;
    std::shared_ptr<CSyncPoint> BatchSyncPoint(const QByteArray& folderDir);
    class CRewriteAhead;
    std::unique_ptr<CRewriteAhead> m_rewriteAhead; // the batch's coming rewrites, written ahead
    bool m_batching = false;
    std::atomic<bool> m_noExchange = false; // the file system cannot exchange two names (RENAME_EXCHANGE)
    ST_WRITE_BATCH m_batch;
    QList<ST_PENDING> m_pending;           // in the order the messages entered the batch
    QHash<QString, qsizetype> m_pendingAt; // PendingKey -> index in m_pending
    qint64 m_pendingBytes = 0;
    std::deque<std::unique_ptr<ST_APPLYING>> m_applying; // flushes under way, oldest first
    int m_flushes = 0;                                   // flushes of the batch under way
    // Per flush waited for and not yet told: its failures (AfterApply is owed even for none).
    QList<QList<ST_BATCH_FAILURE>> m_appliedFailures;
    // The file this object stored last and its digest, taken as it was written: asked for right after.
    struct ST_KNOWN_HASH
    {
        ST_FILE File;
        QString Sha256;
    } m_lastWritten;
};
