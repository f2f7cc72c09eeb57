// The wizard's folder page over real Maildir stores: the tree and its checks, subtree checks by
// click and by Space, the selected list in the user's order, the stored ids, stores of the same
// name, a profile that cannot be read, and the wait dialog.

#include "WizardFixture.h"

#include "engine/COstrelOutlookFile.h"
#include "ui/wizard/CDlgPleaseWait.h"
#include "ui/wizard/CDlgWizard2Page.h"

#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QThread>

using namespace WizardFixture;

namespace
{
// The tests compare messages word for word, so a change to the page's text, even to a space, has
// to be made here too.
const QString kEmptyList =
    QStringLiteral("Please select the folder(s) to search duplicates and then click Next button.");
const QString kIdentical =
    QStringLiteral("Some store names are identical , please rename the store name for best results.");

// Turns slashes into the backslashes the list rows use: P("Personal/Inbox/") gives
// Personal\Inbox\. The closing slash has to be in the argument, because nothing adds it.
QString P(const char* path)
{
    return QString::fromLatin1(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// The name of the folder an entry id opens in the store of a store id.
QString FolderName(const QString& storeId, const QString& entryId)
{
    // A new engine with its own session for each call, so that the result rests on the two ids
    // alone and not on anything the wizard holds open. The failures come back as texts in
    // brackets, which then show up in the failed comparison.
    COstrelOutlookFile engine;
    if (!engine.StartSession())
        return QStringLiteral("(no session)");
    // Local copies keep the caller's ids as they are, whatever the engine calls do with their
    // arguments.
    QString store = storeId;
    QString entry = entryId;
    CRdoFolderRef folder;
    // The order matters: the folder is opened only once its store is open, and the reference is
    // tested for null before GetName() is called on it.
    if (!engine.OpenStore(QString(), store) || !engine.OpenFolder(QString(), folder, QString(), entry) ||
        folder.IsNull())
        return QStringLiteral("(not opened)");
    return folder.GetName();
}
} // namespace

// Tests the folder page by working its widgets and comparing the tree's checks, the rows of the
// list and the task that Next fills. init() prepares the profile but no wizard, because
// storesOfTheSameName() has to rewrite the profile first and unreadableProfile() has to take it
// away; the other wizard tests just call Open(). m_ui->Take() hands over the messages since the
// last call and empties the list, so an unexpected message fails the next comparison. waitDialog()
// needs no wizard at all.
class TestWizardFolders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void treeChecksAndSubtrees();
    void selectAllAndUnselectAll();
    void upDownAndRechecksKeepTheUsersOrder();
    void storesOfTheSameName_data();
    void storesOfTheSameName();
    void unreadableProfile();
    void waitDialog();

private:
    // Opens a wizard on the folder page.
    void Open();

    // The first three are owned here and deleted in cleanup(), not at the end of a test, because a
    // failed check leaves the test early.
    CScratch* m_scratch = nullptr;
    CScriptedUiService* m_ui = nullptr;
    COstrelPropSheet* m_wizard = nullptr;
    // The tree and the list belong to the wizard and are set only by Open(). A test that builds
    // the wizard itself has to look them up, as unreadableProfile() does.
    QTreeWidget* m_tree = nullptr;
    QTableWidget* m_list = nullptr;
};

void TestWizardFolders::init()
{
    m_scratch = new CScratch;
    m_ui = new CScriptedUiService;
    // The inbox is not named, yet it appears in the tree; a store made with no folders has one
    // too. That gives seven folders. The two of the trash start unchecked, which leaves the five
    // rows the tests begin with.
    MakeStore(m_scratch->Path(QStringLiteral("Personal")),
              {QStringLiteral("Sent"), QStringLiteral("Trash"), QStringLiteral("Trash/Old"),
               QStringLiteral("Work"), QStringLiteral("Work/Projects"),
               QStringLiteral("Work/Projects/Alpha")});
    UseProfile(m_scratch->Dir.path(),
               {{QStringLiteral("Personal"), m_scratch->Path(QStringLiteral("Personal"))}});
}

void TestWizardFolders::cleanup()
{
    // The wizard goes first, since it writes to the task inside m_scratch. Deleting a null pointer
    // does nothing, so a test without a wizard ends here just as well, and the nulls keep the next
    // cleanup() from deleting twice.
    delete m_wizard;
    m_wizard = nullptr;
    delete m_ui;
    m_ui = nullptr;
    delete m_scratch;
    m_scratch = nullptr;
}

void TestWizardFolders::Open()
{
    // The profile must be in its final state by now, because moving to the folder page loads it.
    m_wizard = new COstrelPropSheet(m_scratch->Task);
    AdvanceTo(*m_wizard, COstrelPropSheet::PAGE_FOLDERS);
    m_tree = Find<QTreeWidget>(*m_wizard, "folderTree");
    m_list = Find<QTableWidget>(*m_wizard, "selectedList");
}

void TestWizardFolders::treeChecksAndSubtrees()
{
    Open();
    // A failed check inside a helper returns only from the helper. The test has to stop by itself,
    // or it would go on with widgets of a page that was not reached.
    if (QTest::currentTestFailed())
        return;
    // Each step starts from the state the last one left. The row counts run 5, 2, 4, 6, 4, 0 and
    // 7.
    QCOMPARE(m_ui->Take(), QStringList());

    // The store is checked; Deleted Items and everything below it are not.
    QTreeWidgetItem* store = TreeItem(m_tree, QStringLiteral("Personal"));
    QCOMPARE(store->checkState(0), Qt::Checked);
    // QIcon has no equality operator, so the cache keys are compared. They agree only if
    // FolderImage() hands out copies of one icon for a number instead of building a new icon each
    // time.
    QCOMPARE(store->icon(0).cacheKey(), CDlgWizard2Page::FolderImage(0).cacheKey());
    QCOMPARE(TreeItem(m_tree, QStringLiteral("Personal/Trash"))->checkState(0), Qt::Unchecked);
    QCOMPARE(TreeItem(m_tree, QStringLiteral("Personal/Trash/Old"))->checkState(0), Qt::Unchecked);
    QCOMPARE(TreeItem(m_tree, QStringLiteral("Personal/Inbox"))->icon(0).cacheKey(),
             CDlgWizard2Page::FolderImage(10).cacheKey());
    const QStringList loaded = {P("Personal/Inbox/"), P("Personal/Sent/"), P("Personal/Work/"),
                                P("Personal/Work/Projects/"), P("Personal/Work/Projects/Alpha/")};
    QCOMPARE(Rows(m_list), loaded);
    QCOMPARE(m_list->item(0, 0)->icon().cacheKey(), CDlgWizard2Page::FolderImage(3).cacheKey());

    // A click on a check box takes the whole subtree with it.
    QTreeWidgetItem* work = TreeItem(m_tree, QStringLiteral("Personal/Work"));
    // Work was checked together with Projects and Alpha, so one click takes three of the five rows
    // away.
    ClickCheckBox(m_tree, work);
    QCOMPARE(work->checkState(0), Qt::Unchecked);
    QCOMPARE(TreeItem(m_tree, QStringLiteral("Personal/Work/Projects/Alpha"))->checkState(0), Qt::Unchecked);
    QCOMPARE(Rows(m_list), QStringList({P("Personal/Inbox/"), P("Personal/Sent/")}));

    // A click beside the check box changes nothing.
    ClickText(m_tree, work);
    QCOMPARE(work->checkState(0), Qt::Unchecked);
    QCOMPARE(m_list->rowCount(), 2);

    // Checking the trash lists it and its sub-folder at the end.
    ClickCheckBox(m_tree, TreeItem(m_tree, QStringLiteral("Personal/Trash")));
    QCOMPARE(Rows(m_list), QStringList({P("Personal/Inbox/"), P("Personal/Sent/"), P("Personal/Trash/"),
                                        P("Personal/Trash/Old/")}));

    // Space on the caret item does the same as a click.
    QTreeWidgetItem* projects = TreeItem(m_tree, QStringLiteral("Personal/Work/Projects"));
    // Space acts on the current item, so that has to be set before the key is sent. Setting it
    // does not touch the check box.
    m_tree->setFocus();
    m_tree->setCurrentItem(projects);
    QTest::keyClick(m_tree, Qt::Key_Space);
    QCOMPARE(projects->checkState(0), Qt::Checked);
    QCOMPARE(TreeItem(m_tree, QStringLiteral("Personal/Work/Projects/Alpha"))->checkState(0), Qt::Checked);
    // A check spreads downwards only: Work keeps its own state although both folders below it are
    // now checked.
    QCOMPARE(work->checkState(0), Qt::Unchecked);
    // Rows 0 to 3 are the inbox, Sent and the two trash folders, so mid(4) is just what Space
    // added.
    QCOMPARE(Rows(m_list).mid(4),
             QStringList({P("Personal/Work/Projects/"), P("Personal/Work/Projects/Alpha/")}));
    QTest::keyClick(m_tree, Qt::Key_Space);
    QCOMPARE(TreeItem(m_tree, QStringLiteral("Personal/Work/Projects/Alpha"))->checkState(0), Qt::Unchecked);
    QCOMPARE(m_list->rowCount(), 4);

    // The store's own check box takes every folder; the store itself is never listed.
    ClickCheckBox(m_tree, store);
    // The store was still checked from loading, although Work below it was not. The first click
    // therefore clears everything, and the second checks all seven folders, the trash included.
    QCOMPARE(m_list->rowCount(), 0);
    ClickCheckBox(m_tree, store);
    QCOMPARE(m_list->rowCount(), 7);
    QVERIFY(!Rows(m_list).contains(P("Personal/")));
    QCOMPARE(m_ui->Take(), QStringList());
}

void TestWizardFolders::selectAllAndUnselectAll()
{
    Open();
    if (QTest::currentTestFailed())
        return;
    Click(Find<QPushButton>(*m_wizard, "selectAll"));
    // The five rows listed at first keep their places and the two trash folders, left out on
    // loading, follow them.
    QCOMPARE(Rows(m_list), QStringList({P("Personal/Inbox/"), P("Personal/Sent/"), P("Personal/Work/"),
                                        P("Personal/Work/Projects/"), P("Personal/Work/Projects/Alpha/"),
                                        P("Personal/Trash/"), P("Personal/Trash/Old/")}));
    Click(Find<QPushButton>(*m_wizard, "unselectAll"));
    QCOMPARE(m_list->rowCount(), 0);
    // The store has no row of its own, so an empty list alone would not show that its check was
    // cleared.
    QCOMPARE(TreeItem(m_tree, QStringLiteral("Personal"))->checkState(0), Qt::Unchecked);

    // Nothing listed: Next is refused.
    m_scratch->Task.SelectedFolders = {{QStringLiteral("kept"), QString(), QString(), QString()}};
    // The planted entry has to survive: a refused Next leaves the task's folders alone instead of
    // storing the empty list.
    Next(*m_wizard);
    QCOMPARE(m_ui->Take(), QStringList{kEmptyList});
    QCOMPARE(m_wizard->currentId(), int(COstrelPropSheet::PAGE_FOLDERS));
    QCOMPARE(m_scratch->Task.FolderPaths(), QStringList{QStringLiteral("kept")});
}

void TestWizardFolders::upDownAndRechecksKeepTheUsersOrder()
{
    Open();
    if (QTest::currentTestFailed())
        return;
    QPushButton* up = Find<QPushButton>(*m_wizard, "up");
    QPushButton* down = Find<QPushButton>(*m_wizard, "down");

    // No row is current yet, so there is nothing to move.
    Click(up);
    QCOMPARE(m_ui->Take(), QStringList{QStringLiteral("Please select item to move")});

    // Alpha, last, goes to the top; Down on the last row and Up on the first do nothing.
    const QStringList loaded = Rows(m_list);
    ClickRow(m_list, 4);
    // Four clicks carry Alpha from row 4 to row 0. The fifth is made on the first row and must
    // change nothing.
    for (int i = 0; i < 5; ++i)
        Click(up);
    QCOMPARE(Rows(m_list),
             QStringList({P("Personal/Work/Projects/Alpha/"), P("Personal/Inbox/"), P("Personal/Sent/"),
                          P("Personal/Work/"), P("Personal/Work/Projects/")}));
    // The current row follows the folder that was moved; without that, repeated clicks would move
    // a different folder each time.
    QCOMPARE(m_list->currentRow(), 0);
    // Row 1 is the inbox. One Down puts it on row 2 and lifts Sent to row 1.
    ClickRow(m_list, 1);
    Click(down);
    QCOMPARE(Rows(m_list).at(2), P("Personal/Inbox/"));
    ClickRow(m_list, 4);
    Click(down);
    QCOMPARE(Rows(m_list).at(4), P("Personal/Work/Projects/"));
    QCOMPARE(m_ui->Take(), QStringList());

    // Unchecking a folder removes its row wherever it stands; re-checking appends it; the moved rows
    // keep their places.
    QTreeWidgetItem* sent = TreeItem(m_tree, QStringLiteral("Personal/Sent"));
    // Sent has moved since loading, so its row has to be found by folder and not by a remembered
    // number.
    ClickCheckBox(m_tree, sent);
    QCOMPARE(Rows(m_list), QStringList({P("Personal/Work/Projects/Alpha/"), P("Personal/Inbox/"),
                                        P("Personal/Work/"), P("Personal/Work/Projects/")}));
    ClickCheckBox(m_tree, sent);
    const QStringList order = {P("Personal/Work/Projects/Alpha/"), P("Personal/Inbox/"), P("Personal/Work/"),
                               P("Personal/Work/Projects/"), P("Personal/Sent/")};
    QCOMPARE(Rows(m_list), order);

    // Next stores the list order with each folder's own ids.
    Next(*m_wizard);
    QCOMPARE(m_wizard->currentId(), int(COstrelPropSheet::PAGE_DATES));
    const CTaskInfo& task = m_scratch->Task;
    QCOMPARE(task.FolderPaths(), order);
    QCOMPARE(task.SelectedFolders.size(), 5);
    for (int i = 0; i < order.size(); ++i)
    {
        const ST_TASK_FOLDER& folder = task.SelectedFolders.at(i);
        QCOMPARE(folder.StoreName, QStringLiteral("Personal"));
        QCOMPARE(FolderName(folder.StoreId, folder.EntryId), order.at(i).section(QLatin1Char('\\'), -2, -2));
    }

    // Back and Next again: the same tree, the same order.
    Back(*m_wizard);
    QCOMPARE(Rows(m_list), order);
    QCOMPARE(m_ui->Take(), QStringList());
}

void TestWizardFolders::storesOfTheSameName_data()
{
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("sameRows");
    // The warning is expected for both data rows, but the ids stay apart in this one. Letter case
    // is thus ignored for the warning and counts when a path is matched to its folder.
    QTest::newRow("names differ in letter case") << QStringLiteral("PERSONAL") << false;
    QTest::newRow("equal names") << QStringLiteral("Personal") << true;
}

void TestWizardFolders::storesOfTheSameName()
{
    QFETCH(QString, second);
    QFETCH(bool, sameRows);
    const QString other = m_scratch->Path(QStringLiteral("Other"));
    MakeStore(other, {});
    // Replaces the profile written by init(), which has to happen before Open() loads it.
    UseProfile(m_scratch->Dir.path(),
               {{QStringLiteral("Personal"), m_scratch->Path(QStringLiteral("Personal"))}, {second, other}});
    Open();
    if (QTest::currentTestFailed())
        return;
    Click(Find<QPushButton>(*m_wizard, "unselectAll"));
    ClickCheckBox(m_tree, TreeItem(m_tree, QStringLiteral("Personal/Inbox")));
    // Taken by position, since a path of names cannot single out the second store when both are
    // called Personal.
    QTreeWidgetItem* otherInbox = m_tree->topLevelItem(1)->child(0);
    ClickCheckBox(m_tree, otherInbox);
    QCOMPARE(m_list->rowCount(), 2);
    Next(*m_wizard);
    // This message only warns: unlike the one for an empty list, it lets the wizard move on.
    QCOMPARE(m_ui->Take(), QStringList{kIdentical});
    QCOMPARE(m_wizard->currentId(), int(COstrelPropSheet::PAGE_DATES));

    const CTaskInfo& task = m_scratch->Task;
    QCOMPARE(task.FolderPaths(), QStringList({P("Personal/Inbox/"), second + QStringLiteral("\\Inbox\\")}));
    const ST_TASK_FOLDER& firstRow = task.SelectedFolders.at(0);
    const ST_TASK_FOLDER& secondRow = task.SelectedFolders.at(1);
    if (sameRows)
    {
        // Equal paths cannot be told apart: both rows carry the first store's folder.
        QCOMPARE(secondRow.StoreId, firstRow.StoreId);
        QCOMPARE(secondRow.EntryId, firstRow.EntryId);
    }
    else
    {
        QVERIFY(secondRow.StoreId != firstRow.StoreId);
        QCOMPARE(QStringList({firstRow.StoreName, secondRow.StoreName}),
                 QStringList({QStringLiteral("Personal"), second}));
    }
}

void TestWizardFolders::unreadableProfile()
{
    const QString profile = m_scratch->Path(QStringLiteral("profile.ini"));
    // Renaming makes the profile unreadable in a way that can be undone further down.
    QVERIFY(QFile::rename(profile, profile + QStringLiteral(".away")));
    m_wizard = new COstrelPropSheet(m_scratch->Task);
    AdvanceTo(*m_wizard, COstrelPropSheet::PAGE_MODE);
    if (QTest::currentTestFailed())
        return;
    Next(*m_wizard);
    // The message can arrive after Next() has returned, so it is polled for. Messages is read here
    // because Take() would empty the list at each try.
    QTRY_COMPARE(m_ui->Messages, QStringList{QStringLiteral(
                                     "Please make sure outlook is installed and configured properly")});
    // Drops the message just checked, so that the next comparison sees only the new one.
    m_ui->Take();
    QTreeWidget* tree = Find<QTreeWidget>(*m_wizard, "folderTree");
    QCOMPARE(tree->topLevelItemCount(), 0);
    Next(*m_wizard);
    QCOMPARE(m_ui->Take(), QStringList{kEmptyList});

    // The next activation tries again.
    QVERIFY(QFile::rename(profile + QStringLiteral(".away"), profile));
    Back(*m_wizard);
    Next(*m_wizard);
    // Loading goes on after Next() returns, so the tree has to be waited for.
    QTRY_COMPARE(tree->topLevelItemCount(), 1);
    QCOMPARE(Find<QTableWidget>(*m_wizard, "selectedList")->rowCount(), 5);
    QCOMPARE(m_ui->Take(), QStringList());
}

void TestWizardFolders::waitDialog()
{
    // Both semaphores start at zero and fix the timing: the first tells the test that the paths
    // were sent, the second holds the worker until the attempts to close are over. They are
    // declared before the dialog, and so outlive it, because the worker uses them by reference.
    QSemaphore reported;
    QSemaphore release;
    QThread* worker = nullptr;
    CDlgPleaseWait dialog(
        [&](const std::function<void(const QString&)>& showPath)
        {
            // Written before reported.release() and read after the matching acquire, so the two
            // threads do not race for it.
            worker = QThread::currentThread();
            showPath(QStringLiteral("\\\\Personal\\Inbox"));
            showPath(QStringLiteral("\\\\Personal\\Work"));
            reported.release();
            release.acquire();
        });
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    // open() returns at once. exec() would block the test while the worker waits for the test to
    // release it.
    dialog.open();
    // The limit of ten seconds turns a worker that does not start into a failure instead of a
    // hang. This thread handles no events while it waits, so showPath must not wait for it either.
    QVERIFY(reported.tryAcquire(1, 10000));
    QTRY_COMPARE(dialog.FolderText(), QStringLiteral("\\\\Personal\\Work"));
    QVERIFY(worker && worker != QThread::currentThread());

    // Neither Esc nor Enter nor a close request ends it while the worker runs.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QTest::keyClick(&dialog, Qt::Key_Return);
    QTest::keyClick(&dialog, Qt::Key_Enter);
    dialog.close();
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.IsWorking());

    // From here the dialog ends by itself. A single accepted signal shows that the keys and the
    // close request before left no second ending behind.
    release.release();
    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(accepted.size(), 1);
}

// Supplies main() with an application object and runs the slots in turn. The include below it is
// needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestWizardFolders)
#include "tst_wizardfolders.moc"
