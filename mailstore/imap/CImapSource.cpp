#include "mailstore/imap/CImapSource.h"

#include "mailstore/backend/CStoreError.h"
#include "mailstore/imap/CImapStore.h"

#include <QList>

CImapSource::CImapSource(std::shared_ptr<ST_IMAP_SOURCE_LINK> link, QString storeId, QString storeName,
                         QString folderId, quint32 validity, std::vector<ST_SOURCE_MESSAGE> messages)
    : m_link(std::move(link)), m_storeId(std::move(storeId)), m_storeName(std::move(storeName)),
      m_folderId(std::move(folderId)), m_validity(validity), m_messages(std::move(messages)),
      m_state(m_messages.size(), STATE_WAITING)
{
}

void CImapSource::ThrowGone(qsizetype i) const
{
    throw CStoreError(QStringLiteral("message %1 in folder \"%2\" of store \"%3\" is gone")
                          .arg(m_messages[size_t(i)].Listed.Id, m_folderId, m_storeName));
}

QByteArray CImapSource::Read(qsizetype i) const
{
    std::lock_guard<std::mutex> lock(m_link->Mutex);
    const ST_SOURCE_MESSAGE& message = m_messages[size_t(i)];
    if (!message.Present || m_state[size_t(i)] == STATE_GONE)
        ThrowGone(i);
    if (m_state[size_t(i)] != STATE_FETCHED)
    {
        if (!m_failure.isEmpty())
            throw CStoreError(m_failure);
        if (!m_link->Store)
            throw CStoreError(QStringLiteral("the store \"%1\" is closed: its messages are no longer read")
                                  .arg(m_storeName));
        // This message and the next ones still waiting, up to a batch by their listed sizes.
        QList<qsizetype> batch{i};
        QList<quint32> uids{message.Listed.Id.section(QLatin1Char(':'), 1).toUInt()};
        qint64 bytes = message.Size;
        for (qsizetype j = i + 1; j < Count() && batch.size() < kBatchCount; ++j)
        {
            const ST_SOURCE_MESSAGE& next = m_messages[size_t(j)];
            if (!next.Present || m_state[size_t(j)] != STATE_WAITING)
                continue;
            if (bytes + next.Size > kBatchBytes)
                break;
            bytes += next.Size;
            batch.append(j);
            uids.append(next.Listed.Id.section(QLatin1Char(':'), 1).toUInt());
        }
        QHash<quint32, QByteArray> bodies;
        try
        {
            bodies = m_link->Store->FetchBodies(m_folderId, m_validity, uids);
        }
        catch (const CStoreError& error)
        {
            // The connection failed even after connecting again (or the run stopped): every later
            // read would wait for the same, so they fail at once.
            m_failure = error.Message();
            throw;
        }
        for (qsizetype k = 0; k < batch.size(); ++k)
        {
            auto found = bodies.find(uids[k]);
            if (found == bodies.end())
            {
                m_state[size_t(batch[k])] = STATE_GONE;
                continue;
            }
            m_bodies.insert(batch[k], std::move(found.value()));
            m_state[size_t(batch[k])] = STATE_FETCHED;
        }
        if (m_state[size_t(i)] == STATE_GONE)
            ThrowGone(i);
    }
    m_state[size_t(i)] = STATE_HANDED;
    return m_bodies.take(i);
}

QString CImapSource::Failure() const
{
    std::lock_guard<std::mutex> lock(m_link->Mutex);
    return m_failure;
}

std::shared_ptr<const CMessageSource> CImapStore::MessageSource(const QString& folderId,
                                                                const QStringList& messageIds)
{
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
