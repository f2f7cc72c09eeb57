// The run driver over real Maildir stores: the progress rows and their texts, both modes, the pool
// of the search across folders, and stop requests.

#include "../mailstore/component/MaildirFixture.h"

#include "../tasks/TaskFileBytes.h"
#include "engine/IRunReporter.h"
#include "mailstore/maildir/CMaildirStore.h"
#include "run/CRunDriver.h"
#include "tasks/CTaskFile.h"
#include "tasks/CTaskInfo.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <functional>

using namespace MaildirFixture;

namespace
{
// The stop of the test's run; a recorder requests it when a given status appears.
std::stop_source g_stop;
// Called with every status the run reports, as it reports it.
std::function<void(int row, const QString& text)> g_onStatus;

// Records what the run reports; can request a stop when a given status text appears.
class CRecorder : public IRunReporter
{
public:
    // One progress row, found in rows at the index that AddProgressRow handed to the run. Count
    // starts at -1, so a row whose count was not set shows up as "|-1" in Finals(), while "|0"
    // proves that the run reported a zero itself.
    struct ST_ROW
    {
        QString Folder;
        // Kept in the order reported, so a test can look for a passing text as well as the last
        // one.
        QStringList Statuses;
        int Count = -1;
    };
    QList<ST_ROW> rows;
    QList<ST_RESULT_ROW> results;
    // Compared with the whole status text, not a part of it; left empty, it requests no stop.
    QString stopAtStatus;

    // The index returned is the row number the run passes to later calls. Rows are appended and
    // not removed, so a number stays good for the recorder's whole life.
    int AddProgressRow(const QString& folderText) override
    {
        rows.append(ST_ROW{folderText, {}, -1});
        return int(rows.size()) - 1;
    }
    void SetProgressStatus(int row, const QString& text, RunColour) override
    {
        // Recorded before the stop and the hook, so the status that sets them off is in the list
        // too.
        rows[row].Statuses.append(text);
        // The stop is requested while the run is still inside this call, which fixes the point it
        // has reached: whatever it does after reporting this status, it does with the stop already
        // set.
        if (!stopAtStatus.isEmpty() && text == stopAtStatus)
            g_stop.request_stop();
        if (g_onStatus)
            g_onStatus(row, text);
    }
    void SetProgressCount(int row, int count, RunColour) override { rows[row].Count = count; }
    void SetProgressPercent(int) override {}
    void AddResultRow(const ST_RESULT_ROW& row) override { results.append(row); }

    // One line per row as "folder|last status|count", for example "Mailbox\Inbox\|Done|1". It
    // takes the last status of each row, so each row must have had at least one before this is
    // called.
    QStringList Finals() const
    {
        QStringList finals;
        for (const ST_ROW& row : rows)
            finals.append(row.Folder + QLatin1Char('|') + row.Statuses.last() + QLatin1Char('|') +
                          QString::number(row.Count));
        return finals;
    }
};

// Noon of a fixed day plus the given minutes: Stored(3) is 12:03. Copies with the same bytes can
// thus carry different times that don't depend on when the test runs.
QDateTime Stored(int minute)
{
    return QDateTime(QDate(2024, 3, 4), QTime(12, 0)).addSecs(60 * minute);
}
} // namespace

// Each test puts messages into the Maildir store that init() makes, describes the work with Task()
// and drives it with Run(). It then checks up to three traces: the recorder's rows and results,
// m_outcome, and the files left on disk. The disk check matters most where copies must survive,
// since a status text alone can't show that.
class TestRunDriver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void storeAndFolderParts_data();
    void storeAndFolderParts();
    void rowsOfEveryKind();
    void standardModeSearchesEachFolderAlone();
    void advanceModeAcrossFolders();
    void threeFoldersAllMatching();
    void stopInTheFolderPhase();
    void stopInThePairSearch();
    void shortListsAreReadSafely();
    void missingPlacesAreFailuresAndNeverMade_data();
    void missingPlacesAreFailuresAndNeverMade();
    void failedActionsAreCounted();
    void checkBeforeRun_data();
    void checkBeforeRun();
    void pairDifferingInSkippedCharacters();
    void storeInUseIsNotChanged();
    void storeClaimedBetweenFolders_data();
    void storeClaimedBetweenFolders();

private:
    // Returns the recorder by value and overwrites m_outcome, so the outcome of one run has to be
    // checked before the next one starts.
    CRecorder Run(const CTaskInfo& task, const QString& stopAt = QString(), bool dryRun = false);

    // What the last Run came to.
    ST_RUN_OUTCOME m_outcome;
    // With standardMode 1 each folder is searched alone; with 0 the folders are then compared with
    // each other too. The default action 4 marks a duplicate in place, action 1 removes it, and
    // actions 5 and 6 need a target folder.
    CTaskInfo Task(const QStringList& folders, int standardMode, int action = 4) const;
    // An empty path gives the directory of the Inbox, which is why tests put a message in
    // Dir(QString()) and expect it under "Mailbox\Inbox\".
    QString Dir(const QString& path) const { return FolderDir(m_root, ELayout::PlusPlus, path); }

    // Made by init() and deleted by cleanup(), which also removes the directory with the stores,
    // profile and state below it.
    QTemporaryDir* m_tmp = nullptr;
    QString m_root;
};

// Qt Test calls this before each test function and again before each data row, so a row never sees
// messages or folders that an earlier one left.
void TestRunDriver::init()
{
    // A stop source can't be taken back once a stop is requested. Without a new one, the tests
    // after stopInTheFolderPhase would start already stopped.
    g_stop = std::stop_source();
    g_onStatus = nullptr;
    m_tmp = new QTemporaryDir;
    m_root = m_tmp->filePath(QStringLiteral("Maildir"));
    MakeStore(m_root, ELayout::PlusPlus);
    MakeMaildir(Dir(QStringLiteral("Archive")));
    // Ties the store name "Mailbox", the first part of the folder texts in the tasks, to the
    // directory just made.
    UseProfile(m_tmp->path(), {{QStringLiteral("Mailbox"), m_root, QStringLiteral("maildir++")}});
    // Store locks are kept below this directory, so a run of the test can't collide with locks in
    // the user's own state directory. Tree() leaves out the same "state" path.
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_tmp->filePath(QStringLiteral("state"))));
}

void TestRunDriver::cleanup()
{
    // The hook is global and may hold references to a finished test's locals, so it must not
    // outlive that test.
    g_onStatus = nullptr;
    delete m_tmp;
    m_tmp = nullptr;
}

// The three empty strings leave the entry without ids, so a run has to find the store and folder
// by name. Tests that need a store id set it on the task afterwards.
CTaskInfo TestRunDriver::Task(const QStringList& folders, int standardMode, int action) const
{
    CTaskInfo task;
    task.FolderCollection = standardMode;
    for (const QString& folder : folders)
        task.SelectedFolders.append({folder, QString(), QString(), QString()});
    task.Period.IfPredefined = 1;
    task.Action.ImplementOption = action;
    return task;
}

CRecorder TestRunDriver::Run(const CTaskInfo& task, const QString& stopAt, bool dryRun)
{
    CRecorder recorder;
    // Must be set before RunTask(), which reports its statuses while it runs.
    recorder.stopAtStatus = stopAt;
    ST_RUN_CONTEXT context;
    // The token belongs to the current g_stop. A second Run() in the same test after a requested
    // stop would therefore begin stopped.
    context.Stop = g_stop.get_token();
    context.DryRun = dryRun;
    CRunDriver driver(task, recorder, context);
    driver.RunTask();
    // Read while the driver still exists; the tests look at this copy after it is gone.
    m_outcome = driver.Outcome();
    return recorder;
}

// The text is split at its first backslash: "Personal Folders\Inbox\Old" gives the store "Personal
// Folders" and the folder "Inbox\Old".
void TestRunDriver::storeAndFolderParts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("store");
    QTest::addColumn<QString>("folder");
    QTest::newRow("nested") << QStringLiteral("Personal Folders\\Inbox\\Old")
                            << QStringLiteral("Personal Folders") << QStringLiteral("Inbox\\Old");
    // Without a backslash there is no store part at all, not a store with an empty folder. The
    // "Mailbox" entry of rowsOfEveryKind depends on this: its row ends as Done with no store
    // opened.
    QTest::newRow("store alone") << QStringLiteral("Mailbox") << QString() << QString();
    QTest::newRow("leading backslash") << QStringLiteral("\\Inbox\\") << QString() << QString();
    QTest::newRow("store and backslash")
        << QStringLiteral("Mailbox\\") << QStringLiteral("Mailbox") << QString();
}

void TestRunDriver::storeAndFolderParts()
{
    QFETCH(QString, text);
    QFETCH(QString, store);
    QFETCH(QString, folder);
    QCOMPARE(CRunDriver::StorePart(text), store);
    QCOMPARE(CRunDriver::FolderPart(text), folder);
}

// Five entries that each take another way through the folder phase: an unknown store, a text
// without a store part, two real folders of one store, and a folder name that isn't found. A
// failing entry must not keep the later ones from running.
void TestRunDriver::rowsOfEveryKind()
{
    CTaskInfo task = Task({QStringLiteral("Nowhere\\Inbox\\"), QStringLiteral("Mailbox"),
                           QStringLiteral("Mailbox\\Inbox\\"), QStringLiteral("Mailbox\\Work\\"),
                           QStringLiteral("Mailbox\\bad/name\\")},
                          1);
    // The ids the wizard stores: with them, consecutive entries of a store share its opening.
    COstrelOutlookFile engine;
    QVERIFY(engine.StartSession());
    QString storeId;
    QVERIFY(engine.OpenStore(QStringLiteral("Mailbox"), storeId));
    // Entries 2 to 4 are the ones that name a folder in Mailbox. Entries 0 and 1 keep their empty
    // ids, as neither leads to a store that can be opened.
    for (int i = 2; i < 5; ++i)
        task.SelectedFolders[i].StoreId = storeId;
    const CRecorder run = Run(task);
    // Six rows for five entries: the comparison row is added in standard mode too and ends with a
    // count of 0.
    QCOMPARE(run.Finals(),
             (QStringList{QStringLiteral("Nowhere\\Inbox\\|Opening Store fail... (the store \"Nowhere\" "
                                         "was not found)|0"),
                          QStringLiteral("Mailbox|Done|0"), QStringLiteral("Mailbox\\Inbox\\|Done|0"),
                          QStringLiteral("Mailbox\\Work\\|Done|0"),
                          QStringLiteral("Mailbox\\bad/name\\|Folder not found|0"),
                          QStringLiteral("Comparing two folders|Done|0")}));
    // A store alone (no store part, no store name) opens nothing; the same store is opened once for
    // consecutive entries.
    QCOMPARE(run.rows.at(1).Statuses, (QStringList{QStringLiteral("Processing..."), QStringLiteral("Done")}));
    // Entry 2 is the first to need Mailbox, so the opening shows in its row. Entry 3 has the same
    // store id and must go on without another "Opening Store...".
    QVERIFY(run.rows.at(2).Statuses.contains(QStringLiteral("Opening Store Success...")));
    QVERIFY(run.rows.at(2).Statuses.contains(QStringLiteral("Processing folder...Inbox\\")));
    QVERIFY(!run.rows.at(3).Statuses.contains(QStringLiteral("Opening Store...")));
    QCOMPARE(run.rows.at(0).Statuses.first(), QStringLiteral("Processing..."));

    // No folder at all: only the comparison row.
    QCOMPARE(Run(Task({}, 0)).Finals(), QStringList{QStringLiteral("Comparing two folders|Done|0")});
}

// Three equal mails, two in Inbox and one in Work. Inbox reports one duplicate, Work none, because
// a copy in another folder doesn't count when each folder is searched alone.
void TestRunDriver::standardModeSearchesEachFolderAlone()
{
    const QByteArray mail = Mail("Twice here");
    PutMessage(Dir(QString()), "1.a.host", mail, Stored(1));
    PutMessage(Dir(QString()), "1.b.host", mail, Stored(2));
    PutMessage(Dir(QStringLiteral("Work")), "1.c.host", mail, Stored(3));
    const CRecorder run =
        Run(Task({QStringLiteral("Mailbox\\Inbox\\"), QStringLiteral("Mailbox\\Work\\")}, 1));
    QCOMPARE(run.Finals(),
             (QStringList{QStringLiteral("Mailbox\\Inbox\\|Done|1"), QStringLiteral("Mailbox\\Work\\|Done|0"),
                          QStringLiteral("Comparing two folders|Done|0")}));
    QCOMPARE(run.results.size(), 1);
}

void TestRunDriver::advanceModeAcrossFolders()
{
    // Inbox holds X twice: its second copy is a duplicate inside the folder and never enters the pool,
    // so Work's copy pairs with the first one only.
    const QByteArray mail = Mail("Everywhere");
    PutMessage(Dir(QString()), "2.a.host", mail, Stored(1));
    PutMessage(Dir(QString()), "2.b.host", mail, Stored(2));
    PutMessage(Dir(QStringLiteral("Work")), "2.c.host", mail, Stored(3));
    PutMessage(Dir(QStringLiteral("Work")), "2.d.host", Mail("Only in Work"), Stored(4));
    const CRecorder run =
        Run(Task({QStringLiteral("Mailbox\\Inbox\\"), QStringLiteral("Mailbox\\Work\\")}, 0));
    // Inbox counts its inner duplicate and the comparison row counts the pair with Work, which
    // makes the two results checked below. Work's own count stays 0 even though its copy is the
    // one marked.
    QCOMPARE(run.Finals(),
             (QStringList{QStringLiteral("Mailbox\\Inbox\\|Done|1"), QStringLiteral("Mailbox\\Work\\|Done|0"),
                          QStringLiteral("Comparing two folders|Done|1")}));
    QCOMPARE(run.results.size(), 2);
    QCOMPARE(run.results.at(1).Location,
             QStringLiteral("Duplicate in (Mailbox\\Inbox\\) and (Mailbox\\Work\\)"));
    // The pool holds 3 of the 4 messages: the first Inbox copy and both mails of Work. The numbers
    // in the status start at 0, so "2 of 3" is the last message.
    QVERIFY(run.rows.last().Statuses.contains(QStringLiteral("Processing (0 of 3)")));
    QVERIFY(run.rows.last().Statuses.contains(QStringLiteral("Processing (2 of 3)")));
    // Action 4 writes its mark into the message file itself, so the file shows which side of the
    // pair was acted on.
    QVERIFY(
        ReadFile(MessageFiles(Dir(QStringLiteral("Work"))).first()).contains("This message is duplicate"));
}

// Three equal mails make two results, not three. Work and Archive are each paired with the Inbox
// copy, and no result pairs them with each other, which would act on one of them twice.
void TestRunDriver::threeFoldersAllMatching()
{
    const QByteArray mail = Mail("Three times");
    PutMessage(Dir(QString()), "3.a.host", mail, Stored(1));
    PutMessage(Dir(QStringLiteral("Work")), "3.b.host", mail, Stored(2));
    PutMessage(Dir(QStringLiteral("Archive")), "3.c.host", mail, Stored(3));
    const CRecorder run = Run(Task({QStringLiteral("Mailbox\\Inbox\\"), QStringLiteral("Mailbox\\Work\\"),
                                    QStringLiteral("Mailbox\\Archive\\")},
                                   0));
    QCOMPARE(run.results.size(), 2);
    QCOMPARE(run.results.at(0).Location,
             QStringLiteral("Duplicate in (Mailbox\\Inbox\\) and (Mailbox\\Work\\)"));
    QCOMPARE(run.results.at(1).Location,
             QStringLiteral("Duplicate in (Mailbox\\Inbox\\) and (Mailbox\\Archive\\)"));
    QCOMPARE(run.rows.last().Count, 2);
    // The kept copy stays untouched.
    QCOMPARE(ReadFile(MessageFiles(Dir(QString())).first()), mail);
}

// The stop falls while Inbox is being processed. Work gets no row at all, and its two equal mails
// stay although action 1 would have removed one. The Inbox row and the comparison row still end as
// "Done", so the stop has to be read from m_outcome, not from the rows.
void TestRunDriver::stopInTheFolderPhase()
{
    const QByteArray mail = Mail("Stop early");
    PutMessage(Dir(QStringLiteral("Work")), "4.a.host", mail, Stored(1));
    PutMessage(Dir(QStringLiteral("Work")), "4.b.host", mail, Stored(2));
    const CRecorder run =
        Run(Task({QStringLiteral("Mailbox\\Inbox\\"), QStringLiteral("Mailbox\\Work\\")}, 0, 1),
            QStringLiteral("Processing folder...Inbox\\"));
    QCOMPARE(run.Finals(), (QStringList{QStringLiteral("Mailbox\\Inbox\\|Done|0"),
                                        QStringLiteral("Comparing two folders|Done|0")}));
    QCOMPARE(MessageFiles(Dir(QStringLiteral("Work"))).size(), 2);
    QVERIFY(m_outcome.Stopped);
    QVERIFY(!m_outcome.Succeeded());
    QVERIFY(m_outcome.FailureMessage(false).startsWith(QStringLiteral("The run was stopped")));
}

// "Processing (0 of 2)" comes from the comparison row, so the folder phase is over and both mails
// are in the pool. They would match and Work's copy would be removed; the stop has to take hold
// before that first pair is acted on.
void TestRunDriver::stopInThePairSearch()
{
    const QByteArray mail = Mail("Stop late");
    PutMessage(Dir(QString()), "5.a.host", mail, Stored(1));
    PutMessage(Dir(QStringLiteral("Work")), "5.b.host", mail, Stored(2));
    const CRecorder run =
        Run(Task({QStringLiteral("Mailbox\\Inbox\\"), QStringLiteral("Mailbox\\Work\\")}, 0, 1),
            QStringLiteral("Processing (0 of 2)"));
    QVERIFY(run.results.isEmpty());
    QCOMPARE(run.rows.last().Statuses.last(), QStringLiteral("Done"));
    QCOMPARE(MessageFiles(Dir(QStringLiteral("Work"))).size(), 1);
}

void TestRunDriver::shortListsAreReadSafely()
{
    const QByteArray mail = Mail("Short lists");
    PutMessage(Dir(QString()), "6.a.host", mail, Stored(1));
    PutMessage(Dir(QString()), "6.b.host", mail, Stored(2));
    // A task file whose id lines stop short of its folders.
    const QString path = m_tmp->filePath(QStringLiteral("short.DTSK"));
    // Two folders but a single id line: the second folder has no STORE_ID to go with it.
    QVERIFY(WriteBytes(
        path, TaskLines({QStringLiteral("SELECTED_FOLDER Mailbox\\Inbox\\"), QStringLiteral("STORE_ID "),
                         QStringLiteral("SELECTED_FOLDER Mailbox\\Work\\")})));
    CTaskInfo read;
    QVERIFY(CTaskFile::ReadTaskFile(read, path));
    CTaskInfo task = Task({}, 1);
    // The folder list alone comes from the file; mode, period and action are those of Task().
    task.SelectedFolders = read.SelectedFolders;
    const CRecorder run = Run(task);
    QCOMPARE(run.Finals(),
             (QStringList{QStringLiteral("Mailbox\\Inbox\\|Done|1"), QStringLiteral("Mailbox\\Work\\|Done|0"),
                          QStringLiteral("Comparing two folders|Done|0")}));
}

namespace
{
// Every path below dir, so a test can see that nothing was made or removed.
QStringList Tree(const QString& dir)
{
    QStringList paths;
    // Maildir++ folders are directories whose names begin with a dot, so without Hidden a newly
    // made folder would go unnoticed. System adds entries such as broken links.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        // The run's own state (its store locks) lives beside the stores, not in them.
        const QString path = it.next();
        if (!path.startsWith(dir + QStringLiteral("/state")))
            paths.append(path);
    }
    // QDirIterator promises no order, and the tests compare two of these lists for equality.
    paths.sort();
    return paths;
}
} // namespace

// Both modes have to give the same rows and leave the disk alone: a preview must report what a
// real run would fail on.
void TestRunDriver::missingPlacesAreFailuresAndNeverMade_data()
{
    QTest::addColumn<bool>("dryRun");
    QTest::newRow("preview") << true;
    QTest::newRow("run") << false;
}

void TestRunDriver::missingPlacesAreFailuresAndNeverMade()
{
    QFETCH(bool, dryRun);
    // A second store whose folder is no Maildir at all: a searched folder is never made in it either.
    const QString plain = m_tmp->filePath(QStringLiteral("Documents"));
    QVERIFY(QDir().mkpath(plain));
    QFile note(plain + QStringLiteral("/note.txt"));
    QVERIFY(note.open(QIODevice::WriteOnly) && note.write("not mail\n") == 9);
    note.close();
    // Takes the place of the profile from init(), so Mailbox has to be listed again. The snapshot
    // below comes after this and the note, so that the test's own files don't count as changes.
    UseProfile(m_tmp->path(), {{QStringLiteral("Mailbox"), m_root, QStringLiteral("maildir++")},
                               {QStringLiteral("Plain"), plain, QString()}});
    const QStringList before = Tree(m_tmp->path());

    const CRecorder run = Run(Task({QStringLiteral("Mailbox\\Missing\\"), QStringLiteral("Plain\\Inbox\\"),
                                    QStringLiteral("Nowhere\\Inbox\\")},
                                   1, 1),
                              QString(), dryRun);
    QCOMPARE(run.Finals().at(0), QStringLiteral("Mailbox\\Missing\\|Folder not found|0"));
    QVERIFY(run.Finals().at(1).startsWith(QStringLiteral("Plain\\Inbox\\|")));
    // The exact text for a directory that is no Maildir is left open; what counts is that the row
    // doesn't end as a plain "Done".
    QVERIFY(!run.Finals().at(1).contains(QStringLiteral("|Done|")));
    QCOMPARE(
        run.Finals().at(2),
        QStringLiteral("Nowhere\\Inbox\\|Opening Store fail... (the store \"Nowhere\" was not found)|0"));
    // One each for the missing folder, the directory that is no Maildir and the unknown store.
    // Failures to find a folder and to open a store go into the same count.
    QCOMPARE(m_outcome.PlacesFailed, 3);
    QVERIFY(!m_outcome.Succeeded());
    QVERIFY(m_outcome.FailureMessage(dryRun).contains(QStringLiteral("3 of the stores and folders")));
    QCOMPARE(Tree(m_tmp->path()), before);
}

void TestRunDriver::failedActionsAreCounted()
{
    // Maildir++ cannot hold "Dups.x": every move fails, each is counted, the originals stay.
    const QByteArray mail = Mail("Cannot move");
    PutMessage(Dir(QString()), "7.a.host", mail, Stored(1));
    PutMessage(Dir(QString()), "7.b.host", mail, Stored(2));
    PutMessage(Dir(QString()), "7.c.host", mail, Stored(3));
    // Of three equal mails one is kept, so there are two moves to try. The row then reads "Done: 2
    // of 2 actions failed (" followed by a reason, which is why only the start of the text is
    // compared.
    CTaskInfo task = Task({QStringLiteral("Mailbox\\Inbox\\")}, 1, 6);
    task.Action.ImplementSubFolder = QStringLiteral("Dups.x\\");
    const CRecorder run = Run(task);
    QVERIFY2(run.rows.at(0).Statuses.last().startsWith(QStringLiteral("Done: 2 of 2 actions failed (")),
             qPrintable(run.rows.at(0).Statuses.last()));
    QCOMPARE(m_outcome.Actions.Failed, 2);
    QVERIFY(!m_outcome.Succeeded());
    QVERIFY(m_outcome.FailureMessage(false).contains(QStringLiteral("2 of 2 actions on duplicates failed")));
    QCOMPARE(MessageFiles(Dir(QString())).size(), 3);

    // A run whose every action succeeds says so.
    task.Action.ImplementSubFolder = QStringLiteral("Dups\\");
    // The failed run left all three mails in the Inbox, so the same task meets the same two
    // duplicates again, now with a target name that the layout can hold.
    Run(task);
    QVERIFY(m_outcome.Succeeded());
    QCOMPARE(m_outcome.Actions.Done, 2);
    QCOMPARE(m_outcome.FailureMessage(false), QString());
    QCOMPARE(MessageFiles(Dir(QStringLiteral("Dups"))).size(), 1);
}

// An empty refusal means the task must be accepted; otherwise the text is a part the answer has to
// contain.
void TestRunDriver::checkBeforeRun_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("no action") << 0 << QString() << QStringLiteral("unknown (code 0)");
    QTest::newRow("code 7") << 7 << QString() << QStringLiteral("unknown (code 7)");
    QTest::newRow("negative") << -1 << QString() << QStringLiteral("unknown (code -1)");
    QTest::newRow("flag") << 4 << QString() << QString();
    QTest::newRow("new folder") << 5 << QStringLiteral("Dups\\") << QString();
    // Written in lower case on purpose of the check: a target that differs from the store's Work
    // folder in case must not be refused.
    QTest::newRow("existing folder") << 6 << QStringLiteral("work\\") << QString();
    QTest::newRow("name the layout cannot hold")
        << 6 << QStringLiteral("Dups.x\\") << QStringLiteral("Dups.x");
    // The first level is a good name for a new folder and the second is not. The answer must name
    // "Sub.y", so the levels below a folder that doesn't exist yet are checked as well.
    QTest::newRow("below a new folder") << 5 << QStringLiteral("New\\Sub.y\\") << QStringLiteral("Sub.y");
    QTest::newRow("parent") << 6 << QStringLiteral("..\\") << QStringLiteral("not a folder below the store");
    QTest::newRow("empty") << 5 << QString() << QStringLiteral("names no target folder");
}

void TestRunDriver::checkBeforeRun()
{
    QFETCH(int, action);
    QFETCH(QString, target);
    QFETCH(QString, refusal);
    CTaskInfo task = Task({QStringLiteral("Mailbox\\Inbox\\")}, 1, action);
    task.TaskName = QStringLiteral("Checked");
    task.Action.ImplementSubFolder = target;
    const QStringList before = Tree(m_tmp->path());
    CRecorder recorder;
    // The driver is asked without RunTask() being called, and an empty answer means the task may
    // run. A refusal must also quote the task's name, so that the user can tell which task it is
    // about.
    const QString answer = CRunDriver(task, recorder, ST_RUN_CONTEXT()).CheckBeforeRun();
    if (refusal.isEmpty())
        QCOMPARE(answer, QString());
    else
        QVERIFY2(answer.contains(refusal) && answer.contains(QStringLiteral("\"Checked\"")),
                 qPrintable(answer));
    // Holds for accepted tasks too: checking the target "Dups\" must not make that folder already.
    QCOMPARE(Tree(m_tmp->path()), before);
}

void TestRunDriver::pairDifferingInSkippedCharacters()
{
    // The bodies differ only in characters the fingerprint skips: the full comparison tells them apart.
    PutMessage(Dir(QString()), "8.a.host", Mail("Pair", "abXd\n"), Stored(1));
    PutMessage(Dir(QStringLiteral("Work")), "8.b.host", Mail("Pair", "abYd\n"), Stored(2));
    // Action 1 would remove one of the mails if equal fingerprints were taken as proof, so the
    // file counts below show that the full comparison has the last word.
    const CRecorder run =
        Run(Task({QStringLiteral("Mailbox\\Inbox\\"), QStringLiteral("Mailbox\\Work\\")}, 0, 1));
    QVERIFY(run.results.isEmpty());
    QCOMPARE(MessageFiles(Dir(QString())).size(), 1);
    QCOMPARE(MessageFiles(Dir(QStringLiteral("Work"))).size(), 1);
}

void TestRunDriver::storeInUseIsNotChanged()
{
    const QByteArray mail = Mail("Two runs");
    PutMessage(Dir(QString()), "9.a.host", mail, Stored(1));
    PutMessage(Dir(QString()), "9.b.host", mail, Stored(2));
    const QStringList before = MessageFiles(Dir(QString()));

    // Another run holds the store: this one changes nothing in it and says why.
    auto other = std::make_unique<CMaildirStore>(QStringLiteral("Mailbox"), m_root,
                                                 CMaildirStore::ELayout::MaildirPlusPlus);
    QString reason;
    // The claim lasts as long as the store object, up to other.reset() below. Two objects in one
    // process stand for two runs here, so the lock has to keep out a second holder within the same
    // process as well.
    QVERIFY(other->LockForChanges(&reason));
    const CTaskInfo task = Task({QStringLiteral("Mailbox\\Inbox\\")}, 1, 1);
    const CRecorder run = Run(task);
    QVERIFY2(run.rows.at(0).Statuses.last().contains(QStringLiteral("Another Quorvel run")),
             qPrintable(run.rows.at(0).Statuses.last()));
    QVERIFY(run.results.isEmpty());
    // A store that can't be claimed counts as a failed place, not as a failed action, since no
    // action was tried.
    QCOMPARE(m_outcome.PlacesFailed, 1);
    QCOMPARE(MessageFiles(Dir(QString())), before);

    // A preview changes nothing, so it needs no claim on the store.
    QCOMPARE(Run(task, QString(), true).results.size(), 1);
    QVERIFY(m_outcome.Succeeded());

    // Once the other run is over, the store can be changed again.
    other.reset();
    // The same task, unchanged, now removes one of the two copies: the earlier refusal left
    // nothing behind that would hinder it.
    Run(task);
    QVERIFY(m_outcome.Succeeded());
    QCOMPARE(MessageFiles(Dir(QString())).size(), 1);
}

// The store's own id can't be written down here, because init() makes a new store directory for
// each row after this function has run. The flag tells the test to ask the store itself.
void TestRunDriver::storeClaimedBetweenFolders_data()
{
    QTest::addColumn<bool>("ownId");
    QTest::addColumn<QString>("taskStoreId");
    QTest::newRow("no store id") << false << QString();
    QTest::newRow("id of the store at another path")
        << false << QStringLiteral("maildir:%1").arg(QString(40, QLatin1Char('0')));
    QTest::newRow("the store's own id") << true << QString();
}

void TestRunDriver::storeClaimedBetweenFolders()
{
    QFETCH(bool, ownId);
    QFETCH(QString, taskStoreId);
    // Holds no claim yet; the hook below tries to take one at each status while the run goes
    // through its folders.
    auto rival = std::make_unique<CMaildirStore>(QStringLiteral("Mailbox"), m_root,
                                                 CMaildirStore::ELayout::MaildirPlusPlus);
    if (ownId)
        taskStoreId = rival->StoreId();
    const QByteArray mail = Mail("Claimed");
    PutMessage(Dir(QString()), "10.a.host", mail, Stored(1));
    PutMessage(Dir(QString()), "10.b.host", mail, Stored(2));
    PutMessage(Dir(QStringLiteral("Work")), "10.c.host", mail, Stored(3));
    PutMessage(Dir(QStringLiteral("Work")), "10.d.host", mail, Stored(4));
    // Two folders of one store in standard mode: the moment between them is where a run could let
    // go of its claim and take it again.
    CTaskInfo task = Task({QStringLiteral("Mailbox\\Inbox\\"), QStringLiteral("Mailbox\\Work\\")}, 1, 1);
    for (ST_TASK_FOLDER& folder : task.SelectedFolders)
        folder.StoreId = taskStoreId;

    // A second run may start at any moment once this one holds the store; until this one has been
    // through its folders it must meet the claim, whatever the task's store ids.
    bool claimed = false;
    QString takenAt;
    g_onStatus = [&](int row, const QString& text)
    {
        if (text == QLatin1String("Opening Store Success..."))
            claimed = true;
        QString reason;
        // The order of the conditions matters, as LockForChanges really takes the store when it
        // succeeds. Before the first "Opening Store Success..." it would lock out the run under
        // test. Rows 0 and 1 are the folders; row 2 is the comparison, where the run may already
        // have let go. After one success takenAt is set and the first place is kept.
        if (claimed && row < task.SelectedFolders.size() && takenAt.isEmpty() &&
            rival->LockForChanges(&reason))
            takenAt = QStringLiteral("row %1, \"%2\"").arg(row).arg(text);
    };
    Run(task);
    // Cleared before the checks, which can leave the function early while the hook still refers to
    // its locals.
    g_onStatus = nullptr;
    QVERIFY2(takenAt.isEmpty(), qPrintable(QStringLiteral("another run took the store at ") + takenAt));
    QVERIFY2(m_outcome.Succeeded(), qPrintable(m_outcome.FirstPlaceFailure));
    // Each folder goes from two copies to one. The mails left in Inbox and Work are equal, but
    // standard mode doesn't compare them.
    QCOMPARE(MessageFiles(Dir(QString())).size(), 1);
    QCOMPARE(MessageFiles(Dir(QStringLiteral("Work"))).size(), 1);
}

QTEST_GUILESS_MAIN(TestRunDriver)
#include "tst_rundriver.moc"
