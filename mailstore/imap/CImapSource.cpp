#include "mailstore/imap/CImapSource.h"

#include "mailstore/backend/CStoreError.h"
#include "mailstore/imap/CImapStore.h"

#include <QList>
#include <QScopeGuard>

CImapSource::CImapSource(std::shared_ptr<ST_IMAP_SOURCE_LINK> link, QString storeId, QString storeName,
                         QString folderId, quint32 validity, std::vector<ST_SOURCE_MESSAGE> messages)
    : m_link(std::move(link)), m_storeId(std::move(storeId)), m_storeName(std::move(storeName)),
      m_folderId(std::move(folderId)), m_validity(validity), m_messages(std::move(messages)),
      m_state(m_messages.size(), STATE_WAITING)
{
}

CImapSource::~CImapSource()
{
    EndReads();
}

void CImapSource::ThrowGone(qsizetype i) const
{
    throw CStoreError(QStringLiteral("message %1 in folder \"%2\" of store \"%3\" is gone")
                          .arg(m_messages[size_t(i)].Listed.Id, m_folderId, m_storeName));
}

quint32 CImapSource::UidAt(qsizetype i) const
{
    return m_messages[size_t(i)].Listed.Id.section(QLatin1Char(':'), 1).toUInt();
}

QByteArray CImapSource::Read(qsizetype i) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const ST_SOURCE_MESSAGE& message = m_messages[size_t(i)];
    if (m_inOrder)
        PassTo(i);
    for (;;)
    {
        if (!message.Present || m_state[size_t(i)] == STATE_GONE)
            ThrowGone(i);
        if (m_state[size_t(i)] == STATE_FETCHED)
        {
            m_state[size_t(i)] = STATE_HANDED;
            QByteArray body = m_bodies.take(i);
            m_aheadBytes -= body.size();
            // The fetching thread may be waiting for the readers to catch up.
            m_drained.notify_all();
            return body;
        }
        if (!m_failure.isEmpty())
            throw CStoreError(m_failure);
        const bool coming = m_state[size_t(i)] == STATE_REQUESTED || (m_fetching && m_planned[size_t(i)]);
        if (!coming)
            break;
        ++m_waiting;
        m_drained.notify_all();
        m_arrived.wait(lock);
        --m_waiting;
    }

    // This message and the next ones still waiting that the fetching thread does not take, up to a
    // batch by their listed sizes.
    QList<qsizetype> batch{i};
    qint64 bytes = message.Size;
    const qint64 batchBytes = m_inOrder ? kInOrderBatchBytes : kBatchBytes;
    for (qsizetype j = i + 1; j < Count() && batch.size() < kBatchCount; ++j)
    {
        const ST_SOURCE_MESSAGE& next = m_messages[size_t(j)];
        if (!next.Present || m_state[size_t(j)] != STATE_WAITING || (m_fetching && m_planned[size_t(j)]))
            continue;
        if (bytes + next.Size > batchBytes)
            break;
        bytes += next.Size;
        batch.append(j);
    }
    for (const qsizetype k : batch)
        m_state[size_t(k)] = STATE_REQUESTED;
    // Counted as waiting: a fetching thread that holds the connection does not wait for this reader.
    ++m_waiting;
    m_drained.notify_all();
    lock.unlock();
    auto relock = qScopeGuard(
        [&]()
        {
            lock.lock();
            --m_waiting;
        });
    FetchBatch(batch, false);
    relock.dismiss();
    lock.lock();
    --m_waiting;
    if (m_state[size_t(i)] != STATE_FETCHED)
        ThrowGone(i);
    m_state[size_t(i)] = STATE_HANDED;
    QByteArray body = m_bodies.take(i);
    m_aheadBytes -= body.size();
    m_drained.notify_all();
    return body;
}

void CImapSource::PassTo(qsizetype i) const
{
    const qsizetype at = m_orderPos[size_t(i)];
    if (at < 0)
        return;
    // Not asked for yet: the fetching thread goes on from this message.
    if (m_fetching && m_planned[size_t(i)] && m_state[size_t(i)] == STATE_WAITING)
    {
        for (; m_orderAt < size_t(at); ++m_orderAt)
            m_planned[size_t(m_order[m_orderAt])] = 0;
    }
    // The bodies the reader passed over hold the fetching thread back only once they fill the bound.
    if (m_aheadBytes < kAheadBytes)
        return;
    for (auto it = m_bodies.begin(); it != m_bodies.end();)
    {
        if (m_orderPos[size_t(it.key())] < at)
        {
            m_aheadBytes -= it.value().size();
            m_state[size_t(it.key())] = STATE_WAITING;
            it = m_bodies.erase(it);
        }
        else
        {
            ++it;
        }
    }
    m_drained.notify_all();
}

void CImapSource::FetchBatch(const QList<qsizetype>& batch, bool ahead) const
{
    QList<quint32> uids;
    QHash<quint32, qsizetype> positions;
    uids.reserve(batch.size());
    positions.reserve(batch.size());
    for (const qsizetype k : batch)
    {
        uids.append(UidAt(k));
        positions.insert(uids.last(), k);
    }
    const auto take = [&](quint32 uid, QByteArray& body)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Far enough ahead of the readers, the server waits (its answer stays in the socket) until they
        // catch up; never while a reader waits for a message, which may be further on in this answer.
        if (ahead)
            m_drained.wait(lock, [&]() { return m_aheadBytes < kAheadBytes || m_waiting > 0 || m_ending; });
        const auto found = positions.constFind(uid);
        if (found == positions.constEnd() || m_state[size_t(*found)] != STATE_REQUESTED)
            return;
        if (ahead && m_ending)
        {
            // Nobody reads it any more: it is not kept, and a later read asks for it again.
            m_state[size_t(*found)] = STATE_WAITING;
            return;
        }
        m_aheadBytes += body.size();
        m_bodies.insert(*found, std::move(body));
        m_state[size_t(*found)] = STATE_FETCHED;
        m_arrived.notify_all();
    };
    // Whatever the command ends with, no message stays requested: one not answered by a command that
    // succeeded is gone, one of a command that failed waits for a later read.
    bool answered = false;
    const auto settle = qScopeGuard(
        [&]()
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const qsizetype k : batch)
            {
                if (m_state[size_t(k)] == STATE_REQUESTED)
                    m_state[size_t(k)] = answered ? STATE_GONE : STATE_WAITING;
            }
            m_arrived.notify_all();
        });
    std::lock_guard<std::recursive_mutex> link(m_link->Mutex);
    if (!m_link->Store)
        throw CStoreError(
            QStringLiteral("the store \"%1\" is closed: its messages are no longer read").arg(m_storeName));
    try
    {
        m_link->Store->StreamBodies(m_folderId, m_validity, uids, take);
    }
    catch (const CStoreError& error)
    {
        // The connection failed even after connecting again (or the run stopped): every later read
        // would wait for the same, so they fail at once.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failure.isEmpty())
            m_failure = error.Message();
        throw;
    }
    answered = true;
}

void CImapSource::FetchAhead() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const qint64 batchBytes = m_inOrder ? kInOrderBatchBytes : kBatchBytes;
    while (!m_ending && m_failure.isEmpty())
    {
        // In order, the thread waits for the reader between commands, never holding the connection.
        if (m_inOrder)
        {
            m_drained.wait(lock, [&]() { return m_aheadBytes < kAheadBytes || m_waiting > 0 || m_ending; });
            if (m_ending)
                break;
        }
        QList<qsizetype> batch;
        qint64 bytes = 0;
        while (m_orderAt < m_order.size() && batch.size() < kBatchCount)
        {
            const qsizetype j = m_order[m_orderAt];
            const ST_SOURCE_MESSAGE& next = m_messages[size_t(j)];
            if (!m_planned[size_t(j)] || m_state[size_t(j)] != STATE_WAITING)
            {
                m_planned[size_t(j)] = 0;
                ++m_orderAt;
                continue;
            }
            if (!batch.isEmpty() && bytes + next.Size > batchBytes)
                break;
            bytes += next.Size;
            batch.append(j);
            m_planned[size_t(j)] = 0;
            m_state[size_t(j)] = STATE_REQUESTED;
            ++m_orderAt;
        }
        if (batch.isEmpty())
            break;
        lock.unlock();
        bool fetched = true;
        try
        {
            FetchBatch(batch, !m_inOrder);
        }
        catch (const std::exception&)
        {
            // A failure of the connection is kept in m_failure for the readers; after any other
            // (a closed store) the readers read for themselves, and meet it.
            fetched = false;
        }
        lock.lock();
        if (!fetched)
            break;
    }
    m_fetching = false;
    m_arrived.notify_all();
}

void CImapSource::BeginReads(std::vector<qsizetype> order) const
{
    Begin(std::move(order), false);
}

void CImapSource::BeginReadsInOrder(std::vector<qsizetype> order) const
{
    Begin(std::move(order), true);
}

void CImapSource::Begin(std::vector<qsizetype> order, bool inOrder) const
{
    EndReads();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_failure.isEmpty())
        return;
    m_planned.assign(m_messages.size(), 0);
    bool any = false;
    for (const qsizetype i : order)
    {
        if (i >= 0 && i < Count() && m_messages[size_t(i)].Present && m_state[size_t(i)] == STATE_WAITING)
        {
            m_planned[size_t(i)] = 1;
            any = true;
        }
    }
    if (!any)
        return;
    m_order = std::move(order);
    m_orderAt = 0;
    m_inOrder = inOrder;
    if (inOrder)
    {
        m_orderPos.assign(m_messages.size(), -1);
        for (size_t k = m_order.size(); k-- > 0;)
        {
            if (m_order[k] >= 0 && m_order[k] < Count())
                m_orderPos[size_t(m_order[k])] = qsizetype(k);
        }
    }
    m_fetching = true;
    m_fetcher = std::jthread([this]() { FetchAhead(); });
}

void CImapSource::EndReads() const
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
        m_drained.notify_all();
    }
    if (m_fetcher.joinable())
        m_fetcher.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ending = false;
    m_fetching = false;
    m_order = {};
    m_orderAt = 0;
    m_planned = {};
    m_inOrder = false;
    m_orderPos = {};
    // What was fetched for reads that did not come is not held on to.
    for (auto it = m_bodies.cbegin(); it != m_bodies.cend(); ++it)
        m_state[size_t(it.key())] = STATE_WAITING;
    m_bodies.clear();
    m_aheadBytes = 0;
}

QString CImapSource::Failure() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failure;
}

std::shared_ptr<const CMessageSource> CImapStore::MessageSource(const QString& folderId,
                                                                const QStringList& messageIds)
{
    // Its reads would take turns with the reading ahead for the connection.
    EndReadAhead();
    QList<quint32> uids;
    QList<quint32> validities;
    uids.reserve(messageIds.size());
    validities.reserve(messageIds.size());
    for (const QString& id : messageIds)
    {
        validities.append(id.section(QLatin1Char(':'), 0, 0).toUInt());
        uids.append(id.section(QLatin1Char(':'), 1).toUInt());
    }
    quint32 validity = 0;
    const QHash<quint32, ST_FETCHED> records = ListedRecords(folderId, uids, &validity);
    std::vector<ST_SOURCE_MESSAGE> messages;
    messages.reserve(size_t(messageIds.size()));
    for (qsizetype i = 0; i < messageIds.size(); ++i)
    {
        ST_SOURCE_MESSAGE message;
        message.Listed.Id = messageIds[i];
        const auto found = records.constFind(uids[i]);
        // An id of another UIDVALIDITY, or one the server no longer lists, names no message.
        if (validities[i] == validity && uids[i] != 0 && found != records.constEnd() && !found->Deleted &&
            messageIds[i] == MessageIdOf(validity, uids[i]))
        {
            message.Present = true;
            message.Listed.Size = found->Size;
            message.Listed.FileTime = found->InternalDate;
            message.Listed.Seen = found->Seen;
            message.Listed.Flagged = found->Flagged;
            message.Listed.Answered = found->Answered;
            message.Size = found->Size;
            message.Inode = validity;
            message.TimeNs =
                found->InternalDate.isValid() ? found->InternalDate.toMSecsSinceEpoch() * 1000000 : 0;
        }
        messages.push_back(std::move(message));
    }
    return std::make_shared<CImapSource>(m_sourceLink, m_storeId, m_displayName, folderId, validity,
                                         std::move(messages));
}
