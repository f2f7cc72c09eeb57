#pragma once

#include "mailstore/backend/CStoreBackend.h"
#include "mailstore/journal/CJournalRecord.h"

#include <QJsonObject>
#include <QSet>

#include <functional>
#include <memory>

class CRunJournal;
struct ST_JOURNAL_CHANGE;

// A store whose every change is journalled: before each change a record of what it will change (the
// message's place, flags and content hash, the header fields and their old values) is made durable,
// and after it a record of where the message is now. A message deleted for good is first kept in the
// run's quarantine. Reads pass through unchanged.
class CJournalledStore : public CStoreBackend
{
public:
    CJournalledStore(std::unique_ptr<CStoreBackend> inner, std::shared_ptr<CRunJournal> journal);
    ~CJournalledStore() override;

    // The SHA-256 of bytes, in hex, as the journal records content.
    static QString Hash(const QByteArray& bytes);

    // The raw value of the first occurrence of a header field (folded lines joined), or a null
    // array when the header block has no such field.
    static QByteArray FieldValue(const QByteArray& headerBlock, const QByteArray& name);

    QString DisplayName() const override { return m_inner->DisplayName(); }
    QString StoreId() const override { return m_inner->StoreId(); }
    QString RootFolderId() const override { return m_inner->RootFolderId(); }
    QStringList ChildFolderIds(const QString& folderId) override { return m_inner->ChildFolderIds(folderId); }
    QString ParentFolderId(const QString& folderId) override { return m_inner->ParentFolderId(folderId); }
    bool FolderExists(const QString& folderId) override { return m_inner->FolderExists(folderId); }
    QString FolderName(const QString& folderId) override { return m_inner->FolderName(folderId); }
    // A folder made (not one found) is journalled, so that undo can remove it again.
    QString CreateFolder(const QString& parentId, const QString& name) override;
    void DeleteFolder(const QString& folderId) override;
    QString FolderNameRefusal(const QString& parentId, const QString& name) override
    {
        return m_inner->FolderNameRefusal(parentId, name);
    }
    // Once the store is claimed, changes that earlier runs of it began and never finished (the run
    // was killed, or its connection lost while the server worked) are finished when the store shows
    // them made: a rewrite stored anew, or a move copied, with the original still there loses the
    // original (the same bytes are in the new place). One the store shows not made is recorded so.
    bool LockForChanges(QString* reason) override;
    void SetStopToken(std::stop_token stop) override { m_inner->SetStopToken(std::move(stop)); }
    QString DeletedItemsFolderId(bool createWhenMissing) override;
    QList<ST_BACKEND_MESSAGE> ListMessages(const QString& folderId) override
    {
        return m_inner->ListMessages(folderId);
    }
    // Reading changes nothing: the store's own reader is used as it is.
    std::shared_ptr<const CMessageSource> MessageSource(const QString& folderId,
                                                        const QStringList& messageIds) override
    {
        return m_inner->MessageSource(folderId, messageIds);
    }
    ST_BACKEND_MESSAGE MessageInfo(const QString& folderId, const QString& messageId) override
    {
        return m_inner->MessageInfo(folderId, messageId);
    }
    QByteArray ReadMessage(const QString& folderId, const QString& messageId) override
    {
        return m_inner->ReadMessage(folderId, messageId);
    }
    QString MessageFile(const QString& folderId, const QString& messageId) override
    {
        return m_inner->MessageFile(folderId, messageId);
    }
    int OpenMessageFile(const QString& folderId, const QString& messageId) override
    {
        return m_inner->OpenMessageFile(folderId, messageId);
    }
    QString ContentHash(const QString& folderId, const QString& messageId, qint64* size) override
    {
        return m_inner->ContentHash(folderId, messageId, size);
    }
    void ReadAhead(const QString& folderId, const QStringList& messageIds) override
    {
        m_inner->ReadAhead(folderId, messageIds);
    }
    void RewriteAhead(const QString& folderId, const QStringList& messageIds,
                      const QList<ST_BACKEND_HEADER>& headers) override
    {
        m_inner->RewriteAhead(folderId, messageIds, headers);
    }
    bool KnownContent(const QString& folderId, const QString& messageId, qint64* size, QString* sha256,
                      QByteArray* headerBlock) override
    {
        return m_inner->KnownContent(folderId, messageId, size, sha256, headerBlock);
    }
    QString StoredMessageKey(const QString& folderId, const QString& messageId) override
    {
        return m_inner->StoredMessageKey(folderId, messageId);
    }
    QByteArray ReadHeaderBlock(const QString& folderId, const QString& messageId) override
    {
        return m_inner->ReadHeaderBlock(folderId, messageId);
    }
    void SetFlags(const QString& folderId, const QString& messageId, bool seen, bool flagged) override;
    void SetAnswered(const QString& folderId, const QString& messageId, bool answered) override;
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
    // Batches the inner store's writes when it can: the "begin" records of waiting changes are made
    // durable (one sync) before any of them is made, their "done" records are written after. Every
    // change that does not wait (a delete, a move) flushes the batch first, so that the journal
    // never tells a later change before an earlier one is made.
    bool StartBatch(const ST_WRITE_BATCH& batch) override;
    void FlushBatch() override;
    void EndBatch() override;

private:
    // A change waiting in the inner store's batch: its "done" record, written once it is made.
    struct ST_DEFERRED
    {
        qint64 Seq = 0;
        QString FolderId;
        QString MessageId;
        bool Content = false; // a rewrite or a copy, not a change of flags
        CJournalRecord Done;
    };
    qint64 BeginChange(const CJournalRecord& record);
    // The "done" record of a change that left the message as after describes it, in folderId as itemId.
    void DoneChange(qint64 seq, bool content, const QString& folderId, const QString& itemId,
                    const CJournalRecord& after);
    void FlushFirst();
    void Applied(const QList<ST_BATCH_FAILURE>& failures);

    // The record of a message as it is now: its flags, time, size and content hash (into sha256 too,
    // when asked for).
    CJournalRecord Describe(const QString& folderId, const QString& messageId, QByteArray* content = nullptr,
                            QString* sha256 = nullptr);
    CJournalRecord Describe(const ST_BACKEND_MESSAGE& info, const QString& folderId, const QString& messageId,
                            QByteArray* content, QString* sha256 = nullptr);
    static CJournalRecord Describe(const ST_BACKEND_MESSAGE& info, qint64 size, const QString& sha256);
    // The error of a message that cannot be read (error: errno).
    CStoreError CannotRead(const QString& folderId, const QString& messageId, int error) const;
    // Describe's record and HeaderBlock's block, from one read where the message is not large.
    CJournalRecord DescribeWithHead(const QString& folderId, const QString& messageId, QByteArray* block);
    CJournalRecord DescribeIfThere(const QString& folderId, const QString& messageId);
    // The message's whole header block, as CHeaderBlock::FindEnd bounds it; read from the message's
    // file up to its end, when it has one, rather than whole.
    QByteArray HeaderBlock(const QString& folderId, const QString& messageId);
    // The fields every change record starts with: what it does, to which store, folder and message.
    CJournalRecord Record(const char* op, const QString& folderId, const QString& messageId) const;
    // Records that the change begun as seq was not made, and why.
    void Failed(qint64 seq, const QString& why);
    // The same for a store's failure, unless the change may have been made after all.
    void Failed(qint64 seq, const CStoreError& error);
    // The child of parentId named exactly name, or an empty text.
    QString ChildNamed(const QString& parentId, const QString& name);
    QString FolderMade(const QString& parentId, const QString& name, const std::function<QString()>& make);
    QString Added(const QString& folderId, const QByteArray& data, const ST_BACKEND_MESSAGE& state,
                  const std::function<QString()>& add);
    // Looks at the store for every change an earlier run began on it and did not finish.
    void FinishEarlierRuns();
    // For one such change: true when the journal of run now tells how it ended.
    bool FinishChange(const QString& runId, const ST_JOURNAL_CHANGE& change, const QSet<QString>& known);

    std::unique_ptr<CStoreBackend> m_inner;
    std::shared_ptr<CRunJournal> m_journal;
    bool m_batching = false;
    bool m_earlierRunsFinished = false;
    QList<ST_DEFERRED> m_deferred;
    // The changes of the flushes under way, oldest first, each taken at its BeforeApply.
    QList<QList<ST_DEFERRED>> m_flushing;
};
