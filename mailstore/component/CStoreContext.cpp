#include "mailstore/component/CStoreContext.h"

#include "base/CPreferences.h"

#include "mailstore/dispatch/DispatchError.h"
#include "mailstore/journal/CJournalledStore.h"

CStoreContext::CStoreContext(std::unique_ptr<CStoreBackend> backend)
    : m_backend(std::move(backend)), m_displayName(m_backend->DisplayName()), m_storeId(m_backend->StoreId())
{
}

CStoreBackend& CStoreContext::Backend()
{
    if (!m_backend)
        throw DispatchError(
            QStringLiteral("The store \"%1\" is closed: the session has logged off").arg(m_displayName));
    return *m_backend;
}

void CStoreContext::SetJournal(const std::shared_ptr<CRunJournal>& journal)
{
    if (m_journalled || !m_backend || !journal)
        return;
    m_backend = std::make_unique<CJournalledStore>(std::move(m_backend), journal);
    m_journalled = true;
    // A run's changes are made durable in batches; the batch is flushed when the store is closed.
    if (CPreferences::BatchWrites())
    {
        ST_WRITE_BATCH batch;
        batch.MaxMessages = 1024;
        batch.MaxBytes = 64 * 1024 * 1024;
        // The run counted these changes as made when it asked for them; it learns otherwise at Settle.
        batch.AfterApply = [this](const QList<ST_BATCH_FAILURE>& failures) { m_unsaved += failures; };
        m_backend->StartBatch(batch);
    }
}

QList<ST_BATCH_FAILURE> CStoreContext::Settle()
{
    if (m_backend)
    {
        try
        {
            m_backend->FlushBatch();
        }
        catch (const CStoreError&)
        {
            // Every change of the batch was reported as failed before the throw.
        }
    }
    return std::exchange(m_unsaved, {});
}
