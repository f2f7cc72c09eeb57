#pragma once

#include "mailstore/backend/CMessageSource.h"

#include <QHash>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CImapStore;

// What a store and the sources it made share: the sources read through the store one at a time, and
// a source whose store has gone fails its reads instead of reaching it.
struct ST_IMAP_SOURCE_LINK
{
    // Held for each use of the store's connection; a source's read holds it around the store's calls.
    std::recursive_mutex Mutex;
    CImapStore* Store = nullptr; // null once the store is gone
};

// The listed messages of one IMAP folder for step 1's readers.
// Between BeginReads and EndReads a thread of the source fetches the messages to be read, in their
// order, in UID FETCH commands of up to about kBatchBytes by their listed sizes, and hands each message
// to the readers as it arrives: the server sends the next ones while the readers parse. It stays at
// most about kAheadBytes ahead of the readers (the server waits meanwhile), so memory stays bounded
// whatever the folder's size. Outside of that, a read of a message not yet fetched fetches it and the
// next ones not yet fetched in one command. Each body is handed out once and then dropped. Results are
// matched by UID: a message missing from the answer (expunged by another client) is gone for itself
// only.
// The stamp of the fingerprint cache: a message's content never changes under its UID while the
// folder's UIDVALIDITY stays, so Size is its RFC822.SIZE, Inode its folder's UIDVALIDITY and TimeNs
// its INTERNALDATE, all fixed for as long as its id names it.
// Reads use the store's one connection under the link's lock. Between BeginReads and EndReads the
// fetching thread may wait for the readers in the middle of a command, holding the connection: that
// is safe because the engine's own thread makes no call on the store while the readers run (it only
// waits and shows progress), and EndReads waits for the fetching thread.
// BeginReadsInOrder is for one reader beside which the store is used for other calls: the fetching
// thread waits for the reader only between its commands, so another call waits at most for one
// batch.
class CImapSource : public CMessageSource
{
public:
    static constexpr qint64 kBatchBytes = 4 * 1024 * 1024;
    static constexpr int kBatchCount = 1000;
    static constexpr qint64 kAheadBytes = 4 * 1024 * 1024;
    // In order: smaller commands, so that the store's other calls wait less for the connection.
    static constexpr qint64 kInOrderBatchBytes = 2 * 1024 * 1024;

    CImapSource(std::shared_ptr<ST_IMAP_SOURCE_LINK> link, QString storeId, QString storeName,
                QString folderId, quint32 validity, std::vector<ST_SOURCE_MESSAGE> messages);
    ~CImapSource() override;

    QString StoreId() const override { return m_storeId; }
    QString FolderId() const override { return m_folderId; }
    qsizetype Count() const override { return qsizetype(m_messages.size()); }
    ST_SOURCE_MESSAGE At(qsizetype i) const override { return m_messages[size_t(i)]; }
    QByteArray Read(qsizetype i) const override;
    QString Failure() const override;
    void BeginReads(std::vector<qsizetype> order) const override;
    void EndReads() const override;
    // As BeginReads, for one reader that reads the messages in this order while the store serves other
    // calls. A read further on than the fetching thread has come skips it ahead to there (the messages
    // passed over are read when asked, as outside of the reads); when the fetched bodies reach the
    // bound, those of messages before a read are dropped, as the reader has passed them.
    void BeginReadsInOrder(std::vector<qsizetype> order) const;

private:
    enum EState : char
    {
        STATE_WAITING = 0, // not fetched yet
        STATE_REQUESTED,   // asked for by a command in flight
        STATE_FETCHED,     // in m_bodies, not yet handed out
        STATE_HANDED,      // handed out and dropped: a second read fetches it alone
        STATE_GONE,        // the server did not answer for it
    };

    [[noreturn]] void ThrowGone(qsizetype i) const;
    quint32 UidAt(qsizetype i) const;
    // Fetches the messages at batch (marked requested) in one command, called without m_mutex held;
    // each message is kept as it arrives. Throws CStoreError when the store cannot be reached (the
    // connection's failure is kept in m_failure). ahead: for the fetching thread, which the readers
    // keep waiting once it is far enough ahead.
    void FetchBatch(const QList<qsizetype>& batch, bool ahead) const;
    // The fetching thread: the messages of m_order, batch after batch.
    void FetchAhead() const;
    void Begin(std::vector<qsizetype> order, bool inOrder) const;
    // In order, under m_mutex: a read of message i passes the messages before it.
    void PassTo(qsizetype i) const;

    std::shared_ptr<ST_IMAP_SOURCE_LINK> m_link;
    QString m_storeId;
    QString m_storeName;
    QString m_folderId;
    quint32 m_validity = 0;
    std::vector<ST_SOURCE_MESSAGE> m_messages;

    // Under m_mutex. The link's lock is never taken while m_mutex is held (the other way round is).
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived; // for the readers: a message came, or will not
    mutable std::condition_variable m_drained; // for the fetching thread: the readers took one, or wait
    mutable std::vector<char> m_state;
    mutable QHash<qsizetype, QByteArray> m_bodies;
    mutable qint64 m_aheadBytes = 0;           // of the bodies in m_bodies
    mutable QString m_failure;                 // why the connection failed: later reads fail at once with it
    mutable std::vector<qsizetype> m_order;    // what BeginReads said is read
    mutable std::vector<char> m_planned;       // per message: in m_order and not yet asked for
    mutable size_t m_orderAt = 0;              // the first of m_order not yet asked for
    mutable bool m_fetching = false;           // the fetching thread runs
    mutable bool m_ending = false;             // EndReads was called: the fetching thread stops
    mutable bool m_inOrder = false;            // BeginReadsInOrder: one reader, in m_order's order
    mutable std::vector<qsizetype> m_orderPos; // in order, per message: its position in m_order, or -1
    mutable int m_waiting = 0;                 // readers waiting for a message in flight
    mutable std::jthread m_fetcher;
};
