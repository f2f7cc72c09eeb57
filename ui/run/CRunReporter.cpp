/*
 * Folds reports from the run's thread into one batch under a mutex and signals only when the
 * pending flag goes from false to true. TakeBatch hands the batch over and clears the flag, which
 * arms the next signal; a receiver that ignores a signal gets no other until it takes the batch or
 * Reset is called.
 */
#include "ui/run/CRunReporter.h"

CRunReporter::CRunReporter(QObject* parent) : QObject(parent) {}

void CRunReporter::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_batch = ST_RUN_BATCH();
    m_nextRow = 0;
    m_pending = false;
}

ST_RUN_BATCH CRunReporter::TakeBatch()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ST_RUN_BATCH batch = std::move(m_batch);
    // A move leaves plain numbers such as Percent in place, so the batch is built anew. If rows 0
    // to 4 were handed out, the new batch starts at FirstNewRow 5.
    m_batch = ST_RUN_BATCH();
    m_batch.FirstNewRow = m_nextRow;
    m_pending = false;
    return batch;
}

bool CRunReporter::MarkPending()
{
    const bool first = !m_pending;
    m_pending = true;
    return first;
}

int CRunReporter::AddProgressRow(const QString& folderText)
{
    bool wake;
    int row;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        row = m_nextRow++;
        m_batch.NewRows.append(folderText);
        wake = MarkPending();
    }
    // Emitted after the lock is released, so a directly connected slot can call TakeBatch without
    // deadlock.
    if (wake)
        Q_EMIT BatchStarted();
    return row;
}

void CRunReporter::SetProgressStatus(int row, const QString& text, RunColour colour)
{
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_batch.Statuses.insert(row, qMakePair(text, colour));
        wake = MarkPending();
    }
    if (wake)
        Q_EMIT BatchStarted();
}

void CRunReporter::SetProgressCount(int row, int count, RunColour colour)
{
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_batch.Counts.insert(row, qMakePair(count, colour));
        wake = MarkPending();
    }
    if (wake)
        Q_EMIT BatchStarted();
}

void CRunReporter::SetProgressPercent(int percent)
{
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_batch.Percent = qBound(0, percent, 100);
        wake = MarkPending();
    }
    if (wake)
        Q_EMIT BatchStarted();
}

void CRunReporter::AddResultRow(const ST_RESULT_ROW& row)
{
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_batch.Results.append(row);
        wake = MarkPending();
    }
    if (wake)
        Q_EMIT BatchStarted();
}
