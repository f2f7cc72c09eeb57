#pragma once

#include "engine/IRunReporter.h"
#include "run/CReportWriter.h"
#include "run/CRunDriver.h"
#include "run/IRunHost.h"

#include <QDialog>

#include <functional>

class CCompareView;
class CProgressGridModel;
class CReportGridCtrl;
class CRunReporter;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QSplitter;
class QThread;
class QTimer;
class QTreeView;

// The window in which a task runs: the progress grid (one row per folder), the results grid (one
// row per duplicate), the progress bar and the Stop button. The task runs on a worker thread whose
// reports reach the window in batches; while it runs the window cannot be closed. When it has run,
// Stop becomes Finish and either grid can be saved as an HTML report. "Preview only" runs the task
// without changing any mail; changed after a run, it offers to run the task again the other way.
// Selecting a duplicate shows it beside its kept copy in the compare view, right of the results grid.
class CDlgRunTask : public QDialog
{
    Q_OBJECT

public:
    // What the worker thread runs: the whole task, reporting through reporter.
    using RunFunction = std::function<ST_RUN_OUTCOME(IRunReporter& reporter, bool dryRun)>;

    static QString CompletionMessage();
    static QString PreviewCompletionMessage();
    static QString StopQuestion();

    // A run window for the host's task object; the host runs it and stops it.
    explicit CDlgRunTask(IRunHost& host, QWidget* parent = nullptr);
    ~CDlgRunTask() override;

    // The task's name, shown in the caption.
    void SetTaskName(const QString& name);
    QString TaskName() const { return m_taskName; }

    // Whether the run leaves every mail unchanged; set before the window opens.
    void SetPreviewOnly(bool previewOnly);
    bool IsPreviewOnly() const;

    // Replaces what the worker runs; the default runs the application's task object.
    void SetRunFunction(RunFunction run);

    // True while the worker runs the task.
    bool IsRunning() const { return m_running; }

    // True once a run has ended in this window.
    bool HasFinished() const { return m_finishedRuns > 0; }

    // Places the controls for a client area of cx by cy pixels.
    void LayoutControls(int cx, int cy);

    // What a report of the progress grid holds, in the grid's display order.
    ST_REPORT_TABLE ProgressReportTable() const;

    CProgressGridModel* ProgressModel() const { return m_progress; }
    QTreeView* ProgressGrid() const { return m_progressGrid; }
    CReportGridCtrl* ResultsGrid() const { return m_resultsGrid; }
    CCompareView* CompareView() const { return m_compareView; }

public Q_SLOTS:
    // Stop asks and requests a stop; Finish closes the window; Run runs the task again.
    void OnStop();

    // Saves the progress grid as a report.
    void SaveProgressReport();

    // Saves the results grid as a report.
    void SaveResultsReport();

    void done(int result) override;

Q_SIGNALS:
    // A run has ended and the completion message was closed.
    void RunFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void StartRun();
    void OnWorkerFinished();
    void FinishRun();
    void OnBatchStarted();
    void Flush();
    void OnUndoRun();
    void UpdateStopText();
    void OnResultSelected(const QModelIndex& current);

    QString m_taskName;
    IRunHost& m_host;
    RunFunction m_run;
    CRunReporter* m_reporter = nullptr;
    QThread* m_worker = nullptr;
    QTimer* m_flushTimer = nullptr;
    bool m_started = false;
    bool m_running = false;
    bool m_runIsPreview = false;
    bool m_workerDone = false;
    QList<ST_RESULT_ROW> m_pendingResults; // reported, not yet in the grid
    ST_RUN_OUTCOME m_outcome;              // written by the worker, read once it has finished
    int m_finishedRuns = 0;

    QLabel* m_banner = nullptr;
    QPushButton* m_saveProgress = nullptr;
    QPushButton* m_saveResults = nullptr;
    QAction* m_saveProgressAction = nullptr;
    QAction* m_saveResultsAction = nullptr;
    CProgressGridModel* m_progress = nullptr;
    QSortFilterProxyModel* m_progressSort = nullptr;
    QTreeView* m_progressGrid = nullptr;
    CReportGridCtrl* m_resultsGrid = nullptr;
    QSplitter* m_resultsSplitter = nullptr; // the results grid, and beside it the compare view
    CCompareView* m_compareView = nullptr;  // shown while a duplicate is selected
    QLineEdit* m_statusBox = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_undoRun = nullptr;
    QCheckBox* m_previewOnly = nullptr;
};
