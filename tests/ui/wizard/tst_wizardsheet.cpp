// The task creation wizard as a whole, driven through its widgets over a real Maildir profile: a task
// made from start to Finish and saved, the naming checks, Back and Next, the summary, the close
// question on every route, and help.

#include "WizardFixture.h"

#include "app/CQuorvelPstToolsApp.h"
#include "engine/COstrelOutlookFile.h"
#include "engine/IRunReporter.h"
#include "tasks/CTaskFile.h"
#include "tasks/CTaskLibrary.h"
#include "ui/wizard/CDlgDateTimeSelection.h"
#include "ui/wizard/CDlgWizard2Page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>

using namespace WizardFixture;

namespace
{
// Lets a task run without any window: the result rows are kept for the test and the progress calls
// are dropped.
class CRecordingReporter : public IRunReporter
{
public:
    QList<ST_RESULT_ROW> Results;
    // One number serves for each progress row, since the setters below ignore the row they are
    // given.
    int AddProgressRow(const QString&) override { return 0; }
    void SetProgressStatus(int, const QString&, RunColour) override {}
    void SetProgressCount(int, int, RunColour) override {}
    void SetProgressPercent(int) override {}
    void AddResultRow(const ST_RESULT_ROW& row) override { Results.append(row); }
};

const QString kClose = QStringLiteral("Do you really want to close the task creation wizard?");

// The built summary has CR LF line ends, while QPlainTextEdit hands its text back with LF alone,
// so both need the same form before they are compared: "a\r\nb" becomes "a\nb". The copy is needed
// because replace() changes the string it is called on.
QString Lf(const QString& text)
{
    return QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Picks a range in the date dialog opened by Add and confirms it.
void AddRange(QWizard& wizard, const QDate& start, const QDate& end)
{
    // Has to be set up before the click, which does not return until the dialog has closed. The
    // start must not be after the end, or the dialog would stay open.
    WhenModal<CDlgDateTimeSelection>(
        [start, end](CDlgDateTimeSelection* dialog)
        {
            TypeDate(Find<QDateEdit>(*dialog, "startDate"), start);
            TypeDate(Find<QDateEdit>(*dialog, "endDate"), end);
            Click(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok));
        });
    Click(Find<QPushButton>(wizard, "addRange"));
}
} // namespace

// Takes the wizard through its pages in order, back again and out by each way of closing. The
// tests make the wizard as a local, so it is gone before cleanup() deletes the task it writes to,
// even after a failed check. What the widgets take in ends up in m_scratch->Task; tests read it
// there or save it through CTaskLibrary and read the file back. m_ui takes the user's place: it
// collects messages, gives the answers set in Answers and notes in Opened which file was to be
// shown.
class TestWizardSheet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void taskFromStartToFinish();
    void backAndNextKeepEntriesAndSummaryFollows();
    void namingChecks_data();
    void namingChecks();
    void closeQuestion_data();
    void closeQuestion();
    void help_data();
    void help();

private:
    CScratch* m_scratch = nullptr;
    CScriptedUiService* m_ui = nullptr;
    QString m_store;
};

void TestWizardSheet::init()
{
    m_scratch = new CScratch;
    m_ui = new CScriptedUiService;
    m_store = m_scratch->Path(QStringLiteral("Personal"));
    // With the inbox this makes five folders. All but the trash are listed on loading, and the row
    // numbers in the tests count on these four.
    MakeStore(m_store, {QStringLiteral("Sent"), QStringLiteral("Trash"), QStringLiteral("Work"),
                        QStringLiteral("Work/Projects")});
    // Two mails of the same text under different names, as a Maildir needs. They are the pair that
    // the run at the end of taskFromStartToFinish() has to find.
    PutMail(m_store, "1700000000.a.host", "Same mail");
    PutMail(m_store, "1700000001.b.host", "Same mail");
    UseProfile(m_scratch->Dir.path(), {{QStringLiteral("Personal"), m_store}});
}

void TestWizardSheet::cleanup()
{
    // There is no wizard to delete here; it went out of scope with the test.
    delete m_ui;
    m_ui = nullptr;
    delete m_scratch;
    m_scratch = nullptr;
}

void TestWizardSheet::taskFromStartToFinish()
{
    CTaskInfo& task = m_scratch->Task;
    // The wizard works on this very object, so the task can be read and saved once Finish has been
    // pressed.
    COstrelPropSheet wizard(task);
    wizard.show();
    // The checks with isVisible() below hold only for a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));

    // Naming page: Next only.
    QCOMPARE(wizard.currentId(), int(COstrelPropSheet::PAGE_NAME));
    QVERIFY(!wizard.button(QWizard::BackButton)->isEnabled());
    QVERIFY(wizard.button(QWizard::NextButton)->isEnabled());
    QVERIFY(!wizard.button(QWizard::FinishButton)->isVisible());
    Type(Find<QLineEdit>(wizard, "taskName"), QStringLiteral("Weekly clean"));
    Type(Find<QLineEdit>(wizard, "taskDescription"), QStringLiteral("Remove duplicate mails"));
    Next(wizard);

    // Mode page: standard is the default; the user picks advance.
    QCOMPARE(wizard.currentId(), int(COstrelPropSheet::PAGE_MODE));
    QVERIFY(wizard.button(QWizard::BackButton)->isEnabled());
    QVERIFY(Find<QRadioButton>(wizard, "standardMode")->isChecked());
    Click(Find<QRadioButton>(wizard, "advanceMode"));
    Next(wizard);

    // Folder page: loaded behind the wait dialog; everything but the trash is listed in tree order.
    QCOMPARE(wizard.currentId(), int(COstrelPropSheet::PAGE_FOLDERS));
    QTreeWidget* tree = Find<QTreeWidget>(wizard, "folderTree");
    QTableWidget* list = Find<QTableWidget>(wizard, "selectedList");
    // Both conditions are needed: the tree has to be filled and the wait dialog gone, because a
    // modal dialog would keep the clicks below from the wizard.
    QTRY_VERIFY(tree->topLevelItemCount() == 1 && !QApplication::activeModalWidget());
    QCOMPARE(Rows(list),
             QStringList({QStringLiteral("Personal\\Inbox\\"), QStringLiteral("Personal\\Sent\\"),
                          QStringLiteral("Personal\\Work\\"), QStringLiteral("Personal\\Work\\Projects\\")}));
    // Without Sent the rows are Inbox, Work and Projects. Row 2 is then Projects, and one Up puts
    // it before Work.
    ClickCheckBox(tree, TreeItem(tree, QStringLiteral("Personal/Sent")));
    ClickRow(list, 2);
    Click(Find<QPushButton>(wizard, "up"));
    // Used again for the saved file and for the command line, so the user's own order is followed
    // all the way through.
    const QStringList folders = {QStringLiteral("Personal\\Inbox\\"),
                                 QStringLiteral("Personal\\Work\\Projects\\"),
                                 QStringLiteral("Personal\\Work\\")};
    QCOMPARE(Rows(list), folders);
    Next(wizard);

    // Date page: two manual ranges, the newest on top.
    QCOMPARE(wizard.currentId(), int(COstrelPropSheet::PAGE_DATES));
    Click(Find<QRadioButton>(wizard, "manualPeriod"));
    // The later range goes on top, so the stored order is the reverse of the order of entry: 2023
    // first, then 2024.
    AddRange(wizard, QDate(2024, 1, 1), QDate(2024, 3, 31));
    AddRange(wizard, QDate(2023, 5, 1), QDate(2023, 6, 30));
    QTableWidget* ranges = Find<QTableWidget>(wizard, "ranges");
    QCOMPARE(Rows(ranges, 0), QStringList({QStringLiteral("2023-05-01"), QStringLiteral("2024-01-01")}));
    Next(wizard);

    // Action page: copy to a folder.
    QCOMPARE(wizard.currentId(), int(COstrelPropSheet::PAGE_ACTION));
    Click(Find<QRadioButton>(wizard, "copyToFolder"));
    Type(Find<QLineEdit>(wizard, "copyFolder"), QStringLiteral("Duplicates"));
    Next(wizard);

    // Criteria page.
    QCOMPARE(wizard.currentId(), int(COstrelPropSheet::PAGE_CRITERIA));
    // This box is on by default, so the click clears it, while the next two clicks set theirs.
    // Together with the fixed body and subject that gives 1, 1, 0, 1, 0, 0, 0, 0, 1 in the saved
    // criteria.
    Click(Find<QCheckBox>(wizard, "senderEmail"));
    Click(Find<QCheckBox>(wizard, "senderName"));
    Click(Find<QCheckBox>(wizard, "ignoreFormat"));
    Next(wizard);

    // Summary page: Back and Finish.
    QCOMPARE(wizard.currentId(), int(COstrelPropSheet::PAGE_SUMMARY));
    QVERIFY(wizard.button(QWizard::BackButton)->isEnabled());
    QVERIFY(wizard.button(QWizard::FinishButton)->isVisible());
    QVERIFY(!wizard.button(QWizard::NextButton)->isVisible());
    // Taken before Finish closes the wizard, and compared later with a summary built from the
    // saved file.
    const QString shown = Find<QPlainTextEdit>(wizard, "summary")->toPlainText();
    Click(wizard.button(QWizard::FinishButton));
    QCOMPARE(wizard.result(), int(QDialog::Accepted));
    QVERIFY(!wizard.isVisible());
    QCOMPARE(m_ui->Take(), QStringList());

    // The saved file holds exactly what the pages showed.
    const QString path = CTaskLibrary::SaveTask(task, CTaskLibrary(task.ProgramFolder).GetLibraryFolder());
    // An empty path is how a failed save shows.
    QVERIFY(!path.isEmpty());
    CTaskInfo saved;
    // Starts the object from its reset state, so that it takes over nothing from the task in
    // memory.
    saved.Reset();
    QVERIFY(CTaskFile::ReadTaskFile(saved, path));
    QCOMPARE(saved.TaskName, QStringLiteral("Weekly clean"));
    QCOMPARE(saved.TaskDescription, QStringLiteral("Remove duplicate mails"));
    // The advance mode is stored as 0, which the summary shows as "Search in individual folder :
    // No" and the command line calls --across-folders.
    QCOMPARE(saved.FolderCollection, 0);
    QCOMPARE(saved.FolderPaths(), folders);
    for (const ST_TASK_FOLDER& folder : saved.SelectedFolders)
        QCOMPARE(folder.StoreName, QStringLiteral("Personal"));
    QCOMPARE(saved.Period.IfPredefined, 0);
    QCOMPARE(saved.Period.StartDates,
             QStringList({QStringLiteral("2023-05-01"), QStringLiteral("2024-01-01")}));
    QCOMPARE(saved.Period.EndDates,
             QStringList({QStringLiteral("2023-06-30"), QStringLiteral("2024-03-31")}));
    QCOMPARE(saved.Action.ImplementOption, 5);
    // The user typed the name without the closing backslash; the action page added it.
    QCOMPARE(saved.Action.ImplementSubFolder, QStringLiteral("Duplicates\\"));
    QCOMPARE(saved.Action.MakeSubFolder, 0);
    const ST_COMPARE_INFO& c = saved.Criteria;
    QCOMPARE(QList<int>({c.CompareText, c.CompareSubject, c.CompareSenderEmail, c.CompareSenderName,
                         c.CompareReceiverName, c.CompareInternetHeader, c.CompareSendDate,
                         c.CompareAttachment, c.IgnoreBodyFormat}),
             QList<int>({1, 1, 0, 1, 0, 0, 0, 0, 1}));
    // The shown text came from the task in memory and this one from the file, so equality means
    // that nothing in the summary was lost in writing and reading.
    QCOMPARE(shown, Lf(CTaskFile::BuildSummaryText(saved)));

    // The same choices made with quorvel-cli create give the same file, byte for byte.
    QTemporaryDir cliHome;
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child process keeps the test's environment apart from its home folder. With a home of
    // its own it does not meet the "Weekly clean" saved above, whose name would count as taken.
    env.insert(QStringLiteral("QUORVEL_HOME"), cliHome.path());
    cli.setProcessEnvironment(env);
    // Input ends at once, so a question from the program could not keep the test waiting.
    cli.setStandardInputFile(QProcess::nullDevice());
    // The arguments go in as a list, so names with blanks need no quotes. Folders and ranges are
    // given in the order of the wizard's lists, since that order ends up in the file. The sender's
    // e-mail is missing from the criteria because its box was cleared.
    cli.start(QStringLiteral(QUORVEL_CLI_PATH), {QStringLiteral("create"),
                                                 QStringLiteral("Weekly clean"),
                                                 QStringLiteral("--description"),
                                                 QStringLiteral("Remove duplicate mails"),
                                                 QStringLiteral("--across-folders"),
                                                 QStringLiteral("--folder"),
                                                 folders.at(0),
                                                 QStringLiteral("--folder"),
                                                 folders.at(1),
                                                 QStringLiteral("--folder"),
                                                 folders.at(2),
                                                 QStringLiteral("--range"),
                                                 QStringLiteral("2023-05-01"),
                                                 QStringLiteral("2023-06-30"),
                                                 QStringLiteral("--range"),
                                                 QStringLiteral("2024-01-01"),
                                                 QStringLiteral("2024-03-31"),
                                                 QStringLiteral("--action"),
                                                 QStringLiteral("copy"),
                                                 QStringLiteral("--target"),
                                                 QStringLiteral("Duplicates"),
                                                 QStringLiteral("--criteria"),
                                                 QStringLiteral("body,subject,sender-name,ignore-format")});
    // False as well when the program could not be started, so a wrong path to it fails here.
    QVERIFY(cli.waitForFinished(60000));
    // Checked before the exit code, so that a failure shows the program's own words and not just a
    // number.
    QCOMPARE(QString::fromLocal8Bit(cli.readAllStandardError()), QString());
    QCOMPARE(cli.exitCode(), 0);
    // The program prints the path of the new file; trimmed() takes off the line end.
    const QString cliPath = QString::fromLocal8Bit(cli.readAllStandardOutput()).trimmed();
    // Makes sure that the comparison below does not set the wizard's file against itself.
    QVERIFY(cliPath.startsWith(cliHome.path()));
    QFile wizardFile(path);
    QFile cliFile(cliPath);
    QVERIFY(wizardFile.open(QIODevice::ReadOnly) && cliFile.open(QIODevice::ReadOnly));
    // This holds only as long as the file carries nothing that differs from run to run, such as a
    // time of creation.
    QCOMPARE(cliFile.readAll(), wizardFile.readAll());

    // The stored ids open the folders that were listed.
    COstrelOutlookFile engine;
    QVERIFY(engine.StartSession());
    for (const ST_TASK_FOLDER& selected : saved.SelectedFolders)
    {
        // Copies, since the stored folder is const and has to stay as it was read.
        QString storeId = selected.StoreId;
        QVERIFY(engine.OpenStore(QString(), storeId));
        CRdoFolderRef folder;
        QString entryId = selected.EntryId;
        // Tested first, so that the success of OpenFolder() really rests on a stored id.
        QVERIFY(!entryId.isEmpty());
        QVERIFY(engine.OpenFolder(QString(), folder, QString(), entryId));
        QCOMPARE(folder.GetName() + QLatin1Char('\\'), selected.Path.section(QLatin1Char('\\'), -2));
    }

    // And the task runs: the two equal mails of the inbox give one duplicate.
    CQuorvelPstToolsApp& app = CQuorvelPstToolsApp::Instance();
    app.TaskInfo = saved;
    // The application object is shared by the whole process, so a stop requested earlier has to be
    // cleared before the run.
    app.SetStopRequested(0);
    CRecordingReporter reporter;
    app.RunTask(reporter, true);
    // One mail of a pair stays as the original, so two equal mails give one row and not two.
    QCOMPARE(reporter.Results.size(), 1);
    QCOMPARE(reporter.Results.first().Subject, QStringLiteral("Same mail"));
}

void TestWizardSheet::backAndNextKeepEntriesAndSummaryFollows()
{
    CTaskInfo& task = m_scratch->Task;
    COstrelPropSheet wizard(task);
    // AdvanceTo() also fills in the pages it passes; the name and description checked further down
    // come from there.
    AdvanceTo(wizard, COstrelPropSheet::PAGE_DATES);
    if (QTest::currentTestFailed())
        return;
    QTreeWidget* tree = Find<QTreeWidget>(wizard, "folderTree");
    // The address stands for this particular load, because filling the tree again would make new
    // items.
    QTreeWidgetItem* const loaded = tree->topLevelItem(0);
    QTableWidget* list = Find<QTableWidget>(wizard, "selectedList");
    Back(wizard);
    // Row 3 is Projects. Up puts it before Work, which makes an order that a fresh load would not
    // give.
    ClickRow(list, 3);
    Click(Find<QPushButton>(wizard, "up"));
    const QStringList order = Rows(list);
    Next(wizard);
    Find<QComboBox>(wizard, "period")->setCurrentIndex(2);
    Next(wizard);
    Click(Find<QRadioButton>(wizard, "moveToFolder"));
    // Typed with the closing backslash, which must be kept and not doubled in the summary.
    Type(Find<QLineEdit>(wizard, "moveFolder"), QStringLiteral("Old\\Copies\\"));
    Next(wizard);
    Next(wizard);
    QCOMPARE(wizard.currentId(), int(COstrelPropSheet::PAGE_SUMMARY));
    QPlainTextEdit* summary = Find<QPlainTextEdit>(wizard, "summary");
    QVERIFY(summary->toPlainText().contains(
        QStringLiteral("\nOperation : Move to sub folder\nSub folder name : Old\\Copies\\\n")));
    QVERIFY(summary->toPlainText().contains(QStringLiteral("\nProcess : Letest 2 weak items\n")));
    // The mode page was passed with its default, standard, so the answer is Yes. Choosing advance
    // on the way back turns it into No.
    QVERIFY(summary->toPlainText().contains(QStringLiteral("Search in individual folder : Yes")));

    // Back to the first page: every page still holds what was entered, and the tree is not reloaded.
    while (wizard.currentId() != COstrelPropSheet::PAGE_NAME)
        Back(wizard);
    QCOMPARE(Find<QLineEdit>(wizard, "taskName")->text(), QStringLiteral("Weekly clean"));
    QCOMPARE(Find<QLineEdit>(wizard, "taskDescription")->text(), QStringLiteral("Remove duplicate mails"));
    // Typing replaces the old text, as the summary at the end shows.
    Type(Find<QLineEdit>(wizard, "taskDescription"), QStringLiteral("Changed on the way back"));
    Next(wizard);
    Click(Find<QRadioButton>(wizard, "advanceMode"));
    Next(wizard);
    // Changing the mode on the way does not make the folder page load again, so the same item is
    // still there.
    QCOMPARE(tree->topLevelItem(0), loaded);
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(Rows(list), order);
    Next(wizard);
    QCOMPARE(Find<QComboBox>(wizard, "period")->currentIndex(), 2);
    Next(wizard);
    QVERIFY(Find<QRadioButton>(wizard, "moveToFolder")->isChecked());
    // The move edit keeps its text, but with this action the summary has to show an empty sub
    // folder name.
    Click(Find<QRadioButton>(wizard, "markAsExpire"));
    Next(wizard);
    Next(wizard);

    // The summary is built again from what the pages hold now.
    const QString text = summary->toPlainText();
    // Finish has not been pressed yet, so this also shows that the pages fill the task as they are
    // passed and not at the end.
    QCOMPARE(text, Lf(CTaskFile::BuildSummaryText(task)));
    QVERIFY(text.startsWith(
        QStringLiteral("Task Name : Weekly clean\nTask Description : Changed on the way back\n"
                       "Search in individual folder : No\nSelected Folder : \n")));
    QVERIFY(text.contains(
        QStringLiteral("\nOperation : Mark as expire\nSub folder name : \nMake sub folder : No\n")));
    // The order set on the first visit to the folder page has come through the whole way back and
    // forward.
    QCOMPARE(task.FolderPaths(), order);
    QCOMPARE(m_ui->Take(), QStringList());
}

void TestWizardSheet::namingChecks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("message"); // empty: accepted

    // Both strings are exactly as long as the limits allow. One more character makes the 21 and
    // 101 of the refused rows.
    const QString name20 = QStringLiteral("N").repeated(20);
    const QString description100 = QStringLiteral("d").repeated(100);
    const QString emptyName = QStringLiteral("Please enter task name and then click Next button.");
    const QString leadingSpace = QStringLiteral("The task name should not have space at the beginning");
    const QString emptyDescription =
        QStringLiteral("Please enter task description and then click Next button.");
    const QString exists = QStringLiteral("Please provide different task name , as task name already exist");
    const QString longName =
        QStringLiteral("Please provide different task name, as task name cannot be more then 20 characters.");
    const QString longDescription = QStringLiteral("Task Description cannot be more then 100 characters");

    // The user sees one message at a time. Rows that break two rules at once therefore fix which
    // check comes first.
    QTest::newRow("empty name") << QString() << QStringLiteral("Text") << emptyName;
    QTest::newRow("empty name wins over a long description")
        << QString() << description100 + QLatin1Char('d') << emptyName;
    QTest::newRow("leading space") << QStringLiteral(" Weekly") << QStringLiteral("Text") << leadingSpace;
    QTest::newRow("leading space wins over an empty description")
        << QStringLiteral(" Weekly") << QString() << leadingSpace;
    QTest::newRow("empty description") << QStringLiteral("Weekly") << QString() << emptyDescription;
    // A saved "Existing Task" blocks this name too, because letter case does not count.
    QTest::newRow("existing name, other letter case")
        << QStringLiteral("existing TASK") << QStringLiteral("Text") << exists;
    // The name has 26 characters and so breaks two rules, yet the message is the one about the
    // existing task.
    QTest::newRow("existence is tested before the length")
        << QStringLiteral("an imported long task name") << QStringLiteral("Text") << exists;
    QTest::newRow("name of 21") << name20 + QLatin1Char('N') << QStringLiteral("Text") << longName;
    QTest::newRow("long name wins over a long description")
        << name20 + QLatin1Char('N') << description100 + QLatin1Char('d') << longName;
    QTest::newRow("description of 101") << name20 << description100 + QLatin1Char('d') << longDescription;
    QTest::newRow("name of 20, description of 100") << name20 << description100 << QString();
    // Only a blank at the start of the name is refused. Blanks after it, and around the
    // description, are accepted and stored as typed.
    QTest::newRow("trailing blanks are kept")
        << QStringLiteral("Weekly  ") << QStringLiteral(" Text ") << QString();
}

void TestWizardSheet::namingChecks()
{
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(QString, message);
    CTaskInfo& task = m_scratch->Task;
    for (const QString& existing :
         {QStringLiteral("Existing Task"), QStringLiteral("An imported long task name")})
    {
        // Saved straight through the library, without the wizard's checks, which is how a name of
        // more than 20 characters gets in. It has to be done before Next looks for existing names.
        CTaskInfo other;
        other.SetNameAndDescription(existing, QStringLiteral("Already there"));
        QVERIFY(
            !CTaskLibrary::SaveTask(other, CTaskLibrary(task.ProgramFolder).GetLibraryFolder()).isEmpty());
    }

    COstrelPropSheet wizard(task);
    wizard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));
    Type(Find<QLineEdit>(wizard, "taskName"), name);
    Type(Find<QLineEdit>(wizard, "taskDescription"), description);
    Next(wizard);
    if (message.isEmpty())
    {
        QCOMPARE(m_ui->Take(), QStringList());
        QCOMPARE(wizard.currentId(), int(COstrelPropSheet::PAGE_MODE));
        // Compared with the exact input, so trimming on the way into the task would fail here.
        QCOMPARE(task.TaskName, name);
        QCOMPARE(task.TaskDescription, description);
        return;
    }
    QCOMPARE(m_ui->Take(), QStringList{message});
    QCOMPARE(wizard.currentId(), int(COstrelPropSheet::PAGE_NAME));
    // A refused Next stores neither field, not even the valid one: with a description of 101
    // characters the good name is left out too.
    QCOMPARE(task.TaskName, QString());
    QCOMPARE(task.TaskDescription, QString());
}

void TestWizardSheet::closeQuestion_data()
{
    // Names the way out that the test takes; it is taken twice, once answered with No and once
    // with Yes.
    QTest::addColumn<QString>("route");
    QTest::newRow("Cancel button") << QStringLiteral("cancel");
    QTest::newRow("Escape") << QStringLiteral("escape");
    // The close box, Alt+F4 and the window menu's Close all reach the window as a close request.
    QTest::newRow("close request") << QStringLiteral("close");
}

void TestWizardSheet::closeQuestion()
{
    QFETCH(QString, route);
    CTaskInfo& task = m_scratch->Task;
    COstrelPropSheet wizard(task);
    AdvanceTo(wizard, COstrelPropSheet::PAGE_MODE);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_ui->Take(), QStringList());
    // A change from the default, so that the check after No can tell a kept page from one that was
    // set up again.
    Click(Find<QRadioButton>(wizard, "advanceMode"));
    const auto leave = [&]
    {
        // Escape is sent to a radio button and not to the window, so it has to find its way up
        // from the page as it would for a user.
        if (route == QLatin1String("cancel"))
            Click(wizard.button(QWizard::CancelButton));
        else if (route == QLatin1String("escape"))
            QTest::keyClick(Find<QRadioButton>(wizard, "advanceMode"), Qt::Key_Escape);
        else
            wizard.close();
    };

    // No: the wizard stays on its page with nothing changed.
    m_ui->Answers = {CUiService::ANSWER_NO};
    leave();
    // Exactly one question is expected. A route that passed through two of the closing handlers
    // would ask twice.
    QCOMPARE(m_ui->Take(), QStringList{kClose});
    QVERIFY(wizard.isVisible());
    QCOMPARE(wizard.currentId(), int(COstrelPropSheet::PAGE_MODE));
    QVERIFY(Find<QRadioButton>(wizard, "advanceMode")->isChecked());
    QCOMPARE(Find<QLineEdit>(wizard, "taskName")->text(), QStringLiteral("Weekly clean"));

    // Yes: the wizard ends as cancelled.
    QSignalSpy finished(&wizard, &QDialog::finished);
    // Set before leaving, because the question is asked and answered inside that call.
    m_ui->Answers = {CUiService::ANSWER_YES};
    leave();
    QCOMPARE(m_ui->Take(), QStringList{kClose});
    QVERIFY(!wizard.isVisible());
    // The spy was made after the No, so this counts the real ending alone, and it must come once.
    QCOMPARE(finished.size(), 1);
    // The first list is the first signal and its first entry the result that came with it.
    QCOMPARE(finished.first().first().toInt(), int(QDialog::Rejected));
}

void TestWizardSheet::help_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::addColumn<bool>("inWorkingFolder");
    // Each of the two ways to ask for help is tried with the file and without it.
    QTest::newRow("F1, file in the working folder") << true << true;
    QTest::newRow("Help button, file in the working folder") << false << true;
    QTest::newRow("F1, no file") << true << false;
    QTest::newRow("Help button, no file") << false << false;
}

void TestWizardSheet::help()
{
    QFETCH(bool, byKey);
    QFETCH(bool, inWorkingFolder);
    // A folder of its own, so that the search finds no file except the one this test may put
    // there.
    const QString working = m_scratch->Path(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(working));
    const QString file = working + QStringLiteral("/Quorvel.html");
    if (inWorkingFolder)
    {
        // The file object closes at the end of the block, so the page is on disk before the wizard
        // looks for it.
        QFile html(file);
        QVERIFY(html.open(QIODevice::WriteOnly));
        html.write("<html></html>");
    }
    // The current folder belongs to the whole process, so it is noted here and put back for the
    // tests that follow.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(working));
    COstrelPropSheet wizard(m_scratch->Task);
    // Changed back before help is asked for. The wizard must therefore have noted the working
    // folder when it was made.
    QVERIFY(QDir::setCurrent(before));
    // Compared as folders and not as text, so two spellings of the same path count as equal.
    QCOMPARE(QDir(wizard.HelpFolders().first()), QDir(working));
    // Only the working folder, so that an installed copy of the guide cannot answer for it.
    wizard.SetHelpFolders({wizard.HelpFolders().first()});
    AdvanceTo(wizard, COstrelPropSheet::PAGE_MODE);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_ui->Take(), QStringList());

    // F1 goes to a control on the page, so it has to reach the wizard from there.
    if (byKey)
        QTest::keyClick(Find<QRadioButton>(wizard, "standardMode"), Qt::Key_F1);
    else
        Click(wizard.button(QWizard::HelpButton));
    if (inWorkingFolder)
    {
        QCOMPARE(m_ui->Take(), QStringList());
        // The scripted service only notes the file, so the test starts no browser.
        QCOMPARE(m_ui->Opened, QStringList{file});
    }
    else
    {
        QCOMPARE(m_ui->Take(),
                 QStringList{QStringLiteral("Quorvel.html file not exist, please reinstall software ")});
        // A missing file gives the message and no attempt to open it.
        QCOMPARE(m_ui->Opened, QStringList());
    }
    // Asking for help leaves the wizard open on the page where the user was.
    QVERIFY(wizard.isVisible());
    QCOMPARE(wizard.currentId(), int(COstrelPropSheet::PAGE_MODE));
}

// The wizard's windows need the application object that this main() creates before any test runs.
QTEST_MAIN(TestWizardSheet)
#include "tst_wizardsheet.moc"
