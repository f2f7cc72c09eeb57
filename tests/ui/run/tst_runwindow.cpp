// The run window over a real Maildir store: both grids filled by a run on the worker thread, the
// Stop question, close and Escape refused while running, "Preview only", reports saved, grouping
// by a dragged column, the filter row and sorting.

#include "../main/ScriptedUiService.h"
#include "RunFixture.h"

#include "app/CQuorvelPstToolsApp.h"
#include "run/CProgressGridModel.h"
#include "run/CResultGridModel.h"
#include "ui/controls/CResources.h"
#include "ui/main/CAppStyle.h"
#include "ui/main/CDlgHistory.h"
#include "ui/run/CDlgRunTask.h"
#include "ui/run/CFilterHeader.h"
#include "ui/run/CGridReport.h"
#include "ui/run/CGroupByArea.h"
#include "ui/run/CReportGridCtrl.h"
#include "ui/run/CReportGroupModel.h"
#include "ui/run/CReportTreeView.h"
#include "ui/run/CUndoRun.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QDrag>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace
{
constexpr int kRunTimeoutMs = 60000;

QStringList Subjects(const CReportGroupModel* model, const QModelIndex& parent = QModelIndex())
{
    QStringList subjects;
    for (int row = 0; row < model->rowCount(parent); ++row)
    {
        const QModelIndex index = model->index(row, 0, parent);
        if (model->IsGroup(index))
            subjects += Subjects(model, index);
        else
            subjects.append(model->SourceModel()->Row(model->SourceRow(index)).Subject);
    }
    return subjects;
}

QString ReadReport(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (!bytes.startsWith("\xFF\xFE"))
        return QStringLiteral("(no byte-order mark)");
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2),
                              (bytes.size() - 2) / 2);
}

// Keeps the worker of a run waiting until the test lets it go; lets it go in any case at the end.
class CGate
{
public:
    ~CGate() { Open(); }
    void Wait() { m_semaphore.acquire(); }
    void Open() { m_semaphore.release(1000); }

private:
    QSemaphore m_semaphore;
};

// Catches the children a watched object gains (while they are made, so not yet of their own type).
class CChildCatcher : public QObject
{
public:
    explicit CChildCatcher(QObject* watched) { watched->installEventFilter(this); }
    QList<QPointer<QObject>> caught;

    // The first caught child that is (still) a T.
    template <typename T> T* First() const
    {
        for (const QPointer<QObject>& child : caught)
        {
            if (auto* found = qobject_cast<T*>(child.data()))
                return found;
        }
        return nullptr;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded)
            caught.append(static_cast<QChildEvent*>(event)->child());
        return false;
    }
};

void DropColumn(QWidget* area, int column)
{
    QMimeData mime;
    mime.setData(CFilterHeader::ColumnMimeType(), QByteArray::number(column));
    const QPoint pos = area->rect().center();
    QDragEnterEvent enter(pos, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(pos), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &drop);
    QVERIFY(drop.isAccepted());
}
} // namespace

class TestRunWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void runFillsBothGridsAndFinishes();
    void previewOnlyChangesNothing();
    void undoThisRunAndHistory();
    void stopQuestion_data();
    void stopQuestion();
    void reportSavedTwiceIntoOneFolder();
    void reportRefusedWhileRunning();
    void groupingByDraggedColumnHidesIt();
    void keptCopyColumnFromTheHeaderMenu();
    void headerDragCarriesTheColumn();
    void filterRowAndSorting();
    void layoutFollowsTheWindowSize();

private:
    // A run window over the fixture's task, shown, its run ended.
    std::unique_ptr<CDlgRunTask> RunToEnd(bool previewOnly = false);

    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<CRunFixture> m_fixture;
    std::unique_ptr<CScriptedUiService> m_ui;
};

void TestRunWindow::initTestCase()
{
    CAppStyle::Apply(*qApp);
}

void TestRunWindow::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    m_fixture = std::make_unique<CRunFixture>(m_tmp->path());
    m_ui = std::make_unique<CScriptedUiService>();
    CQuorvelPstToolsApp::Instance().TaskInfo = CRunFixture::Task();
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_tmp->filePath(QStringLiteral("state"))));
}

void TestRunWindow::cleanup()
{
    m_ui.reset();
    m_fixture.reset();
    m_tmp.reset();
}

std::unique_ptr<CDlgRunTask> TestRunWindow::RunToEnd(bool previewOnly)
{
    auto window = std::make_unique<CDlgRunTask>(CQuorvelPstToolsApp::Instance());
    window->SetTaskName(QStringLiteral("CLEAN UP"));
    window->SetPreviewOnly(previewOnly);
    window->show();
    [&] { QTRY_VERIFY_WITH_TIMEOUT(window->HasFinished(), kRunTimeoutMs); }();
    return window;
}

void TestRunWindow::runFillsBothGridsAndFinishes()
{
    auto window = std::make_unique<CDlgRunTask>(CQuorvelPstToolsApp::Instance());
    window->SetTaskName(QStringLiteral("CLEAN UP"));
    QAbstractItemModelTester tester(window->ResultsGrid()->GroupModel(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    window->show();
    QCOMPARE(window->windowTitle(), QStringLiteral("Task : CLEAN UP"));
    QVERIFY(window->IsRunning());
    QTRY_VERIFY_WITH_TIMEOUT(window->HasFinished(), kRunTimeoutMs);

    QCOMPARE(m_ui->messages, QStringList{CDlgRunTask::CompletionMessage()});
    auto* stop = window->findChild<QPushButton*>(QStringLiteral("stopButton"));
    QCOMPARE(stop->text(), QStringLiteral("Finish"));
    QVERIFY(window->findChild<QPushButton*>(QStringLiteral("saveResultsReportButton"))->isEnabled());
    QVERIFY(window->findChild<QPushButton*>(QStringLiteral("saveProgressReportButton"))->isEnabled());
    QVERIFY(window->findChild<QProgressBar*>(QStringLiteral("progressBar"))->isHidden());

    // One progress row per folder and the comparison row, each done, with its count.
    const CProgressGridModel* progress = window->ProgressModel();
    QCOMPARE(progress->rowCount(), 3);
    QCOMPARE(progress->Row(0).FolderText, QStringLiteral("Mailbox\\Inbox\\"));
    QCOMPARE(progress->Row(1).FolderText, QStringLiteral("Mailbox\\Work\\"));
    QCOMPARE(progress->Row(2).FolderText, QStringLiteral("Comparing two folders"));
    for (int row = 0; row < 3; ++row)
        QCOMPARE(progress->Row(row).Status, QStringLiteral("Done"));
    QCOMPARE(progress->Row(0).Count, 3);
    QCOMPARE(progress->Row(1).Count, 1);
    // The window shows the models' colours: a done folder in bright green with its count in green, the
    // folder name in the grid's own colour, every duplicate row in red.
    const QAbstractItemModel* progressView =
        window->findChild<QTreeView*>(QStringLiteral("progressGrid"))->model();
    const auto colourAt = [](const QModelIndex& index)
    {
        const QVariant brush = index.data(Qt::ForegroundRole);
        return brush.isValid() ? qvariant_cast<QBrush>(brush).color() : QColor();
    };
    QCOMPARE(colourAt(progressView->index(0, CProgressGridModel::COL_FOLDER_NAME)), QColor());
    QCOMPARE(colourAt(progressView->index(0, CProgressGridModel::COL_STATUS)), QColor(0x00, 0xFF, 0x00));
    QCOMPARE(colourAt(progressView->index(0, CProgressGridModel::COL_DUPLICATES)), QColor(0x00, 0x80, 0x00));

    // The results come grouped by folder: the three Inbox duplicates, then the Work one.
    const CReportGroupModel* groups = window->ResultsGrid()->GroupModel();
    QCOMPARE(window->ResultsGrid()->GroupColumns(), QList<int>{CResultGridModel::COL_STORE_NAME});
    QVERIFY(window->ResultsGrid()->Header()->isSectionHidden(CResultGridModel::COL_STORE_NAME));
    QCOMPARE(groups->rowCount(), 2);
    const QModelIndex inbox = groups->index(0, 0);
    const QModelIndex work = groups->index(1, 0);
    QVERIFY(groups->GroupCaption(inbox).contains(QStringLiteral("Inbox")));
    QVERIFY(groups->GroupCaption(work).contains(QStringLiteral("Work")));
    QCOMPARE(groups->rowCount(inbox), 3);
    QCOMPARE(groups->rowCount(work), 1);
    QCOMPARE(inbox.data(CReportGroupModel::GroupCountRole).toInt(), 3);
    QCOMPARE(Subjects(groups, work), QStringList{QStringLiteral("Budget")});
    QCOMPARE(colourAt(groups->index(0, CResultGridModel::COL_SUBJECT, work)), QColor(0xFF, 0x00, 0x00));
    QVERIFY(window->ResultsGrid()->View()->isExpanded(inbox));
    SaveScreenshot(window.get(), QStringLiteral("run-window"));

    // The action ran: of each set of equal mails only the first delivered is left.
    QCOMPARE(m_fixture->MessageCount(), 9 - 4);

    // Finish closes the window.
    QTest::mouseClick(stop, Qt::LeftButton);
    QVERIFY(!window->isVisible());
}

void TestRunWindow::previewOnlyChangesNothing()
{
    const QMap<QString, QByteArray> before = m_fixture->Snapshot();
    std::unique_ptr<CDlgRunTask> window = RunToEnd(true);
    QCOMPARE(m_ui->messages, QStringList{CDlgRunTask::PreviewCompletionMessage()});
    QCOMPARE(window->ResultsGrid()->GroupModel()->ShownRowCount(), 4);
    QCOMPARE(m_fixture->Snapshot(), before);

    // Changed after the preview, the switch offers the real run; set back, the window just finishes.
    auto* stop = window->findChild<QPushButton*>(QStringLiteral("stopButton"));
    auto* preview = window->findChild<QCheckBox*>(QStringLiteral("previewOnlySwitch"));
    QVERIFY(preview->isEnabled());
    QCOMPARE(stop->text(), QStringLiteral("Finish"));
    preview->setChecked(false);
    QCOMPARE(stop->text(), QStringLiteral("Run"));
    preview->setChecked(true);
    QCOMPARE(stop->text(), QStringLiteral("Finish"));
    preview->setChecked(false);

    QTest::mouseClick(stop, Qt::LeftButton);
    QVERIFY(window->IsRunning());
    QVERIFY(!preview->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(m_ui->messages.size(), 2, kRunTimeoutMs);
    QTRY_COMPARE(stop->text(), QStringLiteral("Finish"));
    QCOMPARE(m_ui->messages.last(), CDlgRunTask::CompletionMessage());
    // The second run starts from empty grids.
    QCOMPARE(window->ProgressModel()->rowCount(), 3);
    QCOMPARE(window->ResultsGrid()->GroupModel()->ShownRowCount(), 4);
    QCOMPARE(m_fixture->MessageCount(), 9 - 4);
}

void TestRunWindow::undoThisRunAndHistory()
{
    const QMap<QString, QByteArray> before = m_fixture->Snapshot();
    const auto contents = [](const QMap<QString, QByteArray>& files)
    {
        QList<QByteArray> all = files.values();
        std::sort(all.begin(), all.end());
        return all;
    };
    // A preview changes nothing, so there is nothing to undo.
    std::unique_ptr<CDlgRunTask> preview = RunToEnd(true);
    QVERIFY(preview->findChild<QPushButton*>(QStringLiteral("undoThisRunButton"))->isHidden());
    preview.reset();

    std::unique_ptr<CDlgRunTask> window = RunToEnd();
    QCOMPARE(m_fixture->MessageCount(), 9 - 4);
    auto* undo = window->findChild<QPushButton*>(QStringLiteral("undoThisRunButton"));
    QVERIFY(undo->isVisible());
    QVERIFY(undo->isEnabled());

    // Asked first: No changes nothing.
    m_ui->messages.clear();
    QTest::mouseClick(undo, Qt::LeftButton);
    QCOMPARE(m_ui->messages, QStringList{CUndoRun::Question(QStringLiteral("of task \"CLEAN UP\""))});
    QCOMPARE(m_fixture->MessageCount(), 9 - 4);

    // Yes takes the run back: every deleted mail is there again, byte for byte.
    m_ui->answers = {CUiService::ANSWER_YES};
    QTest::mouseClick(undo, Qt::LeftButton);
    QCOMPARE(m_ui->messages.last(), QStringLiteral("8 changes were undone."));
    QCOMPARE(m_fixture->MessageCount(), 9);
    QCOMPARE(contents(m_fixture->Snapshot()), contents(before));
    QVERIFY(!undo->isEnabled());

    // The History window lists the run (a preview has no journal) and the undo itself; an undone run
    // cannot be undone again.
    CDlgHistory history;
    history.show();
    auto* list = history.findChild<QTreeWidget*>(QStringLiteral("historyList"));
    auto* undoInHistory = history.findChild<QPushButton*>(QStringLiteral("undoRunButton"));
    QCOMPARE(list->topLevelItemCount(), 2);
    QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("Clean up"));
    QCOMPARE(list->topLevelItem(0)->text(2), QStringLiteral("8"));
    QCOMPARE(list->topLevelItem(0)->text(3), QStringLiteral("Yes"));
    QCOMPARE(list->topLevelItem(1)->text(1), QStringLiteral("Undo of Clean up"));
    list->setCurrentItem(list->topLevelItem(0));
    QVERIFY(!undoInHistory->isEnabled());

    // Undoing the undo from the History window deletes the mails again.
    list->setCurrentItem(list->topLevelItem(1));
    QVERIFY(undoInHistory->isEnabled());
    m_ui->answers = {CUiService::ANSWER_YES};
    QTest::mouseClick(undoInHistory, Qt::LeftButton);
    QCOMPARE(m_ui->messages.last(), QStringLiteral("8 changes were undone."));
    QCOMPARE(m_fixture->MessageCount(), 9 - 4);
    QCOMPARE(list->topLevelItemCount(), 3);
    QCOMPARE(list->topLevelItem(1)->text(3), QStringLiteral("Yes"));
}

void TestRunWindow::stopQuestion_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("No lets the task run on") << false;
    QTest::newRow("Yes ends it") << true;
}

void TestRunWindow::stopQuestion()
{
    QFETCH(bool, yes);
    const QMap<QString, QByteArray> before = m_fixture->Snapshot();
    auto window = std::make_unique<CDlgRunTask>(CQuorvelPstToolsApp::Instance());
    CGate gate;
    window->SetRunFunction(
        [&gate](IRunReporter& reporter, bool dryRun)
        {
            gate.Wait();
            return CQuorvelPstToolsApp::Instance().RunTask(reporter, dryRun);
        });
    window->show();
    QVERIFY(window->IsRunning());

    // While the task runs, neither Escape nor a close request ends the window, and neither asks.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QVERIFY(window->isVisible());
    QVERIFY(!window->close());
    QVERIFY(window->isVisible());
    window->reject();
    QVERIFY(window->isVisible());
    QVERIFY(m_ui->messages.isEmpty());

    m_ui->answerFor.insert(CDlgRunTask::StopQuestion(), yes ? CUiService::ANSWER_YES : CUiService::ANSWER_NO);
    auto* stop = window->findChild<QPushButton*>(QStringLiteral("stopButton"));
    QTest::mouseClick(stop, Qt::LeftButton);
    QCOMPARE(m_ui->messages, QStringList{CDlgRunTask::StopQuestion()});
    QCOMPARE(m_ui->buttons.first(), CUiService::BUTTONS_YES_NO);
    QCOMPARE(CQuorvelPstToolsApp::Instance().IsStopRequested(), yes);
    QCOMPARE(stop->text(), QStringLiteral("Stop"));
    gate.Open();

    QTRY_VERIFY_WITH_TIMEOUT(window->HasFinished(), kRunTimeoutMs);
    // A stopped run never claims the action was performed.
    if (yes)
        QVERIFY(m_ui->messages.last().startsWith(QStringLiteral("The run was stopped before its end.")));
    else
        QCOMPARE(m_ui->messages.last(), CDlgRunTask::CompletionMessage());
    QCOMPARE(stop->text(), QStringLiteral("Finish"));
    if (yes)
    {
        // Stopped before the first folder: no folder searched, no mail touched.
        QCOMPARE(window->ResultsGrid()->GroupModel()->ShownRowCount(), 0);
        QCOMPARE(m_fixture->Snapshot(), before);
    }
    else
    {
        QCOMPARE(window->ResultsGrid()->GroupModel()->ShownRowCount(), 4);
        QCOMPARE(m_fixture->MessageCount(), 9 - 4);
    }

    // Once the task has run, Escape closes the window.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QVERIFY(!window->isVisible());
}

void TestRunWindow::reportSavedTwiceIntoOneFolder()
{
    std::unique_ptr<CDlgRunTask> window = RunToEnd(true);
    QTemporaryDir reports;
    m_ui->folders = {reports.path(), reports.path(), reports.path()};
    auto* saveResults = window->findChild<QPushButton*>(QStringLiteral("saveResultsReportButton"));
    QTest::mouseClick(saveResults, Qt::LeftButton);
    QTest::mouseClick(saveResults, Qt::LeftButton);
    window->findChild<QAction*>(QStringLiteral("saveProgressReportAction"))->trigger();

    const QString first = reports.filePath(QStringLiteral("HtmlReport.html"));
    const QString second = reports.filePath(QStringLiteral("HtmlReport(0).html"));
    const QString third = reports.filePath(QStringLiteral("HtmlReport(1).html"));
    QCOMPARE(m_ui->opened, (QStringList{first, second, third}));
    QCOMPARE(m_ui->folderTitles, QStringList(3, QStringLiteral("Select location to save Report file")));
    QVERIFY(m_ui->messages.size() == 1); // the completion message only

    const QString results = ReadReport(first);
    QCOMPARE(ReadReport(second), results);
    QVERIFY(results.startsWith(
        QStringLiteral("<TABLE BORDER=1>\r\n <TR>\r\n  <TH>Store Name</TH>\r\n  <TH>Icon</TH>\r\n")));
    QCOMPARE(results.count(QStringLiteral(" <TR>\r\n")), 1 + 4);
    QVERIFY(results.contains(QStringLiteral("  <TD>Lunch &lt;Friday&gt; &amp; more</TD>\r\n")));
    QVERIFY(results.contains(QStringLiteral("  <TD>&nbsp;</TD>\r\n")));

    const QString progress = ReadReport(third);
    QVERIFY(progress.contains(QStringLiteral("  <TH>Folder Name</TH>\r\n  <TH>Task Progress Status</TH>\r\n  "
                                             "<TH>Duplicate Item(s) Found</TH>\r\n")));
    QVERIFY(progress.contains(QStringLiteral("  <TD>Comparing two folders</TD>\r\n")));

    // Cancelling the folder picker writes nothing and says nothing.
    QTest::mouseClick(saveResults, Qt::LeftButton);
    QCOMPARE(QDir(reports.path()).entryList(QDir::Files).size(), 3);
    QCOMPARE(m_ui->messages.size(), 1);
}

void TestRunWindow::reportRefusedWhileRunning()
{
    auto window = std::make_unique<CDlgRunTask>(CQuorvelPstToolsApp::Instance());
    CGate gate;
    // A run that has reported part of its work and waits.
    window->SetRunFunction(
        [&gate](IRunReporter& reporter, bool)
        {
            const int row = reporter.AddProgressRow(QStringLiteral("Mailbox\\Inbox\\"));
            reporter.SetProgressStatus(row, QStringLiteral("Processing Step 3 of 3 (2 of 5)"),
                                       RUN_COLOUR_BLUE);
            reporter.SetProgressCount(row, 1, RUN_COLOUR_GREEN);
            ST_RESULT_ROW result;
            result.Location = QStringLiteral("\\\\Mailbox\\Inbox");
            result.Sender = QStringLiteral("Ann Example");
            result.Recipients = QStringLiteral("Bob");
            result.Subject = QStringLiteral("Quarterly report");
            result.Created = COleDateTime::FromDateTime(QDateTime(QDate(2024, 3, 4), QTime(12, 2)));
            result.Received = COleDateTime::FromDateTime(QDateTime(QDate(2024, 3, 4), QTime(10, 20)));
            result.Size = 204;
            reporter.AddResultRow(result);
            reporter.SetProgressPercent(40);
            gate.Wait();
            return ST_RUN_OUTCOME();
        });
    window->show();
    QTRY_COMPARE(window->ResultsGrid()->GroupModel()->ShownRowCount(), 1);
    auto* bar = window->findChild<QProgressBar*>(QStringLiteral("progressBar"));
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->value(), 40);
    QCOMPARE(window->ProgressModel()->Row(0).Count, 1);
    SaveScreenshot(window.get(), QStringLiteral("run-window-running"));

    QVERIFY(!window->findChild<QPushButton*>(QStringLiteral("saveResultsReportButton"))->isEnabled());
    QVERIFY(!window->findChild<QPushButton*>(QStringLiteral("saveProgressReportButton"))->isEnabled());
    QVERIFY(!window->findChild<QCheckBox*>(QStringLiteral("previewOnlySwitch"))->isEnabled());
    QTemporaryDir reports;
    m_ui->folders = {reports.path()};
    // The grids' own commands still reach the report, which refuses while the task runs.
    window->findChild<QAction*>(QStringLiteral("saveResultsReportAction"))->trigger();
    QCOMPARE(m_ui->messages, QStringList{CGridReport::BusyMessage()});
    QVERIFY(m_ui->folderTitles.isEmpty());
    gate.Open();
    QTRY_VERIFY_WITH_TIMEOUT(window->HasFinished(), kRunTimeoutMs);
    QVERIFY(QDir(reports.path()).isEmpty());
}

void TestRunWindow::groupingByDraggedColumnHidesIt()
{
    std::unique_ptr<CDlgRunTask> window = RunToEnd(true);
    CReportGridCtrl* grid = window->ResultsGrid();
    const CReportGroupModel* groups = grid->GroupModel();
    QAbstractItemModelTester tester(grid->GroupModel(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);

    DropColumn(grid->GroupArea(), CResultGridModel::COL_SUBJECT);
    QCOMPARE(grid->GroupColumns(),
             (QList<int>{CResultGridModel::COL_STORE_NAME, CResultGridModel::COL_SUBJECT}));
    QVERIFY(grid->Header()->isSectionHidden(CResultGridModel::COL_SUBJECT));
    QCOMPARE(grid->GroupArea()->findChildren<QFrame*>(QStringLiteral("groupChip")).size(), 2);

    // Folders, then subjects within them.
    const QModelIndex inbox = groups->index(0, 0);
    QCOMPARE(groups->rowCount(inbox), 2);
    QCOMPARE(groups->GroupCaption(groups->index(0, 0, inbox)),
             QStringLiteral("Subject: Lunch <Friday> & more"));
    QCOMPARE(groups->GroupCaption(groups->index(1, 0, inbox)), QStringLiteral("Subject: Quarterly report"));
    QCOMPARE(groups->rowCount(groups->index(1, 0, inbox)), 2);
    QVERIFY(grid->View()->isExpanded(groups->index(1, 0, inbox)));
    SaveScreenshot(window.get(), QStringLiteral("run-window-grouped"));

    // The report lacks the hidden column but keeps the location.
    QTemporaryDir reports;
    m_ui->folders = {reports.path()};
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("saveResultsReportButton")),
                      Qt::LeftButton);
    const QString report = ReadReport(reports.filePath(QStringLiteral("HtmlReport.html")));
    QVERIFY(!report.contains(QStringLiteral("<TH>Subject</TH>")));
    QVERIFY(report.contains(QStringLiteral("  <TH>Store Name</TH>\r\n")));
    QVERIFY(report.contains(QStringLiteral("  <TH>From</TH>\r\n")));

    // Grouping by a date puts the mails of one calendar day into one group named after the day.
    DropColumn(grid->GroupArea(), CResultGridModel::COL_RECEIVED);
    const QModelIndex lunch = groups->index(0, 0, groups->index(0, 0));
    QCOMPARE(groups->rowCount(lunch), 1);
    QVERIFY(groups->GroupCaption(groups->index(0, 0, lunch)).startsWith(QStringLiteral("Received: ")));

    // Ending the groupings shows the columns again; the location column gets a usable width.
    for (const int column :
         {CResultGridModel::COL_SUBJECT, CResultGridModel::COL_RECEIVED, CResultGridModel::COL_STORE_NAME})
        grid->UngroupColumn(column);
    QVERIFY(grid->GroupColumns().isEmpty());
    QVERIFY(!grid->Header()->isSectionHidden(CResultGridModel::COL_SUBJECT));
    QVERIFY(!grid->Header()->isSectionHidden(CResultGridModel::COL_STORE_NAME));
    QVERIFY(grid->Header()->sectionSize(CResultGridModel::COL_STORE_NAME) > 0);
    QCOMPARE(groups->rowCount(), 4);

    // The group-by area's own button ends a grouping too.
    DropColumn(grid->GroupArea(), CResultGridModel::COL_FROM);
    QCOMPARE(groups->rowCount(), 1);
    auto* ungroup = grid->GroupArea()->findChild<QToolButton*>(QStringLiteral("ungroupButton"));
    QVERIFY(ungroup);
    QTest::mouseClick(ungroup, Qt::LeftButton);
    QVERIFY(grid->GroupColumns().isEmpty());
}

// The column of the copy each duplicate duplicates is hidden, and left out of the report, until the
// header's menu shows it; the menu hides any column again.
void TestRunWindow::keptCopyColumnFromTheHeaderMenu()
{
    std::unique_ptr<CDlgRunTask> window = RunToEnd(true);
    CReportGridCtrl* grid = window->ResultsGrid();
    QVERIFY(grid->Header()->isSectionHidden(CResultGridModel::COL_DUPLICATE_OF));
    QTemporaryDir reports;
    m_ui->folders = {reports.path()};
    auto* save = window->findChild<QPushButton*>(QStringLiteral("saveResultsReportButton"));
    QTest::mouseClick(save, Qt::LeftButton);
    QVERIFY(!ReadReport(reports.filePath(QStringLiteral("HtmlReport.html")))
                 .contains(QStringLiteral("Duplicate of")));

    std::unique_ptr<QMenu> menu(grid->ColumnMenu());
    QAction* keptCopy = nullptr;
    for (QAction* action : menu->actions())
    {
        if (action->text() == QStringLiteral("Duplicate of"))
            keptCopy = action;
    }
    QVERIFY(keptCopy && !keptCopy->isChecked());
    keptCopy->trigger();
    QVERIFY(!grid->Header()->isSectionHidden(CResultGridModel::COL_DUPLICATE_OF));
    QVERIFY(grid->Header()->sectionSize(CResultGridModel::COL_DUPLICATE_OF) > 0);
    // Every duplicate of the inbox duplicates another mail of the inbox.
    const CResultGridModel* results = grid->ResultModel();
    int inInbox = 0;
    for (int row = 0; row < results->rowCount(); ++row)
    {
        const ST_RESULT_ROW& values = results->Row(row);
        if (values.Item.Folder != QStringLiteral("Mailbox\\Inbox\\"))
            continue;
        ++inInbox;
        QCOMPARE(values.KeptCopy.Folder, QStringLiteral("Mailbox\\Inbox\\"));
        QVERIFY(values.KeptCopy.EntryId != values.Item.EntryId);
        QVERIFY(values.KeptCopy.Received.IsValid());
        QVERIFY(results->CellText(row, CResultGridModel::COL_DUPLICATE_OF)
                    .startsWith(QStringLiteral("Mailbox\\Inbox\\ 20")));
    }
    QVERIFY(inInbox > 0);
    m_ui->folders = {reports.path()};
    QTest::mouseClick(save, Qt::LeftButton);
    QVERIFY(ReadReport(reports.filePath(QStringLiteral("HtmlReport(0).html")))
                .contains(QStringLiteral("  <TH>Duplicate of</TH>\r\n")));

    // The menu hides a column too.
    std::unique_ptr<QMenu> again(grid->ColumnMenu());
    for (QAction* action : again->actions())
    {
        if (action->text() == QStringLiteral("From"))
        {
            QVERIFY(action->isChecked());
            action->trigger();
        }
    }
    QVERIFY(grid->Header()->isSectionHidden(CResultGridModel::COL_FROM));
}

void TestRunWindow::headerDragCarriesTheColumn()
{
    std::unique_ptr<CDlgRunTask> window = RunToEnd(true);
    CReportGridCtrl* grid = window->ResultsGrid();
    CFilterHeader* header = grid->Header();
    const int x = header->sectionViewportPosition(CResultGridModel::COL_FROM) +
                  header->sectionSize(CResultGridModel::COL_FROM) / 2;
    const QPoint start(x, 5);
    // The drag object the header makes is caught as it is made; Qt deletes it only later. Where the
    // platform runs the drag in a loop of its own, the drag is called off from inside it.
    CChildCatcher catcher(header);
    QTimer cancel;
    connect(&cancel, &QTimer::timeout, header,
            [&catcher]
            {
                if (catcher.First<QDrag>())
                    QDrag::cancel();
            });
    cancel.start(20);
    QTest::mousePress(header->viewport(), Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(header->viewport(), start + QPoint(0, 30));
    QDrag* drag = catcher.First<QDrag>();
    QVERIFY(drag);
    QCOMPARE(drag->mimeData()->data(CFilterHeader::ColumnMimeType()),
             QByteArray::number(CResultGridModel::COL_FROM));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, Qt::NoModifier, start + QPoint(0, 30));
    // A drag is no click: the grid is not sorted by it, and nothing was dropped.
    QCOMPARE(grid->GroupModel()->SortColumn(), -1);
    QCOMPARE(grid->GroupColumns(), QList<int>{CResultGridModel::COL_STORE_NAME});

    // Near the edge of a section a press is for resizing the column, never a drag.
    const int edge = header->sectionViewportPosition(CResultGridModel::COL_FROM) +
                     header->sectionSize(CResultGridModel::COL_FROM) - 1;
    QTRY_VERIFY(!catcher.First<QDrag>());
    catcher.caught.clear();
    QTest::mousePress(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(edge, 5));
    QTest::mouseMove(header->viewport(), QPoint(edge + 30, 5));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(edge + 30, 5));
    QVERIFY(!catcher.First<QDrag>());
}

void TestRunWindow::filterRowAndSorting()
{
    std::unique_ptr<CDlgRunTask> window = RunToEnd(true);
    CReportGridCtrl* grid = window->ResultsGrid();
    CReportGroupModel* groups = grid->GroupModel();
    QAbstractItemModelTester tester(groups, QAbstractItemModelTester::FailureReportingMode::QtTest);

    QLineEdit* filter = grid->Header()->FilterEdit(CResultGridModel::COL_SUBJECT);
    QVERIFY(filter);
    QVERIFY(filter->isVisible());
    QCOMPARE(filter->placeholderText(), QStringLiteral("Click to apply filter"));
    QVERIFY(!grid->Header()->FilterEdit(CResultGridModel::COL_ICON));
    QTest::keyClicks(filter, QStringLiteral("quarterly"));
    QTRY_COMPARE(groups->ShownRowCount(), 2);
    QCOMPARE(groups->rowCount(), 1);
    QCOMPARE(grid->ReportTable().Rows.size(), 2);
    filter->clear();
    QTRY_COMPARE(groups->ShownRowCount(), 4);

    // A click on a header sorts the rows within each group; a second click reverses them.
    const QModelIndex inbox = groups->index(0, 0);
    const int x = grid->Header()->sectionViewportPosition(CResultGridModel::COL_SUBJECT) + 10;
    QTest::mouseClick(grid->Header()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, 5));
    QCOMPARE(groups->SortColumn(), int(CResultGridModel::COL_SUBJECT));
    QCOMPARE(Subjects(groups, inbox),
             (QStringList{QStringLiteral("Lunch <Friday> & more"), QStringLiteral("Quarterly report"),
                          QStringLiteral("Quarterly report")}));
    QTest::mouseClick(grid->Header()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, 5));
    QCOMPARE(Subjects(groups, inbox),
             (QStringList{QStringLiteral("Quarterly report"), QStringLiteral("Quarterly report"),
                          QStringLiteral("Lunch <Friday> & more")}));
    // The report follows the order shown.
    QCOMPARE(grid->ReportTable().Rows.first().contains(QStringLiteral("Quarterly report")), true);
}

void TestRunWindow::layoutFollowsTheWindowSize()
{
    std::unique_ptr<CDlgRunTask> window = RunToEnd(true);
    window->LayoutControls(1000, 700);
    auto* stop = window->findChild<QPushButton*>(QStringLiteral("stopButton"));
    QCOMPARE(stop->geometry(), QRect(450, 660, 100, 30));
    QCOMPARE(window->ProgressGrid()->geometry(), QRect(7, 40, 986, 300));
    // The results grid fills its place while no duplicate is selected (the compare view beside it
    // is hidden until then).
    CReportGridCtrl* grid = window->ResultsGrid();
    QCOMPARE(QRect(grid->mapTo(window.get(), QPoint(0, 0)), grid->size()),
             QRect(7, 375, 986, 700 - 115 - 350));
    QCOMPARE(window->findChild<QPushButton*>(QStringLiteral("saveResultsReportButton"))->geometry().top(),
             345);
    auto* banner = window->findChild<QLabel*>(QStringLiteral("banner"));
    QCOMPARE(banner->geometry().right(), 1000 - 5 - 1);
    // Resizing the window lays it out again: Stop stays centred 40 pixels above the bottom.
    window->showNormal();
    window->resize(900, 600);
    QTRY_COMPARE(stop->geometry().left(), window->width() / 2 - 50);
    QCOMPARE(stop->geometry().top(), window->height() - 40);
}

QTEST_MAIN(TestRunWindow)
#include "tst_runwindow.moc"
