#pragma once

#include "engine/IRunReporter.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>

#include <mutex>

// What a run reported since the window last looked: the calls of many reports folded into one batch.
struct ST_RUN_BATCH
{
    int FirstNewRow = 0;                           // the number of the first of NewRows
    QStringList NewRows;                           // folder texts of progress rows added, in order
    QMap<int, QPair<QString, RunColour>> Statuses; // the last status per row
    QMap<int, QPair<int, RunColour>> Counts;       // the last count per row
    int Percent = -1;                              // the last percentage, -1 when none was set
    QList<ST_RESULT_ROW> Results;                  // in the order reported

    bool IsEmpty() const
    {
        return NewRows.isEmpty() && Statuses.isEmpty() && Counts.isEmpty() && Percent < 0 &&
               Results.isEmpty();
    }
};

// The run window's side of the reporting interface. The run's thread reports into a batch; the
// first report after the window took the last batch wakes the window through a queued signal, so a
// run that reports a hundred thousand rows costs the window a handful of updates, never one per row.
class CRunReporter : public QObject, public IRunReporter
{
    Q_OBJECT

public:
    explicit CRunReporter(QObject* parent = nullptr);

    // Numbers progress rows from 0 again, for a new run; drops what was not taken.
    void Reset();

    // Takes everything reported since the last call (window thread).
    ST_RUN_BATCH TakeBatch();

    // Progress rows are numbered in the order they are added, so a row's number is known at once.
    int AddProgressRow(const QString& folderText) override;
    void SetProgressStatus(int row, const QString& text, RunColour colour) override;
    void SetProgressCount(int row, int count, RunColour colour) override;
    void SetProgressPercent(int percent) override;
    void AddResultRow(const ST_RESULT_ROW& row) override;

Q_SIGNALS:
    // Something was reported into an empty batch.
    void BatchStarted();

private:
    // Called with the lock held; true when the batch was empty before this report.
    bool MarkPending();

    std::mutex m_mutex;
    ST_RUN_BATCH m_batch;
    int m_nextRow = 0;
    bool m_pending = false;
};
