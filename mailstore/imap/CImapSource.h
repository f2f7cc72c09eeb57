#pragma once

#include "mailstore/backend/CMessageSource.h"

#include <QHash>

#include <memory>
#include <mutex>
#include <vector>

class CImapStore;

// What a store and the sources it made share: the sources read through the store one at a time, and
// a source whose store has gone fails its reads instead of reaching it.
struct ST_IMAP_SOURCE_LINK
{
    std::mutex Mutex;
    CImapStore* Store = nullptr; // null once the store is gone
};

// The listed messages of one IMAP folder for step 1's readers, which read them in the source's order.
// A read of a message not yet fetched fetches it and the next ones not yet fetched in one UID FETCH,
// up to about kBatchBytes by their listed sizes; each body is handed out once and then dropped, so
// memory stays about one batch whatever the folder's size. Results are matched by UID: a message
// missing from the answer (expunged by another client) is gone for itself only.
// The stamp of the fingerprint cache: a message's content never changes under its UID while the
// folder's UIDVALIDITY stays, so Size is its RFC822.SIZE, Inode its folder's UIDVALIDITY and TimeNs
// its INTERNALDATE, all fixed for as long as its id names it.
// Reads use the store's one connection under the link's lock. That is safe because the engine's own
// thread makes no call on the store while the readers run (it only waits and shows progress).
class CImapSource : public CMessageSource
{
public:
    static constexpr qint64 kBatchBytes = 4 * 1024 * 1024;
    static constexpr int kBatchCount = 250;

    CImapSource(std::shared_ptr<ST_IMAP_SOURCE_LINK> link, QString storeId, QString storeName,
                QString folderId, quint32 validity, std::vector<ST_SOURCE_MESSAGE> messages);

    QString StoreId() const override { return m_storeId; }
    QString FolderId() const override { return m_folderId; }
    qsizetype Count() const override { return qsizetype(m_messages.size()); }
    ST_SOURCE_MESSAGE At(qsizetype i) const override { return m_messages[size_t(i)]; }
    QByteArray Read(qsizetype i) const override;
    QString Failure() const override;

private:
    enum EState : char
    {
        STATE_WAITING = 0, // not fetched yet
        STATE_FETCHED,     // in m_bodies, not yet handed out
        STATE_HANDED,      // handed out and dropped: a second read fetches it alone
        STATE_GONE,        // the server did not answer for it
    };

    [[noreturn]] void ThrowGone(qsizetype i) const;

    std::shared_ptr<ST_IMAP_SOURCE_LINK> m_link;
    QString m_storeId;
    QString m_storeName;
    QString m_folderId;
    quint32 m_validity = 0;
    std::vector<ST_SOURCE_MESSAGE> m_messages;
    // Under the link's lock.
    mutable std::vector<char> m_state;
    mutable QHash<qsizetype, QByteArray> m_bodies;
    mutable QString m_failure; // why the connection failed: later reads fail at once with it
};
