/*
 * Runs a task on a worker thread and shows its progress, results and outcome in a window. Reports
 * gather in the reporter; a timer on the GUI thread takes them in batches and Flush passes them to
 * the grids, a bounded number of result rows at a time. A run counts as finished only when the
 * worker has ended and the last row is in the grid: then FinishRun gives the message and unlocks
 * the controls. m_running guards closing and restarting in between. Selecting a result row opens
 * the comparison beside the grid.
 */
#include "ui/run/CDlgRunTask.h"
#include "ui/run/CUndoRun.h"

#include "base/CUiService.h"
#include "run/CProgressGridModel.h"
#include "run/CResultGridModel.h"
#include "ui/controls/CResources.h"
#include "ui/run/CCompareView.h"
#include "ui/run/CGridReport.h"
#include "ui/run/CReportGridCtrl.h"
#include "ui/run/CReportGroupModel.h"
#include "ui/run/CReportTreeView.h"
#include "ui/run/CRunColours.h"
#include "ui/run/CRunReporter.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QThread>
#include <QTimer>
#include <QTreeView>

namespace
{
// How long reports gather before the window shows them: long enough to fold thousands of rows into
// one update, short enough to look live.
constexpr int kFlushDelayMs = 50;

// The most result rows the grid takes in one turn of the window's event loop.
constexpr qsizetype kMaxRowsPerFlush = 4000;

// The text on the button is also its state: OnStop compares it with these constants to choose what
// a click does, so it must be set from them alone.
const QString kStop = QStringLiteral("Stop");
const QString kFinish = QStringLiteral("Finish");
const QString kRun = QStringLiteral("Run");
} // namespace

QString CDlgRunTask::CompletionMessage()
{
    return QStringLiteral(
        "The selected task has been executed.\r\nIt has performed the specified action on duplicate items.");
}

QString CDlgRunTask::PreviewCompletionMessage()
{
    return QStringLiteral("The selected task has been previewed.\r\nThe duplicate items are listed; no mail "
                          "item has been changed.");
}

QString CDlgRunTask::StopQuestion()
{
    return QStringLiteral("Do you want to stop the current process?");
}

CDlgRunTask::CDlgRunTask(IRunHost& host, QWidget* parent) : QDialog(parent), m_host(host)
{
    setObjectName(QStringLiteral("runWindow"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(CResources::AppIcon());
    setSizeGripEnabled(true);
    setMinimumSize(640, 480);
    resize(1000, 640);

    // The default run holds a reference to the host, which must therefore outlive the window.
    // SetRunFunction can replace it before a run starts.
    m_run = [&host](IRunReporter& reporter, bool dryRun) { return host.RunTask(reporter, dryRun); };
    m_reporter = new CRunReporter(this);
    // Queued, so that the slot, which starts a timer, runs on the window's thread even when the
    // signal comes from the worker.
    connect(m_reporter, &CRunReporter::BatchStarted, this, &CDlgRunTask::OnBatchStarted,
            Qt::QueuedConnection);
    m_flushTimer = new QTimer(this);
    m_flushTimer->setSingleShot(true);
    m_flushTimer->setInterval(kFlushDelayMs);
    connect(m_flushTimer, &QTimer::timeout, this, &CDlgRunTask::Flush);

    m_banner = new QLabel(this);
    m_banner->setObjectName(QStringLiteral("banner"));
    m_banner->setPixmap(CResources::Picture(QStringLiteral("banner-run")));
    m_banner->resize(m_banner->sizeHint());

    const QIcon save = CResources::Icon(QStringLiteral("save-report"));
    m_saveProgress = new QPushButton(save, QStringLiteral("Save Report"), this);
    m_saveProgress->setObjectName(QStringLiteral("saveProgressReportButton"));
    m_saveProgress->setToolTip(QStringLiteral("Save the progress grid as an HTML report"));
    m_saveResults = new QPushButton(save, QStringLiteral("Save Report"), this);
    m_saveResults->setObjectName(QStringLiteral("saveResultsReportButton"));
    m_saveResults->setToolTip(QStringLiteral("Save the duplicate items as an HTML report"));
    // Keeps Enter in the dialog from pressing a save button.
    for (QPushButton* button : {m_saveProgress, m_saveResults})
        button->setAutoDefault(false);

    m_progress = new CProgressGridModel(this);
    m_progressSort = new CRunColourSortModel(this);
    m_progressSort->setSortRole(CRunGridModel::SortRole);
    m_progressSort->setSourceModel(m_progress);
    m_progressGrid = new QTreeView(this);
    m_progressGrid->setObjectName(QStringLiteral("progressGrid"));
    m_progressGrid->setModel(m_progressSort);
    m_progressGrid->setRootIsDecorated(false);
    m_progressGrid->setUniformRowHeights(true);
    m_progressGrid->setAllColumnsShowFocus(true);
    m_progressGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_progressGrid->setSortingEnabled(true);
    // No column is the sort column at first, so rows stay in the order they were reported until a
    // header is clicked.
    m_progressGrid->header()->setSortIndicator(-1, Qt::AscendingOrder);
    m_progressGrid->header()->setStretchLastSection(false);
    m_progressGrid->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int column = 0; column < CProgressGridModel::COLUMN_COUNT; ++column)
        m_progressGrid->setColumnWidth(column, m_progress->ColumnWidth(column));

    m_resultsSplitter = new QSplitter(Qt::Horizontal, this);
    m_resultsSplitter->setObjectName(QStringLiteral("resultsSplitter"));
    // Neither half can be dragged down to nothing.
    m_resultsSplitter->setChildrenCollapsible(false);
    m_resultsGrid = new CReportGridCtrl(m_resultsSplitter);
    m_compareView = new CCompareView(m_resultsSplitter);
    // Stays hidden until a duplicate is selected; OnResultSelected shows it.
    m_compareView->hide();
    m_resultsSplitter->addWidget(m_resultsGrid);
    m_resultsSplitter->addWidget(m_compareView);
    m_resultsSplitter->setStretchFactor(0, 1);
    m_resultsSplitter->setStretchFactor(1, 1);

    // The toolbar commands of the two grids: "Save Report" in each grid's context menu.
    m_saveProgressAction = new QAction(save, QStringLiteral("Save Report"), this);
    m_saveProgressAction->setObjectName(QStringLiteral("saveProgressReportAction"));
    m_saveResultsAction = new QAction(save, QStringLiteral("Save Report"), this);
    m_saveResultsAction->setObjectName(QStringLiteral("saveResultsReportAction"));
    // With this policy Qt builds the context menu from the actions added to the widget.
    m_progressGrid->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_progressGrid->addAction(m_saveProgressAction);
    QTreeView* resultsView = m_resultsGrid->View();
    resultsView->setContextMenuPolicy(Qt::ActionsContextMenu);
    resultsView->addAction(m_saveResultsAction);

    m_statusBox = new QLineEdit(this);
    m_statusBox->setObjectName(QStringLiteral("statusBox"));
    m_statusBox->setReadOnly(true);
    m_statusBox->hide();

    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);

    m_stop = new QPushButton(kStop, this);
    m_stop->setObjectName(QStringLiteral("stopButton"));

    m_previewOnly = new QCheckBox(QStringLiteral("Preview only"), this);
    m_previewOnly->setObjectName(QStringLiteral("previewOnlySwitch"));
    m_previewOnly->setToolTip(QStringLiteral("Find and list the duplicate items without changing any mail"));

    m_undoRun = new QPushButton(QStringLiteral("Undo this run"), this);
    m_undoRun->setObjectName(QStringLiteral("undoThisRunButton"));
    m_undoRun->hide();

    connect(m_stop, &QPushButton::clicked, this, &CDlgRunTask::OnStop);
    connect(m_undoRun, &QPushButton::clicked, this, &CDlgRunTask::OnUndoRun);
    connect(m_saveProgress, &QPushButton::clicked, this, &CDlgRunTask::SaveProgressReport);
    connect(m_saveResults, &QPushButton::clicked, this, &CDlgRunTask::SaveResultsReport);
    connect(m_saveProgressAction, &QAction::triggered, this, &CDlgRunTask::SaveProgressReport);
    connect(m_saveResultsAction, &QAction::triggered, this, &CDlgRunTask::SaveResultsReport);
    connect(m_previewOnly, &QCheckBox::toggled, this, &CDlgRunTask::UpdateStopText);
    // Tied to the view's present selection model. Giving the view another model would create a new
    // one, and this connection would have to be made again.
    connect(resultsView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &CDlgRunTask::OnResultSelected);

    SetTaskName(QString());
    LayoutControls(width(), height());
}

// The worker writes to m_outcome and to the reporter, both owned by this window, so neither may go
// before the thread has ended. Only a finished QThread may be deleted.
CDlgRunTask::~CDlgRunTask()
{
    if (m_worker)
    {
        // The window goes away with its run: the run stops at its next check and is waited for,
        // since it reports into this window's reporter.
        m_host.SetStopRequested(1);
        m_worker->wait();
        delete m_worker;
        m_worker = nullptr;
    }
}

void CDlgRunTask::SetTaskName(const QString& name)
{
    m_taskName = name;
    setWindowTitle(QStringLiteral("Task : ") + name);
}

void CDlgRunTask::SetPreviewOnly(bool previewOnly)
{
    m_previewOnly->setChecked(previewOnly);
}

bool CDlgRunTask::IsPreviewOnly() const
{
    return m_previewOnly->isChecked();
}

void CDlgRunTask::SetRunFunction(RunFunction run)
{
    // Takes effect with the next StartRun; a run under way works on its own copy.
    m_run = std::move(run);
}

// The window starts its run by itself the first time it is shown. m_started keeps later show
// events, such as after hiding, from starting another.
void CDlgRunTask::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    setWindowState(windowState() | Qt::WindowMaximized);
    StartRun();
}

// Resets what the last run left, locks the controls and starts the worker. The order matters:
// reporter, pending rows and stop flag must be clean before the thread can use them.
void CDlgRunTask::StartRun()
{
    if (m_running)
        return;
    m_reporter->Reset();
    m_pendingResults.clear();
    m_workerDone = false;
    if (m_finishedRuns > 0)
    {
        // A new run starts from empty grids.
        CProgressGridModel* old = m_progress;
        // The sort model gets the new source before the old one is deleted, so it never refers to
        // a deleted model.
        m_progress = new CProgressGridModel(this);
        m_progressSort->setSourceModel(m_progress);
        delete old;
        m_resultsGrid->Clear();
        m_compareView->Clear();
        m_compareView->hide();
    }
    // A stop asked for in the previous run would otherwise still be set and end this one early.
    m_host.SetStopRequested(0);

    m_running = true;
    // Keeps the mode this run was started with. The messages at the end and the button text
    // afterwards depend on it, while the checkbox may change again.
    m_runIsPreview = m_previewOnly->isChecked();
    m_stop->setText(kStop);
    m_stop->show();
    m_stop->setFocus();
    m_progressBar->setValue(0);
    m_progressBar->show();
    m_statusBox->hide();
    m_saveProgress->setEnabled(false);
    m_saveResults->setEnabled(false);
    m_previewOnly->setEnabled(false);
    m_undoRun->hide();

    // Local copies for the worker, so that it reads no members of the window while running; the
    // outcome is the one member it writes.
    const bool dryRun = m_runIsPreview;
    const RunFunction run = m_run;
    CRunReporter* reporter = m_reporter;
    m_outcome = ST_RUN_OUTCOME();
    m_worker = QThread::create(
        [this, run, reporter, dryRun]
        {
            // Read by the window only after the worker has finished.
            m_outcome = run(*reporter, dryRun);
        });
    m_worker->setObjectName(QStringLiteral("run worker"));
    // Queued, so OnWorkerFinished runs in the window's event loop and not on the ending thread.
    connect(m_worker, &QThread::finished, this, &CDlgRunTask::OnWorkerFinished, Qt::QueuedConnection);
    m_worker->start();
}

void CDlgRunTask::OnBatchStarted()
{
    // A running timer is left alone, so that steady reports cannot keep pushing the update back.
    // The delay is given anew because Flush sets the same timer to 0.
    if (!m_flushTimer->isActive())
        m_flushTimer->start(kFlushDelayMs);
}

// Takes all that has gathered and shows it. New progress rows go in first, so that a status or
// count in the same batch finds its row.
void CDlgRunTask::Flush()
{
    ST_RUN_BATCH batch = m_reporter->TakeBatch();
    for (const QString& folder : std::as_const(batch.NewRows))
        m_progress->AddProgressRow(folder);
    for (auto it = batch.Statuses.cbegin(); it != batch.Statuses.cend(); ++it)
        m_progress->SetProgressStatus(it.key(), it.value().first, it.value().second);
    for (auto it = batch.Counts.cbegin(); it != batch.Counts.cend(); ++it)
        m_progress->SetProgressCount(it.key(), it.value().first, it.value().second);
    // A negative percentage means that the batch brought none; the bar keeps its value.
    if (batch.Percent >= 0)
        m_progressBar->setValue(batch.Percent);
    // Rows left from an earlier turn stay in front, so the grid gets them in the order they were
    // reported.
    if (m_pendingResults.isEmpty())
        m_pendingResults = std::move(batch.Results);
    else
        m_pendingResults.append(batch.Results);

    // A bounded share of the rows per turn, so that the window keeps answering while a fast run
    // reports faster than the grid takes rows in.
    const qsizetype take = qMin<qsizetype>(m_pendingResults.size(), kMaxRowsPerFlush);
    // Example: with 10000 rows waiting, three turns take 4000, 4000 and 2000.
    if (take > 0)
    {
        m_resultsGrid->AppendRows(m_pendingResults.mid(0, take));
        m_pendingResults.remove(0, take);
    }
    // With rows left, the zero timer comes back after other waiting events have had their turn.
    // The run may finish only when none are left and the worker is done, so the completion message
    // never comes before the last rows.
    if (!m_pendingResults.isEmpty())
        m_flushTimer->start(0);
    else if (m_workerDone)
        FinishRun();
}

void CDlgRunTask::OnWorkerFinished()
{
    if (!m_worker)
        return;
    // The finished signal is sent just before the thread really ends; the wait covers that
    // remainder.
    m_worker->wait();
    m_worker->deleteLater();
    m_worker = nullptr;
    // The run ends once the grids show everything it reported.
    m_workerDone = true;
    // Flushes at once instead of waiting for the timer, which picks up what was reported since the
    // last batch. If more rows remain than one turn takes, Flush restarts the timer and FinishRun
    // follows later.
    m_flushTimer->stop();
    Flush();
}

// The flags change before the message box opens, because the box runs an event loop of its own and
// events handled in it must already see the run as ended.
void CDlgRunTask::FinishRun()
{
    m_workerDone = false;
    m_running = false;
    ++m_finishedRuns;
    m_saveProgress->setEnabled(true);
    m_saveResults->setEnabled(true);
    m_progressBar->hide();
    m_statusBox->hide();
    // The completion message only when everything was done; otherwise what was not, and why.
    const ST_RUN_OUTCOME outcome = m_outcome;
    // Three texts are possible: previewed, executed, or the outcome's own account of the failure,
    // worded for the mode of the run.
    QString message = outcome.Succeeded()
                          ? (m_runIsPreview ? PreviewCompletionMessage() : CompletionMessage())
                          : outcome.FailureMessage(m_runIsPreview);
    const QString left = outcome.LeftUnchangedMessage();
    if (!left.isEmpty())
        message += QStringLiteral("\r\n") + left;
    // Makes all line ends alike in two steps. "a\r\nb\nc" first becomes "a\nb\nc", then
    // "a\r\nb\r\nc"; without the first step the existing pair would turn into "\r\r\n".
    message.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    CUiService::Instance().MessageBox(message, CUiService::BUTTONS_OK,
                                      outcome.Succeeded() ? CUiService::ICON_INFORMATION
                                                          : CUiService::ICON_WARNING);
    m_previewOnly->setEnabled(true);
    // A run that changed mail can be taken back from here, once.
    m_undoRun->setVisible(!outcome.RunId.isEmpty());
    // Needed after a second run, since undoing the first one disabled the button.
    m_undoRun->setEnabled(true);
    // Works only now that m_running is false and a finished run is counted; before that it returns
    // at once and the button would still say "Stop".
    UpdateStopText();
    // Sent last, after the message box is closed and the controls are usable again.
    Q_EMIT RunFinished();
}

void CDlgRunTask::OnUndoRun()
{
    if (m_running || m_outcome.RunId.isEmpty())
        return;
    // The button is disabled only on a true result; otherwise it can be pressed again.
    if (CUndoRun::ConfirmAndUndo(this, m_outcome.RunId, QStringLiteral("of task \"%1\"").arg(m_taskName)))
        m_undoRun->setEnabled(false);
}

// Example: after a preview with the box still ticked the button says "Finish". Unticking it gives
// "Run", which would start a real run; ticking it again brings "Finish" back.
void CDlgRunTask::UpdateStopText()
{
    if (m_running || m_finishedRuns == 0)
        return;
    // Changed after a run, the switch offers to run the task again the other way.
    m_stop->setText(m_previewOnly->isChecked() == m_runIsPreview ? kFinish : kRun);
}

// One button with three meanings: close the window, run again, or ask whether to stop.
void CDlgRunTask::OnStop()
{
    const QString text = m_stop->text();
    if (text == kFinish)
    {
        close();
        return;
    }
    if (text == kRun)
    {
        StartRun();
        return;
    }
    // The worker goes on while the question is open. Yes only sets a flag that the run looks at
    // itself, and the window stays until the run has ended; if it ended meanwhile, the next
    // StartRun clears the flag.
    if (CUiService::Instance().MessageBox(StopQuestion(), CUiService::BUTTONS_YES_NO,
                                          CUiService::ICON_QUESTION) == CUiService::ANSWER_YES)
        m_host.SetStopRequested(1);
}

void CDlgRunTask::OnResultSelected(const QModelIndex& current)
{
    const CReportGroupModel* groups = m_resultsGrid->GroupModel();
    // The view shows the grouped model, so its index must be translated to a row of the result
    // model; -1 stands for no row.
    const int row = current.isValid() ? groups->SourceRow(current) : -1;
    if (row < 0 || row >= m_resultsGrid->ResultModel()->rowCount())
    {
        // A group row is no mail: the view waits for the next duplicate.
        if (!current.isValid())
            m_compareView->hide();
        return;
    }
    m_compareView->ShowRow(m_resultsGrid->ResultModel()->Row(row), m_host.Task());
    // The halves are set only when the view appears, so a split the user has moved survives the
    // next selection.
    if (m_compareView->isHidden())
    {
        // Half for each; the user may move the split from here.
        m_compareView->show();
        // The second part takes the rest, so an odd width loses nothing: 801 gives 400 and 401.
        const int width = m_resultsSplitter->width();
        m_resultsSplitter->setSizes({width / 2, width - width / 2});
    }
}

// Collects the grid as the user sees it: columns in their dragged order and rows in their sorted
// order, both as numbers of the source model.
ST_REPORT_TABLE CDlgRunTask::ProgressReportTable() const
{
    const QHeaderView* header = m_progressGrid->header();
    QList<int> order;
    QList<int> hidden;
    for (int visual = 0; visual < header->count(); ++visual)
    {
        const int logical = header->logicalIndex(visual);
        // Hidden columns are in the order too and are listed a second time in hidden. With the
        // third column dragged to the front, order begins 2, 0, 1.
        order.append(logical);
        if (header->isSectionHidden(logical))
            hidden.append(logical);
    }
    QList<int> rows;
    for (int row = 0; row < m_progressSort->rowCount(); ++row)
        rows.append(m_progressSort->mapToSource(m_progressSort->index(row, 0)).row());
    return m_progress->ReportTable(order, hidden, rows);
}

void CDlgRunTask::SaveProgressReport()
{
    // Passes a function, so the table is built when SaveGridReport calls for it. m_running can be
    // true here: the buttons are disabled during a run, but the context menu action is not.
    CGridReport::SaveGridReport([this] { return ProgressReportTable(); }, m_running);
}

void CDlgRunTask::SaveResultsReport()
{
    CGridReport::SaveGridReport([this] { return m_resultsGrid->ReportTable(); }, m_running);
}

// Places everything by fixed distances from the edges and the middle. With a height of 480, h is
// 240: the progress grid takes 40 to 230, the results 265 to 390, the status box begins at 390 and
// the bar at 410, and the buttons stand at 440.
void CDlgRunTask::LayoutControls(int cx, int cy)
{
    const int h = cy / 2;
    const auto place = [](QWidget* widget, int x, int y, int w, int ht)
    {
        // Sizes below zero become 0, as the subtractions can go negative in a very small window.
        if (widget)
            widget->setGeometry(x, y, qMax(0, w), qMax(0, ht));
    };
    if (m_banner)
        m_banner->move(cx - m_banner->width() - 5, 5);
    place(m_saveProgress, 7, 10, 110, 25);
    place(m_progressGrid, 7, 40, cx - 14, h - 50);
    place(m_saveResults, 7, h - 5, 110, 25);
    place(m_resultsSplitter, 7, h + 25, cx - 14, cy - 115 - h);
    place(m_statusBox, 7, cy - 90, cx - 14, 20);
    place(m_progressBar, 7, cy - 70, cx - 14, 20);
    // The stop button is centred, with gaps of 12 to its neighbours: at a width of 640 undo ends
    // at 258, stop covers 270 to 370, and the checkbox begins at 382.
    place(m_stop, cx / 2 - 50, cy - 40, 100, 30);
    place(m_previewOnly, cx / 2 + 62, cy - 40, 160, 30);
    place(m_undoRun, cx / 2 - 212, cy - 40, 150, 30);
}

void CDlgRunTask::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    LayoutControls(width(), height());
}

// The title bar's close button is ignored during a run; to leave, the user has to stop the run
// first.
void CDlgRunTask::closeEvent(QCloseEvent* event)
{
    if (m_running)
    {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// QDialog would take Escape as a rejection, so the key is used up here while a run is on.
void CDlgRunTask::keyPressEvent(QKeyEvent* event)
{
    if (m_running && event->key() == Qt::Key_Escape)
    {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Both accept and reject of QDialog end here, which also covers calls that pass neither closeEvent
// nor keyPressEvent.
void CDlgRunTask::done(int result)
{
    // No route ends the window while its task runs.
    if (m_running)
        return;
    QDialog::done(result);
}
