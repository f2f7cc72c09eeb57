#include "engine/CBodyDigestAhead.h"

#include "mailstore/backend/CMessageSource.h"
#include "mailstore/backend/CStoreError.h"
#include "mailstore/mime/CMimeMessage.h"

namespace
{
std::atomic<qint64> g_handed{0};
std::atomic<bool> g_waitForThread{false};
} // namespace

void CBodyDigestAhead::SetWaitForThread(bool wait)
{
    g_waitForThread = wait;
}

qint64 CBodyDigestAhead::HandedTotal()
{
    return g_handed.load();
}

CBodyDigestAhead::CBodyDigestAhead(std::shared_ptr<const CMessageSource> source, const QStringList& ids,
                                   bool ignoreFormat)
    : m_source(std::move(source)), m_ignoreFormat(ignoreFormat), m_states(size_t(ids.size())),
      m_digests(size_t(ids.size()))
{
    m_positions.reserve(ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i)
        m_positions.insert(ids[i], i);
    if (m_source && m_source->Count() == ids.size())
        m_thread = std::thread([this] { Run(); });
    else
        m_stop = true;
}

CBodyDigestAhead::~CBodyDigestAhead()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void CBodyDigestAhead::Run()
{
    for (size_t i = 0; i < m_states.size() && !m_stop.load(std::memory_order_relaxed); ++i)
    {
        int waiting = STATE_WAITING;
        if (m_states[i].compare_exchange_strong(waiting, STATE_READING))
            ReadOne(i);
        // else the caller came first
    }
}

void CBodyDigestAhead::ReadOne(size_t i)
{
    int outcome = STATE_LEFT;
    try
    {
        // Only a message in a file of its own is read here: any other is the caller's.
        const int fd = m_source->OpenFile(qsizetype(i));
        if (fd >= 0)
        {
            CMimeMessage message;
            if (message.ParseFile(fd))
            {
                // Kept as its 32 bytes, not as text: a large folder has many.
                const QByteArray raw = QByteArray::fromHex(message.BodyDigest(m_ignoreFormat));
                if (raw.size() == qsizetype(m_digests[i].size()))
                {
                    std::copy(raw.begin(), raw.end(), m_digests[i].begin());
                    outcome = STATE_READ;
                }
            }
        }
    }
    catch (const CStoreError&)
    {
        // Gone or replaced since the listing: the caller finds out for itself.
    }
    catch (...)
    {
        // Nothing read here may end the run (nor leave this thread): the caller reads it again.
    }
    {
        const std::lock_guard lock(m_mutex);
        m_states[i].store(outcome);
    }
    m_read.notify_all();
}

bool CBodyDigestAhead::Take(const QString& id, QString* digest)
{
    const auto found = m_positions.constFind(id);
    if (found == m_positions.constEnd())
        return false;
    std::atomic<int>& state = m_states[size_t(found.value())];
    if (g_waitForThread && m_thread.joinable())
    {
        std::unique_lock lock(m_mutex);
        m_read.wait(lock,
                    [&state] { return state.load() != STATE_WAITING && state.load() != STATE_READING; });
    }
    int waiting = STATE_WAITING;
    if (state.compare_exchange_strong(waiting, STATE_LEFT))
        return false; // not reached: read by the caller, and never by the thread
    // While the thread reads this one, the caller reads the next ones the thread has not come to,
    // rather than wait.
    for (size_t next = size_t(found.value()) + 1; state.load() == STATE_READING && next < m_states.size();
         ++next)
    {
        int waitingNext = STATE_WAITING;
        if (m_states[next].compare_exchange_strong(waitingNext, STATE_READING))
            ReadOne(next);
    }
    if (state.load() == STATE_READING)
    {
        std::unique_lock lock(m_mutex);
        m_read.wait(lock, [&state] { return state.load() != STATE_READING; });
    }
    if (state.load() != STATE_READ)
        return false;
    const std::array<char, 32>& raw = m_digests[size_t(found.value())];
    *digest = QString::fromLatin1(QByteArray(raw.data(), qsizetype(raw.size())).toHex());
    g_handed.fetch_add(1);
    return true;
}
