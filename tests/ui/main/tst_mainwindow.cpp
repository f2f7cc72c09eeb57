// The main window: first start, the task list and the summary by click and by keys, Add (through the
// wizard), Remove, Import, Export, Run Selected Task over a real Maildir store, help, the web page,
// the about box, Escape and the close question.

#include "../run/RunFixture.h"
#include "ScriptedUiService.h"

#include "app/CQuorvelPstToolsApp.h"
#include "base/CBuildInfo.h"
#include "base/CPreferences.h"
#include "engine/CFingerprintCache.h"
#include "tasks/CTaskFile.h"
#include "tasks/CTaskLibrary.h"
#include "ui/controls/CAboutDlggg.h"
#include "ui/controls/CHelpFile.h"
#include "ui/controls/CXTHyperLink.h"
#include "ui/main/CAppStyle.h"
#include "ui/main/CDlgPreferences.h"
#include "ui/main/CQuorvelPstToolsDlg.h"
#include "ui/run/CDlgRunTask.h"
#include "ui/run/CReportGridCtrl.h"
#include "ui/run/CReportGroupModel.h"
#include "ui/wizard/COstrelPropSheet.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace
{
// Runs the main window over a temporary home folder, works it by clicks, keys and actions, and
// checks its widgets, the recorded messages and the files on disk. init sets QUORVEL_HOME and
// installs the scripted UI service before a window is built; SaveTask then puts task files in the
// library and Open waits until the list shows them. A test that expects a modal window arms
// WhenModal first, because the call that opens the window may not return until it closes. The
// application's TaskInfo outlives the single tests, so those that depend on it reset or fill it
// themselves.
constexpr int kRunTimeoutMs = 60000;

// Calls handle with the modal window of type T once it is open (the window's own loop runs then).
template <typename T> void WhenModal(const std::function<void(T*)>& handle)
{
    // Has no parent: it lives until a fitting window appears and then deletes itself.
    auto* timer = new QTimer;
    timer->setInterval(10);
    // The handler is copied into the connection because WhenModal returns long before the window
    // opens. What the handler captures by reference must still exist then.
    QObject::connect(timer, &QTimer::timeout,
                     [timer, handle]
                     {
                         // While no modal window is open, or one of another type, the cast gives
                         // null and the timer tries again 10 ms later.
                         if (T* window = qobject_cast<T*>(QApplication::activeModalWidget()))
                         {
                             // Stopped before the handler runs, since the handler may let events
                             // through and would then be called a second time. The timer is inside
                             // its own signal here, so it is deleted later and not at once.
                             timer->stop();
                             timer->deleteLater();
                             handle(window);
                         }
                     });
    timer->start();
}

// QPlainTextEdit gives its text back with plain line feeds, so the summary's CR LF pairs are
// reduced before the two are compared.
QString Summary(const CTaskInfo& task)
{
    return CTaskFile::BuildSummaryText(task).replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

// Serves both as the expected text and as the key of the scripted answer, so it has to match the
// window's text exactly, with its mix of line ends and its double space.
QString FirstUseHelp()
{
    return QStringLiteral(
        "Please follow these steps:\r\n\r\nAdd Task:\nGive a name and description to the task.( it will help "
        "you to "
        "identify the task later )\r\n\r\nCriteria :\nFollow the task creation wizard and specify the "
        "mode,duplicate comparison criteria and the action you want to take on duplicate items.\r\n\r\nRun "
        "Selected  Task:\nPerform the specified action on duplicate items.");
}
} // namespace

// The members last for one row. Windows are locals of the tests, so they are destroyed before
// cleanup takes the UI service away.
class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void firstStartOffersHelp_data();
    void firstStartOffersHelp();
    void selectionShowsTheSummary();
    void commandsWithoutSelection_data();
    void commandsWithoutSelection();
    void removeTask_data();
    void removeTask();
    void importTask_data();
    void importTask();
    void exportTask();
    void addTaskSavesWhatTheWizardMade();
    void newTaskThatCannotBeSaved();
    void runSelectedTaskOverMaildir();
    void helpHomepageAndAbout();
    void escapeIgnoredAndCloseAsks();
    void preferencesSavedAndCacheEmptied();

private:
    // Saves a task into the library the window uses.
    QString SaveTask(const QString& name, const QString& description);
    // A main window, shown, its list filled.
    std::unique_ptr<CQuorvelPstToolsDlg> Open(int expectedRows);
    // Must name the folder the window derives from QUORVEL_HOME, or the saved tasks would not show
    // in its list.
    QString Library() const { return m_home->path() + QStringLiteral("/TaskInfo/"); }
    template <typename T> T* Find(QObject* parent, const char* name) const
    {
        // A QVERIFY cannot leave a function that returns a value, so a missing widget ends the
        // whole program through qFatal, with the name it looked for.
        T* found = parent->findChild<T*>(QString::fromLatin1(name));
        if (!found)
            qFatal("no %s", name);
        return found;
    }

    std::unique_ptr<QTemporaryDir> m_home;
    // Registers itself as the UI service when built and sets the instance to null when destroyed.
    std::unique_ptr<CScriptedUiService> m_ui;
};

void TestMainWindow::initTestCase()
{
    CAppStyle::Apply(*qApp);
}

void TestMainWindow::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    // A failure here keeps QtTest from running the test function, which would otherwise work with
    // an unusable home folder.
    QVERIFY(m_home->isValid());
    // Set before a window exists, because the window makes its library folder while it is being
    // built.
    qputenv("QUORVEL_HOME", QFile::encodeName(m_home->path()));
    // cleanup has already released the previous service; otherwise its destructor would run after
    // the new one had registered and clear the instance.
    m_ui = std::make_unique<CScriptedUiService>();
}

void TestMainWindow::cleanup()
{
    m_ui.reset();
    m_home.reset();
}

QString TestMainWindow::SaveTask(const QString& name, const QString& description)
{
    // The window normally makes this folder, but tasks are saved before there is a window.
    QDir().mkpath(Library());
    CTaskInfo task = CRunFixture::Task(name);
    // The fixture's task supplies the criteria; only its name and description are set for the
    // test.
    task.SetNameAndDescription(name, description);
    const QString path = CTaskLibrary::SaveTask(task, Library());
    if (path.isEmpty())
        qFatal("cannot save a task");
    return path;
}

// Returns the window once its list has the expected number of rows. The list is filled after the
// window is shown, so a test that used the list earlier could find it empty. Pass a count above
// zero: an unfilled list already has 0 rows and would end the wait at once.
std::unique_ptr<CQuorvelPstToolsDlg> TestMainWindow::Open(int expectedRows)
{
    auto window = std::make_unique<CQuorvelPstToolsDlg>(CQuorvelPstToolsApp::Instance());
    window->show();
    auto* list = window->findChild<QTableWidget*>(QStringLiteral("taskList"));
    // On failure QTRY_COMPARE does a plain return, which a function with a result does not allow,
    // so it sits in a lambda. The failure is recorded, but Open still returns the window.
    [&] { QTRY_COMPARE(list->rowCount(), expectedRows); }();
    return window;
}

void TestMainWindow::firstStartOffersHelp_data()
{
    QTest::addColumn<bool>("ok");
    QTest::newRow("Cancel leaves the empty window") << false;
    QTest::newRow("OK opens the wizard") << true;
}

void TestMainWindow::firstStartOffersHelp()
{
    QFETCH(bool, ok);
    // In place before the window is shown, as the question comes up while events are processed.
    m_ui->answerFor.insert(FirstUseHelp(), ok ? CUiService::ANSWER_OK : CUiService::ANSWER_CANCEL);
    bool wizardOpened = false;
    if (ok)
    {
        // Armed only for OK; after Cancel no wizard may open, and wizardOpened has to stay false.
        WhenModal<COstrelPropSheet>(
            [&wizardOpened](COstrelPropSheet* wizard)
            {
                wizardOpened = true;
                // The call goes through QDialog but is virtual, so an override in the wizard still
                // runs.
                static_cast<QDialog*>(wizard)->done(QDialog::Rejected);
            });
    }
    auto window = std::make_unique<CQuorvelPstToolsDlg>(CQuorvelPstToolsApp::Instance());
    // The library folder is made when the window opens; the list is filled once it is shown.
    QVERIFY(QFileInfo(Library()).isDir());
    // Building the window must not ask anything yet; the help belongs to showing it.
    QVERIFY(m_ui->messages.isEmpty());
    window->show();
    QTRY_COMPARE(m_ui->messages.size(), 1);
    QCOMPARE(m_ui->messages.first(), FirstUseHelp());
    QCOMPARE(m_ui->buttons.first(), CUiService::BUTTONS_OK_CANCEL);
    // The message is recorded before it is answered, so the wizard may open only after the wait
    // above has ended. That is why this needs a wait of its own.
    QTRY_COMPARE(wizardOpened, ok);
    QVERIFY(window->isVisible());
    QCOMPARE(Find<QTableWidget>(window.get(), "taskList")->rowCount(), 0);
    SaveScreenshot(window.get(), QStringLiteral("main-window-empty"));

    // With a task in the library there is no help.
    window.reset();
    // Only messages of the second window may count below.
    m_ui->messages.clear();
    SaveTask(QStringLiteral("Weekly"), QStringLiteral("Every week"));
    window = Open(1);
    // The absence of a message cannot be waited for, so a late one gets 50 ms to turn up.
    QTest::qWait(50);
    QVERIFY(m_ui->messages.isEmpty());
}

void TestMainWindow::selectionShowsTheSummary()
{
    SaveTask(QStringLiteral("Alpha"), QStringLiteral("First task"));
    SaveTask(QStringLiteral("Beta"), QStringLiteral("Second task"));
    SaveTask(QStringLiteral("Gamma"), QStringLiteral("Third task"));
    auto window = Open(3);
    auto* list = Find<QTableWidget>(window.get(), "taskList");
    auto* pane = Find<QPlainTextEdit>(window.get(), "descriptionPane");
    CTaskInfo& task = CQuorvelPstToolsApp::Instance().TaskInfo;
    // Clears what an earlier test left in the shared task, so the name found later must come from
    // the click.
    task.Reset();

    // Rows in the reverse of the library's order, by the upper-case name, with the description.
    QStringList names;
    for (int row = 0; row < list->rowCount(); ++row)
        names.append(list->item(row, 0)->text());
    QStringList expected;
    // The order is taken from the library and not written down here, so the test holds for
    // whatever order the library gives.
    for (const ST_TASK_ROW& row : CTaskLibrary(task.ProgramFolder).GetTaskListRows())
        expected.append(row.Name);
    QCOMPARE(names, expected);
    QCOMPARE(list->horizontalHeaderItem(0)->text(), QStringLiteral("Task Name"));
    QCOMPARE(list->horizontalHeaderItem(1)->text(), QStringLiteral("Description"));
    // The list shows names in upper case, while the loaded task keeps "Beta" as it was typed;
    // hence the different spellings below.
    const int beta = int(names.indexOf(QStringLiteral("BETA")));
    QCOMPARE(list->item(beta, 1)->text(), QStringLiteral("Second task"));

    // A click loads the task from its file and shows its summary.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(list->item(beta, 0)).center());
    QTRY_COMPARE(task.TaskName, QStringLiteral("Beta"));
    QCOMPARE(pane->toPlainText(), Summary(task));
    QVERIFY(pane->toPlainText().contains(QStringLiteral("Beta")));
    SaveScreenshot(window.get(), QStringLiteral("main-window"));

    // Moving with the keys shows each task as the key is let go.
    const int next = beta + 1 < list->rowCount() ? beta + 1 : beta - 1;
    QTest::keyClick(list, next > beta ? Qt::Key_Down : Qt::Key_Up);
    QTRY_COMPARE(task.TaskName.toUpper(), names.at(next));
    // The pane must have followed the keys as it followed the click.
    QCOMPARE(pane->toPlainText(), Summary(task));
    QCOMPARE(window->SelectedTaskName(), names.at(next));

    // Resting the pointer on a row selects it, without loading it; Run then loads the row selected.
    const QString loaded = task.TaskName;
    // Goes back to Beta with the pointer alone. The selection moves there, but the task loaded by
    // the keys stays in the task object.
    QTest::mouseMove(list->viewport(), list->visualItemRect(list->item(beta, 0)).center());
    QTRY_COMPARE(window->SelectedTaskName(), QStringLiteral("BETA"));
    QCOMPARE(task.TaskName, loaded);
}

void TestMainWindow::commandsWithoutSelection_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("message");
    QTest::newRow("remove") << QStringLiteral("removeTaskButton")
                            << QStringLiteral("Please select a task to remove.");
    QTest::newRow("export") << QStringLiteral("exportTaskButton")
                            << QStringLiteral("Please select a task to export.");
    QTest::newRow("run") << QStringLiteral("runTaskButton") << QStringLiteral("Please select a task to run.");
}

// The library holds one task, so the refusal is due to the missing selection and not to an empty
// list. Opening the window must therefore select nothing by itself.
void TestMainWindow::commandsWithoutSelection()
{
    QFETCH(QString, button);
    QFETCH(QString, message);
    const QString file = SaveTask(QStringLiteral("Alpha"), QStringLiteral("First task"));
    auto window = Open(1);
    QTest::mouseClick(window->findChild<QPushButton*>(button), Qt::LeftButton);
    QCOMPARE(m_ui->messages, QStringList{message});
    QCOMPARE(m_ui->buttons.first(), CUiService::BUTTONS_OK);
    // Export must refuse before it asks for a folder.
    QVERIFY(m_ui->folderTitles.isEmpty());
    QVERIFY(QFileInfo::exists(file));
    // Run must refuse before it opens its window.
    QVERIFY(!QApplication::activeModalWidget());
}

void TestMainWindow::removeTask_data()
{
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("gone");
    QTest::newRow("No keeps the task") << false << false;
    QTest::newRow("Yes removes it") << true << false;
    // With yes set as well, the file is absent and the row disappears, so the checks on yes hold
    // for this case too.
    QTest::newRow("a task gone meanwhile is not asked about") << true << true;
}

void TestMainWindow::removeTask()
{
    QFETCH(bool, yes);
    QFETCH(bool, gone);
    SaveTask(QStringLiteral("Alpha"), QStringLiteral("First task"));
    const QString beta = SaveTask(QStringLiteral("Beta"), QStringLiteral("Second task"));
    auto window = Open(2);
    auto* list = Find<QTableWidget>(window.get(), "taskList");
    auto* pane = Find<QPlainTextEdit>(window.get(), "descriptionPane");
    // The library decides the order. With two tasks, a first row that is not BETA puts it in row
    // 1.
    const int row = list->item(0, 0)->text() == QLatin1String("BETA") ? 0 : 1;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(list->item(row, 0)).center());
    // Text in the pane shows that the click was handled and the task loaded.
    QTRY_VERIFY(!pane->toPlainText().isEmpty());

    // Deletes the file behind the window's back, while the list still shows its row.
    if (gone)
        QVERIFY(QFile::remove(beta));
    // Scripted even when no question is expected; if one came, it would still show up in messages.
    m_ui->answerFor.insert(QStringLiteral("Do you want to remove the selected task?"),
                           yes ? CUiService::ANSWER_YES : CUiService::ANSWER_NO);
    Find<QAction>(window.get(), "removeTaskAction")->trigger();
    QCOMPARE(m_ui->messages,
             gone ? QStringList() : QStringList{QStringLiteral("Do you want to remove the selected task?")});
    // No leaves the file and 2 rows; Yes, or a file already gone, leaves no file and 1 row.
    QCOMPARE(QFileInfo::exists(beta), !yes);
    QCOMPARE(list->rowCount(), yes ? 1 : 2);
    // Holds in all three cases: the summary is cleared even when the answer is No.
    QVERIFY(pane->toPlainText().isEmpty());
}

void TestMainWindow::importTask_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("rows");
    const QString valid = QStringLiteral("TASK_NAME Imported\r\nTASK_DISCRIPTION From elsewhere\r\n");
    // The text as UTF-16 in the machine's byte order, without a byte order mark. Each code unit
    // takes two bytes, hence size times 2. The byte array copies them, so it does not depend on
    // valid.
    const QByteArray utf16(reinterpret_cast<const char*>(valid.utf16()), valid.size() * 2);
    QTest::newRow("a task file") << utf16 << QStringLiteral("Other.DTSK") << QString() << 2;
    QTest::newRow("not a task file") << QByteArray("hello") << QStringLiteral("Other.DTSK")
                                     << QStringLiteral("File is not valid to import.") << 1;
    // Here the file name clashes, not the task name. Neither a message nor a further row is
    // expected.
    QTest::newRow("its name is taken in the library")
        << utf16 << QStringLiteral("taskInfo.DTSK") << QString() << 1;
    // Empty content tells importTask not to create the file at all.
    QTest::newRow("missing file") << QByteArray() << QStringLiteral("Missing.DTSK")
                                  << QStringLiteral("was not found") << 1;
}

void TestMainWindow::importTask()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, fileName);
    QFETCH(QString, message);
    QFETCH(int, rows);
    SaveTask(QStringLiteral("Alpha"), QStringLiteral("First task"));
    auto window = Open(1);
    QTemporaryDir source;
    const QString file = source.filePath(fileName);
    if (!content.isEmpty())
    {
        // Closed at the end of this block, so the text is on disk before the import reads it.
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
    // One path for two clicks: the first import takes it, and the second finds the queue empty.
    m_ui->files = {file};
    QTest::mouseClick(Find<QPushButton>(window.get(), "importTaskButton"), Qt::LeftButton);
    QCOMPARE(m_ui->fileFilters, QStringList{QStringLiteral("Configuration Files (*.DTSK)")});
    if (message.isEmpty())
        QVERIFY(m_ui->messages.isEmpty());
    else
        QVERIFY2(m_ui->messages.size() == 1 && m_ui->messages.first().contains(message),
                 qPrintable(m_ui->messages.join(QLatin1Char('|'))));
    auto* list = Find<QTableWidget>(window.get(), "taskList");
    QCOMPARE(list->rowCount(), rows);

    // Cancelling the file dialog does nothing.
    m_ui->messages.clear();
    // ChooseOpenFile now returns an empty string, as it does when the user cancels.
    QTest::mouseClick(Find<QPushButton>(window.get(), "importTaskButton"), Qt::LeftButton);
    QVERIFY(m_ui->messages.isEmpty());
    QCOMPARE(list->rowCount(), rows);
}

void TestMainWindow::exportTask()
{
    const QString file = SaveTask(QStringLiteral("Alpha"), QStringLiteral("First task"));
    auto window = Open(1);
    auto* list = Find<QTableWidget>(window.get(), "taskList");
    // Selects the row without a click, so export has to work from the selection alone.
    list->selectRow(0);
    QTemporaryDir target;
    m_ui->folders = {target.path()};
    QTest::mouseClick(Find<QPushButton>(window.get(), "exportTaskButton"), Qt::LeftButton);
    QCOMPARE(m_ui->folderTitles, QStringList{QStringLiteral("Select the location to save .DTSK file")});
    QVERIFY(m_ui->messages.isEmpty());
    // The exported file keeps the name it has in the library.
    QFile exported(target.filePath(QFileInfo(file).fileName()));
    QVERIFY(exported.open(QIODevice::ReadOnly));
    QFile original(file);
    QVERIFY(original.open(QIODevice::ReadOnly));
    // Compared byte for byte: export copies the task file and does not write it anew in another
    // form.
    QCOMPARE(exported.readAll(), original.readAll());

    // A folder that cannot be written to is reported instead of passed over in silence.
    m_ui->folders = {target.filePath(QStringLiteral("no/such/folder"))};
    // No earlier message was recorded, so the single one found must come from this second export.
    QTest::mouseClick(Find<QPushButton>(window.get(), "exportTaskButton"), Qt::LeftButton);
    QCOMPARE(m_ui->messages.size(), 1);
    QVERIFY(m_ui->messages.first().startsWith(QStringLiteral("The task file could not be written")));
}

void TestMainWindow::addTaskSavesWhatTheWizardMade()
{
    SaveTask(QStringLiteral("Alpha"), QStringLiteral("First task"));
    auto window = Open(1);
    // The wizard fills the task object page by page; here it is filled at once and Finish pressed.
    WhenModal<COstrelPropSheet>(
        [](COstrelPropSheet* wizard)
        {
            CTaskInfo& task = CQuorvelPstToolsApp::Instance().TaskInfo;
            // Replaces the whole shared task, program folder included, so the folder is set again
            // on the next line.
            task = CRunFixture::Task(QStringLiteral("Made here"));
            task.ProgramFolder = CTaskLibrary::DefaultProgramFolder();
            // Finish as the last page gives it, without the checks of the pages skipped here.
            wizard->QDialog::done(QDialog::Accepted);
        });
    // The click returns only after the wizard has closed and the task is saved, so the results are
    // checked without waiting.
    QTest::mouseClick(Find<QPushButton>(window.get(), "addTaskButton"), Qt::LeftButton);
    QCOMPARE(m_ui->messages,
             QStringList{QStringLiteral(
                 "The new task has been created successfully. Select the task from list and click on "
                 "Run Selected Task button.")});
    auto* list = Find<QTableWidget>(window.get(), "taskList");
    QCOMPARE(list->rowCount(), 2);
    // Looked up in upper case although the task was named "Made here", as the list shows it.
    QVERIFY(!CTaskLibrary(CQuorvelPstToolsApp::Instance().TaskInfo.ProgramFolder)
                 .FindTaskFile(QStringLiteral("MADE HERE"))
                 .isEmpty());
    // The new task is saved but not selected, so no summary is shown.
    QVERIFY(Find<QPlainTextEdit>(window.get(), "descriptionPane")->toPlainText().isEmpty());

    // Cancel saves nothing and says nothing.
    m_ui->messages.clear();
    WhenModal<COstrelPropSheet>([](COstrelPropSheet* wizard)
                                { static_cast<QDialog*>(wizard)->done(QDialog::Rejected); });
    Find<QAction>(window.get(), "addTaskAction")->trigger();
    QVERIFY(m_ui->messages.isEmpty());
    QCOMPARE(list->rowCount(), 2);
}

void TestMainWindow::newTaskThatCannotBeSaved()
{
    // A file where the library folder should be: nothing can be saved in it.
    QFile blocker(m_home->path() + QStringLiteral("/TaskInfo"));
    // An ordinary file under this name keeps the folder from being made, whatever rights the user
    // has.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The library is empty, so the first-use help comes up; Cancel keeps the wizard closed.
    m_ui->answerFor.insert(FirstUseHelp(), CUiService::ANSWER_CANCEL);
    auto window = std::make_unique<CQuorvelPstToolsDlg>(CQuorvelPstToolsApp::Instance());
    window->show();
    // The help is message one, so the failure to save must be the second.
    QTRY_COMPARE(m_ui->messages.size(), 1);
    // Fills the task as a finished wizard would and then calls SaveNewTask directly, leaving the
    // wizard out of the test.
    CQuorvelPstToolsApp::Instance().TaskInfo = CRunFixture::Task(QStringLiteral("Lost"));
    CQuorvelPstToolsApp::Instance().TaskInfo.ProgramFolder = window->ProgramFolder();
    QVERIFY(!window->SaveNewTask());
    QCOMPARE(m_ui->messages.size(), 2);
    QVERIFY(m_ui->messages.last().startsWith(QStringLiteral("The new task could not be saved")));
    QVERIFY(!m_ui->messages.last().contains(QStringLiteral("successfully")));
}

void TestMainWindow::runSelectedTaskOverMaildir()
{
    QTemporaryDir mail;
    // Sets up the mail store in its own folder, apart from the home folder. It starts with 9
    // messages, 4 of which the run takes out.
    CRunFixture fixture(mail.path());
    SaveTask(QStringLiteral("Clean up"), QStringLiteral("Duplicates of Inbox and Work"));
    auto window = Open(1);
    auto* list = Find<QTableWidget>(window.get(), "taskList");
    list->selectRow(0);
    // The task object is changed behind the window's back: Run loads the task again from its file.
    CQuorvelPstToolsApp::Instance().TaskInfo.Reset();

    // Stands for "not finished". A result of 0 rows would also end the wait and then fail the
    // comparison with 4, instead of running into the timeout.
    int shownRows = -1;
    QString title;
    WhenModal<CDlgRunTask>(
        [&](CDlgRunTask* run)
        {
            title = run->windowTitle();
            // The run goes on only while its window processes events, so the handler must not wait
            // here. It leaves a second timer behind, owned by the run window, which polls for the
            // end.
            auto* timer = new QTimer(run);
            timer->setInterval(10);
            QObject::connect(timer, &QTimer::timeout, run,
                             [run, timer, &shownRows]
                             {
                                 if (!run->HasFinished())
                                     return;
                                 // Stopped first, so that the click below happens once even if it
                                 // lets further events through.
                                 timer->stop();
                                 shownRows = run->ResultsGrid()->GroupModel()->ShownRowCount();
                                 SaveScreenshot(run, QStringLiteral("run-window-from-main"));
                                 // The run is over, so this does not interrupt it; afterwards the
                                 // test expects the window to be closed.
                                 QTest::mouseClick(run->findChild<QPushButton*>(QStringLiteral("stopButton")),
                                                   Qt::LeftButton);
                             });
            timer->start();
        });
    // Enter runs the default button.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Return);
    // Allows up to 60000 ms, one minute, since a real store is read and changed.
    QTRY_VERIFY_WITH_TIMEOUT(shownRows >= 0, kRunTimeoutMs);
    QCOMPARE(title, QStringLiteral("Task : CLEAN UP"));
    QCOMPARE(shownRows, 4);
    QCOMPARE(m_ui->messages, QStringList{CDlgRunTask::CompletionMessage()});
    // The store must have lost as many messages as the grid showed: 9 - 4 = 5 remain.
    QCOMPARE(fixture.MessageCount(), 9 - 4);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QVERIFY(window->isVisible());

    // Preview Selected Task runs it without changing any mail.
    m_ui->messages.clear();
    // Taken after the first run has changed the store, so it holds just what the preview must
    // leave alone.
    const QMap<QString, QByteArray> before = fixture.Snapshot();
    bool previewed = false;
    WhenModal<CDlgRunTask>(
        [&previewed](CDlgRunTask* run)
        {
            // Read from the run window itself: the action must open the same window in preview
            // mode.
            previewed = run->IsPreviewOnly();
            auto* timer = new QTimer(run);
            timer->setInterval(10);
            QObject::connect(timer, &QTimer::timeout, run,
                             [run, timer]
                             {
                                 if (run->HasFinished())
                                 {
                                     timer->stop();
                                     run->close();
                                 }
                             });
            timer->start();
        });
    // Unlike after the key press above, no wait follows: trigger returns when the preview window
    // has been closed.
    Find<QAction>(window.get(), "previewTaskAction")->trigger();
    QVERIFY(previewed);
    QCOMPARE(m_ui->messages, QStringList{CDlgRunTask::PreviewCompletionMessage()});
    QCOMPARE(fixture.Snapshot(), before);
}

void TestMainWindow::helpHomepageAndAbout()
{
    // The guide is looked up in the working folder first.
    QTemporaryDir working;
    QFile guide(working.filePath(QStringLiteral("Quorvel.html")));
    QVERIFY(guide.open(QIODevice::WriteOnly));
    guide.close();
    const QString previous = QDir::currentPath();
    // Changed before the window is built and put back once it is open. The help action still opens
    // the guide from here, so the window must keep the folder it started in.
    QDir::setCurrent(working.path());
    SaveTask(QStringLiteral("Alpha"), QStringLiteral("First task"));
    auto window = Open(1);
    QDir::setCurrent(previous);
    Find<QAction>(window.get(), "helpAction")->trigger();
    QCOMPARE(m_ui->opened, QStringList{QFileInfo(guide).absoluteFilePath()});

    // No guide anywhere: the message names the file looked for.
    QTemporaryDir empty;
    // Only this empty folder is passed, so a guide elsewhere cannot be found by chance.
    CHelpFile::Open({empty.path()});
    QCOMPARE(m_ui->messages,
             QStringList{QStringLiteral("Quorvel.html file not exist, please reinstall software ")});
    // The guide made with the program is found beside it.
    QVERIFY(!CHelpFile::Find(CHelpFile::SearchFolders(empty.path())).isEmpty());

    m_ui->opened.clear();
    Find<QAction>(window.get(), "homepageAction")->trigger();
    QCOMPARE(m_ui->opened, QStringList{CAboutDlggg::CompanyWebsite()});

    // The about box: its caption, its text and its links.
    m_ui->opened.clear();
    QString caption;
    QString text;
    QList<QColor> colours;
    // The handler writes to locals of the test, which is sound because trigger does not return
    // before the box is closed.
    WhenModal<CAboutDlggg>(
        [&](CAboutDlggg* about)
        {
            caption = about->windowTitle();
            text = about->findChild<QLabel*>(QStringLiteral("aboutText"))->text();
            SaveScreenshot(about, QStringLiteral("about-box"));
            // Each link adds three colours: its text, its text under the pointer, and its face.
            // Three links make the nine checked below.
            for (CXTHyperLink* link : {about->WebsiteLink(), about->SalesLink(), about->SupportLink()})
            {
                colours.append(link->CurrentTextColor());
                // Sent by hand, so the hover state does not depend on where the real pointer is.
                QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
                QApplication::sendEvent(link, &enter);
                colours.append(link->CurrentTextColor());
                colours.append(link->FaceColor());
                QTest::mouseClick(link, Qt::LeftButton);
            }
            about->accept();
        });
    Find<QAction>(window.get(), "aboutAction")->trigger();
    QCOMPARE(caption, QStringLiteral("Quorvel"));
    QCOMPARE(text, QStringLiteral("\nQuorvel\nVersion ") + CBuildInfo::Version());
    // The addresses come in the order the links were clicked: web site, sales, support.
    QCOMPARE(m_ui->opened, (QStringList{CAboutDlggg::CompanyWebsite(), CAboutDlggg::SalesMail(),
                                        CAboutDlggg::SupportMail()}));
    QVERIFY(QUrl(CAboutDlggg::SalesMail()).scheme() == QLatin1String("mailto"));
    for (const QString& address :
         {CAboutDlggg::CompanyWebsite(), CAboutDlggg::SalesMail(), CAboutDlggg::SupportMail()})
        QVERIFY(address.contains(QStringLiteral("example.com")) ||
                address.contains(QStringLiteral("example.org")));
    QCOMPARE(colours.size(), 9);
    // Steps from link to link: entries 0 to 2, 3 to 5 and 6 to 8.
    for (int i = 0; i < 9; i += 3)
    {
        // Blue, hovered or not, on the light blue face.
        QCOMPARE(colours.at(i), QColor(0, 0, 255));
        QCOMPARE(colours.at(i + 1), QColor(0, 0, 255));
        QCOMPARE(colours.at(i + 2), QColor(213, 228, 242));
    }
}

void TestMainWindow::escapeIgnoredAndCloseAsks()
{
    SaveTask(QStringLiteral("Alpha"), QStringLiteral("First task"));
    auto window = Open(1);
    QCOMPARE(window->windowTitle(), QStringLiteral("Quorvel"));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    // Sent to the list as well, because a key the list ignores is passed on to its parent.
    QTest::keyClick(Find<QTableWidget>(window.get(), "taskList"), Qt::Key_Escape);
    QVERIFY(window->isVisible());
    QVERIFY(m_ui->messages.isEmpty());

    const QString question = QStringLiteral("Do you really want to close the application?");
    m_ui->answerFor.insert(question, CUiService::ANSWER_NO);
    // close returns false when the window refuses the close event, which No must bring about.
    QVERIFY(!window->close());
    Find<QAction>(window.get(), "closeAction")->trigger();
    QVERIFY(window->isVisible());
    // Two entries show that the close action asks the same question as closing the window itself.
    QCOMPARE(m_ui->messages, (QStringList{question, question}));
    QCOMPARE(m_ui->buttons.first(), CUiService::BUTTONS_YES_NO);

    m_ui->answerFor.insert(question, CUiService::ANSWER_YES);
    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
}

// File > Preferences shows the run settings as the file has them, writes them on OK, and empties the
// fingerprint cache at once when asked.
void TestMainWindow::preferencesSavedAndCacheEmptied()
{
    const QString settings = m_home->filePath(QStringLiteral("quorvel.ini"));
    // Keeps the test away from the user's own settings; it must be set before the first Save.
    qputenv("QUORVEL_SETTINGS", QFile::encodeName(settings));
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_home->filePath(QStringLiteral("cache"))));
    // A failed QVERIFY returns at once; the guard runs on that way out too, so later tests do not
    // inherit paths in a deleted folder.
    const auto restore = qScopeGuard(
        [&oldCache]
        {
            qunsetenv("QUORVEL_SETTINGS");
            qputenv("XDG_CACHE_HOME", oldCache);
        });
    // The values the dialog has to show: both boxes ticked and 30 days.
    QVERIFY(CPreferences::Save(true, 30, true));
    // Counts the records kept for one store and folder. It opens the cache anew on every call, so
    // it sees what is stored and not what an earlier object remembers.
    const auto remembered = []
    {
        int count = 0;
        CFingerprintCache(CFingerprintCache::DefaultFolder())
            .Visit(QStringLiteral("store"), QStringLiteral("folder"),
                   [&count](QByteArrayView, const ST_CACHED_RECORD&) { ++count; });
        return count;
    };
    {
        // Lives only in this block, so it is closed before the record is counted and before the
        // dialog empties the cache.
        CFingerprintCache cache(CFingerprintCache::DefaultFolder());
        QVERIFY(cache.IsOpen());
        cache.Save(QStringLiteral("store"), QStringLiteral("folder"),
                   {{QStringLiteral("a"), ST_CACHED_RECORD{10, 20, 30, QByteArray("record")}}}, {});
    }
    // Without a record here, the count of 0 at the end would prove nothing.
    QCOMPARE(remembered(), 1);

    // The library is empty, so the first-use help may come up; with no scripted answer it counts
    // as cancelled and opens no wizard.
    CQuorvelPstToolsDlg window(CQuorvelPstToolsApp::Instance());
    window.show();
    bool checked = false;
    WhenModal<CDlgPreferences>(
        [&checked](CDlgPreferences* dialog)
        {
            auto* guard = dialog->findChild<QCheckBox*>(QStringLiteral("contentGuard"));
            auto* merge = dialog->findChild<QCheckBox*>(QStringLiteral("mergeFlags"));
            auto* days = dialog->findChild<QSpinBox*>(QStringLiteral("quarantineDays"));
            // Read before anything is changed. The pointers are tested first, so a missing widget
            // gives false, and the result is carried out to the test in checked.
            checked =
                guard && merge && days && guard->isChecked() && merge->isChecked() && days->value() == 30;
            QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("cacheFile"))
                        ->text()
                        .endsWith(QStringLiteral("fingerprints.sqlite")));
            // Clicked before the dialog is accepted, since emptying the cache does not wait for
            // OK.
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("clearCache")), Qt::LeftButton);
            // Merge and days are changed and the guard is left alone, so the checks below cover
            // both a new value and one that must survive the save.
            merge->setChecked(false);
            days->setValue(7);
            dialog->accept();
        });
    window.findChild<QAction*>(QStringLiteral("preferencesAction"))->trigger();
    QVERIFY(checked);
    QCOMPARE(remembered(), 0);
    QCOMPARE(CPreferences::MergeFlags(), false);
    QCOMPARE(CPreferences::QuarantineDays(), 7);
    QCOMPARE(CPreferences::ContentGuard(), true);
    // Hiding sends no close event, so the close question is not asked.
    window.hide();
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
