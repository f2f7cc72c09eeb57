// Runs that change real Maildir stores, taken back from their journals: the store is as it was
// (content, flags and stored time of every message), changes made after the run are left alone,
// damaged journals and quarantines are reported, and runs killed half-way are taken back whole.

#include "../mailstore/component/MaildirFixture.h"

#include "engine/IRunReporter.h"
#include "mailstore/journal/CJournalFile.h"
#include "mailstore/journal/CRunJournal.h"
#include "mailstore/journal/CRunUndo.h"
#include "mailstore/maildir/CMaildirStore.h"
#include "run/CRunDriver.h"
#include "tasks/CTaskInfo.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace MaildirFixture;

namespace
{
class CQuietReporter : public IRunReporter
{
public:
    int rows = 0;
    int AddProgressRow(const QString&) override { return rows++; }
    void SetProgressStatus(int, const QString&, RunColour) override {}
    void SetProgressCount(int, int, RunColour) override {}
    void SetProgressPercent(int) override {}
    void AddResultRow(const ST_RESULT_ROW&) override {}
};

QDateTime Stored(int minute)
{
    return QDateTime(QDate(2024, 3, 4), QTime(12, 0)).addSecs(60 * minute);
}

// Every message of the tree as "folder|flags|stored time|content hash", sorted: what a user sees of
// a store. File names are left out: the store names its files itself.
QStringList Snapshot(const QString& root)
{
    QStringList lines;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        const QFileInfo file(it.next());
        const QString sub = file.dir().dirName();
        if (sub != QLatin1String("cur") && sub != QLatin1String("new"))
            continue;
        const QString name = file.fileName();
        const qsizetype info = name.indexOf(QStringLiteral(":2,"));
        QString flags = info < 0 ? QString() : name.mid(info + 3);
        std::sort(flags.begin(), flags.end());
        lines.append(
            QDir(root).relativeFilePath(file.dir().absolutePath()).chopped(sub.size()) + QLatin1Char('|') +
            flags + QLatin1Char('|') + QString::number(file.lastModified().toSecsSinceEpoch()) +
            QLatin1Char('|') +
            QString::fromLatin1(
                QCryptographicHash::hash(ReadFile(file.filePath()), QCryptographicHash::Sha256).toHex()));
    }
    lines.sort();
    return lines;
}

// The folders of the tree (directories other than cur/, new/ and tmp/), sorted.
QStringList Folders(const QString& root)
{
    QStringList folders;
    QDirIterator it(root, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        const QString path = it.next();
        const QString name = QFileInfo(path).fileName();
        if (name != QLatin1String("cur") && name != QLatin1String("new") && name != QLatin1String("tmp"))
            folders.append(QDir(root).relativeFilePath(path));
    }
    folders.sort();
    return folders;
}

// A flush's renames run on a thread of their own: steps come from two threads.
std::atomic<int> s_stepsLeft = -1;

void KillAtStep(const char*)
{
    int left = s_stepsLeft.load();
    while (left >= 0 && !s_stepsLeft.compare_exchange_weak(left, left - 1))
    {
    }
    if (left == 0)
        ::raise(SIGKILL);
}

// At the given flush of a batch, before its files are put in place, a mail client changes the flags
// of one message (renames it), so that the flush finds it changed.
int s_flushesLeft = -1;
QByteArray s_clientFrom;
QByteArray s_clientTo;

void ClientRenamesAtFlush(const char* step)
{
    if (std::strcmp(step, "batch-applying") == 0 && s_flushesLeft >= 0 && s_flushesLeft-- == 0)
        ::rename(s_clientFrom.constData(), s_clientTo.constData());
}

mode_t ModeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
} // namespace

class TestRunUndo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void everyActionUndoneExactly_data();
    void everyActionUndoneExactly();
    void itemChangedAfterTheRunIsAConflict();
    void conflictsAreRetriedByTheNextUndo();
    void keptCopyGetsTheGroupsFlags_data();
    void keptCopyGetsTheGroupsFlags();
    void foldersTheRunMadeAreRemoved_data();
    void foldersTheRunMadeAreRemoved();
    void folderTheRunMadeThatHoldsMailStays();
    void storeThatIsGoneIsSaid();
    void storeInUseIsLeftForLater();
    void journalThatCannotBeWrittenStopsTheRun();
    void damagedLineIsReportedAndSkipped();
    void alteredOrMissingQuarantineIsAConflict();
    void journalAndQuarantineArePrivate();
    void batchedRunEqualsOneChangeAtATime_data();
    void batchedRunEqualsOneChangeAtATime();
    void runKilledAtEveryStepIsUndoneWhole_data();
    void runKilledAtEveryStepIsUndoneWhole();
    void undoKilledAtEveryStepIsFinishedByTheNext_data();
    void undoKilledAtEveryStepIsFinishedByTheNext();
    void quarantinePurgedByAge();
    void recordedTimesAreQtsIsoText();
    void heldBackChangeThatFailsIsNoneDone_data();
    void heldBackChangeThatFailsIsNoneDone();

private:
    CTaskInfo Task(int action, const QString& target = QStringLiteral("Dups\\")) const;
    ST_RUN_OUTCOME Run(int action, bool mergeFlags = true, const QString& target = QStringLiteral("Dups\\"));
    QString Dir(const QString& path) const { return FolderDir(m_root, ELayout::PlusPlus, path); }

    QTemporaryDir* m_tmp = nullptr;
    QString m_root;
};

void TestRunUndo::init()
{
    m_tmp = new QTemporaryDir;
    m_root = m_tmp->filePath(QStringLiteral("Maildir"));
    MakeStore(m_root, ELayout::PlusPlus);
    UseProfile(m_tmp->path(), {{QStringLiteral("Mailbox"), m_root, QStringLiteral("maildir++")}});
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_tmp->filePath(QStringLiteral("state"))));

    // The kept copy, then duplicates in every state a user leaves them in: unread in new/, flagged and
    // read, and one already flagged with a text of its own; a message of its own stays alone.
    const QByteArray mail = Mail("Quarterly figures");
    PutMessage(Dir(QString()), "1.kept.host", mail, Stored(1), "S");
    PutMessage(Dir(QString()), "2.new.host", mail, Stored(2), "", true);
    PutMessage(Dir(QString()), "3.flagged.host", mail, Stored(3), "FS");
    PutMessage(Dir(QStringLiteral("Work")), "4.kept.host", Mail("Plan", "Text.\r\n"), Stored(4), "S");
    PutMessage(Dir(QStringLiteral("Work")), "5.dup.host", Mail("Plan", "Text.\r\n"), Stored(5), "R");
    PutMessage(Dir(QString()), "6.alone.host", Mail("Alone"), Stored(6), "S");
}

void TestRunUndo::cleanup()
{
    CMaildirStore::SetStepHook(nullptr);
    delete m_tmp;
    m_tmp = nullptr;
}

CTaskInfo TestRunUndo::Task(int action, const QString& target) const
{
    CTaskInfo task;
    task.TaskName = QStringLiteral("Tidy");
    task.FolderCollection = 1;
    for (const char* folder : {"Mailbox\\Inbox\\", "Mailbox\\Work\\"})
        task.SelectedFolders.append({QString::fromLatin1(folder), QString(), QString(), QString()});
    task.Period.IfPredefined = 1;
    task.Action.ImplementOption = action;
    task.Action.ImplementSubFolder = target;
    return task;
}

ST_RUN_OUTCOME TestRunUndo::Run(int action, bool mergeFlags, const QString& target)
{
    CQuietReporter reporter;
    const CTaskInfo task = Task(action, target);
    ST_RUN_CONTEXT context;
    context.MergeFlags = mergeFlags;
    CRunDriver driver(task, reporter, context);
    driver.RunTask();
    return driver.Outcome();
}

void TestRunUndo::everyActionUndoneExactly_data()
{
    QTest::addColumn<int>("action");
    QTest::newRow("delete") << 1;
    QTest::newRow("expire") << 2;
    QTest::newRow("Deleted Items") << 3;
    QTest::newRow("read and flag") << 4;
    QTest::newRow("copy") << 5;
    QTest::newRow("move") << 6;
}

void TestRunUndo::everyActionUndoneExactly()
{
    QFETCH(int, action);
    const QStringList before = Snapshot(m_root);
    const ST_RUN_OUTCOME outcome = Run(action);
    QVERIFY2(outcome.Succeeded(), qPrintable(outcome.FailureMessage(false)));
    QCOMPARE(outcome.Actions.Done, 3);
    QVERIFY(!outcome.RunId.isEmpty());
    QVERIFY(Snapshot(m_root) != before);
    QVERIFY(CJournalFile::Read(outcome.RunId).ChangeCount() >= 3);

    const ST_UNDO_RESULT undo = CRunUndo::Undo(outcome.RunId);
    QVERIFY2(undo.Succeeded(), qPrintable(undo.Conflicts.join(QLatin1Char('\n')) + undo.Failure));
    QCOMPARE(undo.Restored, CJournalFile::Read(outcome.RunId).ChangeCount());
    QCOMPARE(Snapshot(m_root), before);
    QVERIFY(CJournalFile::Read(outcome.RunId).Undone());
    // The undo is a run of its own, with its changes journalled.
    const CJournalFile undoRun = CJournalFile::Read(undo.UndoRunId);
    QCOMPARE(undoRun.Undoes(), outcome.RunId);

    // A second undo changes nothing.
    const ST_UNDO_RESULT again = CRunUndo::Undo(outcome.RunId);
    QVERIFY(again.AlreadyUndone);
    QCOMPARE(again.Restored, 0);
    QCOMPARE(Snapshot(m_root), before);
}

void TestRunUndo::itemChangedAfterTheRunIsAConflict()
{
    const QStringList before = Snapshot(m_root);
    const ST_RUN_OUTCOME outcome = Run(3);
    QVERIFY(outcome.Succeeded());
    // The user reads one of the duplicates in Deleted Items and flags it.
    const QStringList trash = MessageFiles(Dir(QStringLiteral("Trash")));
    QCOMPARE(trash.size(), 3);
    QString changed;
    for (const QString& path : trash)
    {
        if (ReadFile(path).contains("Subject: Plan"))
            changed = path;
    }
    QVERIFY(!changed.isEmpty());
    const QString flagged = changed.left(changed.indexOf(QStringLiteral(":2,"))) + QStringLiteral(":2,FRS");
    QVERIFY(QFile::rename(changed, flagged));

    const ST_UNDO_RESULT undo = CRunUndo::Undo(outcome.RunId);
    QCOMPARE(undo.Conflicts.size(), 1);
    QVERIFY2(undo.Conflicts.first().contains(QStringLiteral("flags were changed after the run")),
             qPrintable(undo.Conflicts.first()));
    QVERIFY(!undo.Succeeded());
    // The changed item stays as the user left it; the others are back as they were.
    QVERIFY(QFile::exists(flagged));
    QCOMPARE(MessageFiles(Dir(QStringLiteral("Trash"))).size(), 1);
    QCOMPARE(MessageFiles(Dir(QString())).size(), 4);
    QStringList expected = before;
    expected.removeIf([](const QString& line) { return line.startsWith(QStringLiteral(".Work/")); });
    QStringList now = Snapshot(m_root);
    now.removeIf(
        [](const QString& line)
        { return line.startsWith(QStringLiteral(".Work/")) || line.startsWith(QStringLiteral(".Trash/")); });
    QCOMPARE(now, expected);
}

void TestRunUndo::conflictsAreRetriedByTheNextUndo()
{
    const QStringList before = Snapshot(m_root);
    const ST_RUN_OUTCOME outcome = Run(3);
    QVERIFY(outcome.Succeeded());
    // The user flags one of the duplicates in Deleted Items.
    QString changed;
    for (const QString& path : MessageFiles(Dir(QStringLiteral("Trash"))))
    {
        if (ReadFile(path).contains("Subject: Plan"))
            changed = path;
    }
    QVERIFY(!changed.isEmpty());
    const QString flagged = changed.left(changed.indexOf(QStringLiteral(":2,"))) + QStringLiteral(":2,FRS");
    QVERIFY(QFile::rename(changed, flagged));

    const ST_UNDO_RESULT first = CRunUndo::Undo(outcome.RunId);
    QCOMPARE(first.Conflicts.size(), 1);
    // Taken back only in part: the history does not say undone, and the next undo is not refused.
    QVERIFY(!CJournalFile::Read(outcome.RunId).Undone());

    // The user takes their change back; the next undo does what is left, and only that.
    QVERIFY(QFile::rename(flagged, changed));
    const ST_UNDO_RESULT second = CRunUndo::Undo(outcome.RunId);
    QVERIFY2(second.Succeeded(), qPrintable(second.Conflicts.join(QLatin1Char('\n')) + second.Failure));
    QVERIFY(!second.AlreadyUndone);
    QCOMPARE(first.Restored + second.Restored, CJournalFile::Read(outcome.RunId).ChangeCount());
    QCOMPARE(Snapshot(m_root), before);
    QVERIFY(CJournalFile::Read(outcome.RunId).Undone());
    QVERIFY(CRunUndo::Undo(outcome.RunId).AlreadyUndone);
}

void TestRunUndo::keptCopyGetsTheGroupsFlags_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("merge");
    QTest::addColumn<QString>("inboxKept");
    QTest::addColumn<QString>("workKept");
    QTest::newRow("delete") << 1 << true << QStringLiteral("FS") << QStringLiteral("RS");
    QTest::newRow("Deleted Items") << 3 << true << QStringLiteral("FS") << QStringLiteral("RS");
    QTest::newRow("move") << 6 << true << QStringLiteral("FS") << QStringLiteral("RS");
    QTest::newRow("delete, merging off") << 1 << false << QStringLiteral("S") << QStringLiteral("S");
    // A copy that stays in its folder keeps its own state, and so does the kept copy.
    QTest::newRow("expire") << 2 << true << QStringLiteral("S") << QStringLiteral("S");
    QTest::newRow("copy") << 5 << true << QStringLiteral("S") << QStringLiteral("S");
}

void TestRunUndo::keptCopyGetsTheGroupsFlags()
{
    QFETCH(int, action);
    QFETCH(bool, merge);
    QFETCH(QString, inboxKept);
    QFETCH(QString, workKept);
    const QStringList before = Snapshot(m_root);
    const QByteArray keptInbox = ReadFile(Dir(QString()) + QStringLiteral("/cur/1.kept.host:2,S"));
    const ST_RUN_OUTCOME outcome = Run(action, merge);
    QVERIFY(outcome.Succeeded());
    const auto flagsOf = [](const QString& folderDir, const QString& base)
    {
        const QStringList names =
            QDir(folderDir + QStringLiteral("/cur")).entryList({base + QStringLiteral(":2,*")});
        return names.size() == 1 ? names.first().mid(base.size() + 3)
                                 : QStringLiteral("(%1 files)").arg(names.size());
    };
    QCOMPARE(flagsOf(Dir(QString()), QStringLiteral("1.kept.host")), inboxKept);
    QCOMPARE(flagsOf(Dir(QStringLiteral("Work")), QStringLiteral("4.kept.host")), workKept);
    // Only the flags change: the kept message's bytes stay as they were.
    QCOMPARE(ReadFile(Dir(QString()) + QStringLiteral("/cur/1.kept.host:2,") + inboxKept), keptInbox);

    const ST_UNDO_RESULT undo = CRunUndo::Undo(outcome.RunId);
    QVERIFY2(undo.Succeeded(), qPrintable(undo.Conflicts.join(QLatin1Char('\n'))));
    QCOMPARE(Snapshot(m_root), before);
}

void TestRunUndo::foldersTheRunMadeAreRemoved_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("made");
    QTest::newRow("Deleted Items") << 3 << QStringLiteral("Dups\\") << QStringList{QStringLiteral(".Trash")};
    QTest::newRow("copy") << 5 << QStringLiteral("Dups\\") << QStringList{QStringLiteral(".Dups")};
    QTest::newRow("move, two levels")
        << 6 << QStringLiteral("Archive\\Dups\\")
        << QStringList{QStringLiteral(".Archive"), QStringLiteral(".Archive.Dups")};
    // A folder that was there before the run stays.
    QTest::newRow("move into a folder there before") << 6 << QStringLiteral("Sent\\") << QStringList();
}

void TestRunUndo::foldersTheRunMadeAreRemoved()
{
    QFETCH(int, action);
    QFETCH(QString, target);
    QFETCH(QStringList, made);
    const QStringList folders = Folders(m_root);
    const QStringList before = Snapshot(m_root);
    const ST_RUN_OUTCOME outcome = Run(action, true, target);
    QVERIFY2(outcome.Succeeded(), qPrintable(outcome.FailureMessage(false)));
    QStringList expected = folders + made;
    expected.sort();
    QCOMPARE(Folders(m_root), expected);

    const ST_UNDO_RESULT undo = CRunUndo::Undo(outcome.RunId);
    QVERIFY2(undo.Succeeded(), qPrintable(undo.Conflicts.join(QLatin1Char('\n')) + undo.Failure));
    QCOMPARE(Folders(m_root), folders);
    QCOMPARE(Snapshot(m_root), before);
    QCOMPARE(undo.Restored, CJournalFile::Read(outcome.RunId).ChangeCount());

    // Undoing the undo makes the folders again, and takes the mail back into them.
    const ST_UNDO_RESULT redo = CRunUndo::Undo(undo.UndoRunId);
    QVERIFY2(redo.Succeeded(), qPrintable(redo.Conflicts.join(QLatin1Char('\n')) + redo.Failure));
    QCOMPARE(Folders(m_root), expected);
}

void TestRunUndo::folderTheRunMadeThatHoldsMailStays()
{
    const QStringList folders = Folders(m_root);
    const QStringList before = Snapshot(m_root);
    const ST_RUN_OUTCOME outcome = Run(5);
    QVERIFY(outcome.Succeeded());
    // The user files a mail of their own into the folder the run made.
    PutMessage(Dir(QStringLiteral("Dups")), "9.mine.host", Mail("Mine"), Stored(9), "S");

    const ST_UNDO_RESULT undo = CRunUndo::Undo(outcome.RunId);
    QCOMPARE(undo.Conflicts.size(), 1);
    QVERIFY2(undo.Conflicts.first().contains(QStringLiteral("folder \"Dups\"")) &&
                 undo.Conflicts.first().endsWith(QStringLiteral("it holds messages or folders now")),
             qPrintable(undo.Conflicts.first()));
    QVERIFY(!CJournalFile::Read(outcome.RunId).Undone());
    // The copies the run made are gone; the folder stays with the user's mail in it.
    QStringList expected = folders + QStringList{QStringLiteral(".Dups")};
    expected.sort();
    QCOMPARE(Folders(m_root), expected);
    QCOMPARE(MessageFiles(Dir(QStringLiteral("Dups"))).size(), 1);
    QStringList now = Snapshot(m_root);
    now.removeIf([](const QString& line) { return line.startsWith(QStringLiteral(".Dups/")); });
    QCOMPARE(now, before);
}

void TestRunUndo::storeThatIsGoneIsSaid()
{
    const ST_RUN_OUTCOME outcome = Run(3);
    QVERIFY(outcome.Succeeded());
    const QStringList afterRun = Snapshot(m_root);
    // The profile no longer names the store the run changed.
    const QString other = m_tmp->filePath(QStringLiteral("Other"));
    MakeStore(other, ELayout::PlusPlus);
    UseProfile(m_tmp->path(), {{QStringLiteral("Other"), other, QStringLiteral("maildir++")}});
    const ST_UNDO_RESULT undo = CRunUndo::Undo(outcome.RunId);
    QVERIFY(!undo.Succeeded());
    QCOMPARE(undo.Restored, 0);
    // The three duplicates and the two kept copies that got their flags (the Trash folder the run made
    // holds the duplicates, so it is not listed beside them).
    QCOMPARE(undo.Conflicts.size(), 5);
    for (const QString& conflict : undo.Conflicts)
        QVERIFY2(conflict.endsWith(QStringLiteral("of store \"Mailbox\": the store is gone")),
                 qPrintable(conflict));
    QCOMPARE(Snapshot(m_root), afterRun);
    QVERIFY(Snapshot(other).isEmpty());
}

void TestRunUndo::storeInUseIsLeftForLater()
{
    const QStringList before = Snapshot(m_root);
    const ST_RUN_OUTCOME outcome = Run(1);
    QVERIFY(outcome.Succeeded());
    const QStringList afterRun = Snapshot(m_root);
    {
        // Another run is changing the store: the undo changes nothing and can be tried again.
        CMaildirStore other(QStringLiteral("Mailbox"), m_root);
        QString reason;
        QVERIFY(other.LockForChanges(&reason));
        const ST_UNDO_RESULT refused = CRunUndo::Undo(outcome.RunId);
        QVERIFY2(refused.Failure.endsWith(QStringLiteral("nothing was changed.")),
                 qPrintable(refused.Failure));
        QCOMPARE(refused.Restored, 0);
        QVERIFY(refused.UndoRunId.isEmpty());
        QCOMPARE(Snapshot(m_root), afterRun);
        QVERIFY(!CJournalFile::Read(outcome.RunId).Undone());
    }
    const ST_UNDO_RESULT undo = CRunUndo::Undo(outcome.RunId);
    QVERIFY(undo.Succeeded());
    QCOMPARE(Snapshot(m_root), before);
}

void TestRunUndo::journalThatCannotBeWrittenStopsTheRun()
{
    // The state folder is a file: no journal can be made there.
    const QString blocked = m_tmp->filePath(QStringLiteral("blocked"));
    QFile file(blocked);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    qputenv("XDG_STATE_HOME", QFile::encodeName(blocked));
    const QStringList before = Snapshot(m_root);
    CQuietReporter reporter;
    const CTaskInfo task = Task(1);
    CRunDriver driver(task, reporter, ST_RUN_CONTEXT());
    driver.RunTask();
    QVERIFY(!driver.Outcome().Succeeded());
    QVERIFY(driver.Outcome().RunId.isEmpty());
    QVERIFY2(
        driver.Outcome().FailureMessage(false).contains(QStringLiteral("The run journal cannot be written")),
        qPrintable(driver.Outcome().FailureMessage(false)));
    QCOMPARE(reporter.rows, 0);
    QCOMPARE(Snapshot(m_root), before);
}

void TestRunUndo::damagedLineIsReportedAndSkipped()
{
    const QStringList before = Snapshot(m_root);
    const ST_RUN_OUTCOME outcome = Run(4);
    QVERIFY(outcome.Succeeded());
    // A line no reader can take, and a last record cut short by a crash.
    const QString path = CRunJournal::PathOf(outcome.RunId);
    QByteArray text = ReadFile(path);
    const qsizetype second = text.indexOf('\n') + 1;
    text.insert(second, "{\"type\":\"begin\",\"seq\":\n");
    text.append("{\"type\":\"done\",\"se");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();

    const ST_UNDO_RESULT undo = CRunUndo::Undo(outcome.RunId);
    QCOMPARE(undo.Damaged.size(), 2);
    QVERIFY2(undo.Damaged.first().startsWith(QStringLiteral("line 2 ")), qPrintable(undo.Damaged.first()));
    QVERIFY(undo.Damaged.last().startsWith(QStringLiteral("line %1 ").arg(text.count('\n') + 1)));
    QVERIFY2(undo.Succeeded(), qPrintable(undo.Conflicts.join(QLatin1Char('\n'))));
    QCOMPARE(Snapshot(m_root), before);
}

void TestRunUndo::alteredOrMissingQuarantineIsAConflict()
{
    const QStringList before = Snapshot(m_root);
    const ST_RUN_OUTCOME outcome = Run(1);
    QVERIFY(outcome.Succeeded());
    const QDir quarantine(CRunJournal::QuarantineFolderOf(outcome.RunId));
    const QStringList kept = quarantine.entryList(QDir::Files, QDir::Name);
    QCOMPARE(kept.size(), 3);
    QFile altered(quarantine.filePath(kept.at(0)));
    QVERIFY(altered.open(QIODevice::Append));
    altered.write("tampered\n");
    altered.close();
    QVERIFY(QFile::remove(quarantine.filePath(kept.at(1))));

    const ST_UNDO_RESULT undo = CRunUndo::Undo(outcome.RunId);
    QCOMPARE(undo.Conflicts.size(), 2);
    const QString conflicts = undo.Conflicts.join(QLatin1Char('\n'));
    QVERIFY2(conflicts.contains(QStringLiteral("quarantine was altered")), qPrintable(conflicts));
    QVERIFY2(conflicts.contains(QStringLiteral("quarantine is missing")), qPrintable(conflicts));
    // The one intact copy came back; nothing else was written.
    QCOMPARE(Snapshot(m_root).size(), before.size() - 2);
}

void TestRunUndo::journalAndQuarantineArePrivate()
{
    ::umask(022);
    const ST_RUN_OUTCOME outcome = Run(1);
    QVERIFY(outcome.Succeeded());
    QCOMPARE(ModeOf(CRunJournal::JournalFolder()), mode_t(0700));
    QCOMPARE(ModeOf(CRunJournal::PathOf(outcome.RunId)), mode_t(0600));
    const QString quarantine = CRunJournal::QuarantineFolderOf(outcome.RunId);
    QCOMPARE(ModeOf(quarantine), mode_t(0700));
    const QStringList kept = QDir(quarantine).entryList(QDir::Files);
    QVERIFY(!kept.isEmpty());
    for (const QString& name : kept)
        QCOMPARE(ModeOf(quarantine + QLatin1Char('/') + name), mode_t(0600));
}

void TestRunUndo::batchedRunEqualsOneChangeAtATime_data()
{
    // Not "expire": its field holds the moment of the action, which differs from run to run.
    QTest::addColumn<int>("action");
    QTest::newRow("delete") << 1;
    QTest::newRow("Deleted Items") << 3;
    QTest::newRow("read and flag") << 4;
    QTest::newRow("copy") << 5;
    QTest::newRow("move") << 6;
}

// A run whose changes are made durable in batches leaves the store and the journal as a run that
// syncs every change by itself: the same messages, flags and stored times, the same changes in the
// same order with the same states before and after; and its undo restores the store.
void TestRunUndo::batchedRunEqualsOneChangeAtATime()
{
    QFETCH(int, action);
    const QStringList before = Snapshot(m_root);
    const QString pristine = m_tmp->filePath(QStringLiteral("pristine"));
    QProcess copy;
    copy.start(QStringLiteral("cp"), {QStringLiteral("-a"), m_root, pristine});
    QVERIFY(copy.waitForFinished() && copy.exitCode() == 0);
    // The changes of a run as undo reads them; ids of new messages and quarantine names are the
    // store's and the run's own choice.
    const auto changes = [](const QString& runId)
    {
        QStringList lines;
        const CJournalFile journal = CJournalFile::Read(runId);
        for (const ST_JOURNAL_CHANGE& change : journal.Changes())
        {
            QJsonObject begin = change.Begin;
            QJsonObject done = change.Done;
            begin.remove(QStringLiteral("quarantine"));
            if (begin.value(QStringLiteral("op")).toString() != QLatin1String("headers"))
                done.remove(QStringLiteral("item"));
            // A copy is stored at the moment it is made.
            if (begin.value(QStringLiteral("op")).toString() == QLatin1String("copy"))
            {
                QJsonObject after = done.value(QStringLiteral("after")).toObject();
                after.remove(QStringLiteral("time"));
                done.insert(QStringLiteral("after"), after);
            }
            lines.append(QString::fromUtf8(QJsonDocument(begin).toJson(QJsonDocument::Compact)) +
                         QString::fromUtf8(QJsonDocument(done).toJson(QJsonDocument::Compact)) +
                         QStringLiteral(" done %1 failed %2").arg(change.HasDone).arg(change.Failed));
        }
        return lines;
    };
    // Snapshot without the stored time of copies, which is the moment each was made.
    const auto store = [&]
    {
        QStringList lines = Snapshot(m_root);
        for (QString& line : lines)
        {
            QStringList cells = line.split(QLatin1Char('|'));
            if (cells.first().startsWith(QLatin1String(".Dups")))
                cells[2].clear();
            line = cells.join(QLatin1Char('|'));
        }
        return lines;
    };
    const QString settings = m_tmp->filePath(QStringLiteral("quorvel.ini"));
    const auto run = [&](bool batched)
    {
        QFile file(settings);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(batched ? "[run]\nbatch-writes=true\n" : "[run]\nbatch-writes=false\n") < 0)
            return ST_RUN_OUTCOME();
        file.close();
        qputenv("QUORVEL_SETTINGS", QFile::encodeName(settings));
        const ST_RUN_OUTCOME outcome = Run(action);
        qunsetenv("QUORVEL_SETTINGS");
        return outcome;
    };

    const ST_RUN_OUTCOME single = run(false);
    QVERIFY2(single.Succeeded(), qPrintable(single.FailureMessage(false)));
    const QStringList singleStore = store();
    const QStringList singleChanges = changes(single.RunId);
    QVERIFY(singleStore != before);

    QDir(m_root).removeRecursively();
    copy.start(QStringLiteral("cp"), {QStringLiteral("-a"), pristine, m_root});
    QVERIFY(copy.waitForFinished() && copy.exitCode() == 0);
    const ST_RUN_OUTCOME batched = run(true);
    QVERIFY2(batched.Succeeded(), qPrintable(batched.FailureMessage(false)));
    QCOMPARE(batched.Actions.Done, single.Actions.Done);
    QCOMPARE(store(), singleStore);
    QCOMPARE(changes(batched.RunId), singleChanges);
    // Nothing is left behind in tmp/.
    QDirIterator leftovers(m_root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (leftovers.hasNext())
    {
        const QString path = leftovers.next();
        QVERIFY2(QFileInfo(path).dir().dirName() != QLatin1String("tmp"), qPrintable(path));
    }

    const ST_UNDO_RESULT undo = CRunUndo::Undo(batched.RunId);
    QVERIFY2(undo.Succeeded(), qPrintable(undo.Conflicts.join(QLatin1Char('\n')) + undo.Failure));
    QCOMPARE(Snapshot(m_root), before);
}

void TestRunUndo::runKilledAtEveryStepIsUndoneWhole_data()
{
    QTest::addColumn<int>("action");
    QTest::newRow("delete") << 1;
    QTest::newRow("expire") << 2;
    QTest::newRow("Deleted Items") << 3;
    QTest::newRow("read and flag") << 4;
    QTest::newRow("copy") << 5;
    QTest::newRow("move") << 6;
}

void TestRunUndo::runKilledAtEveryStepIsUndoneWhole()
{
    QFETCH(int, action);
    const QStringList before = Snapshot(m_root);
    const QString pristine = m_tmp->filePath(QStringLiteral("pristine"));
    QVERIFY(QDir().rename(m_root, pristine));
    bool finished = false;
    int kills = 0;
    for (int step = 0; step < 60 && !finished; ++step)
    {
        // A fresh copy of the store and an empty state folder for each kill.
        QDir(m_root).removeRecursively();
        QDir(m_tmp->filePath(QStringLiteral("state"))).removeRecursively();
        QProcess copy;
        copy.start(QStringLiteral("cp"), {QStringLiteral("-a"), pristine, m_root});
        QVERIFY(copy.waitForFinished() && copy.exitCode() == 0);

        std::fflush(nullptr);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0)
        {
            s_stepsLeft = step;
            CMaildirStore::SetStepHook(KillAtStep);
            Run(action);
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        finished = WIFEXITED(status);
        QVERIFY(finished || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL));
        kills += finished ? 0 : 1;

        const QStringList runs = CJournalFile::RunIds();
        QCOMPARE(runs.size(), 1);
        const ST_UNDO_RESULT undo = CRunUndo::Undo(runs.first());
        QVERIFY2(undo.Succeeded(), qPrintable(QStringLiteral("killed at step %1: ").arg(step) +
                                              undo.Conflicts.join(QLatin1Char('\n')) + undo.Failure));
        const QStringList after = Snapshot(m_root);
        QVERIFY2(after == before,
                 qPrintable(QStringLiteral("killed at step %1:\n%2\n---\n%3")
                                .arg(step)
                                .arg(before.join(QLatin1Char('\n')), after.join(QLatin1Char('\n')))));
    }
    QVERIFY(finished);
    QVERIFY(kills > 2);
}

void TestRunUndo::undoKilledAtEveryStepIsFinishedByTheNext_data()
{
    QTest::addColumn<int>("action");
    QTest::newRow("delete") << 1;
    QTest::newRow("expire") << 2;
    QTest::newRow("Deleted Items") << 3;
    QTest::newRow("read and flag") << 4;
    QTest::newRow("copy") << 5;
    QTest::newRow("move") << 6;
}

void TestRunUndo::undoKilledAtEveryStepIsFinishedByTheNext()
{
    QFETCH(int, action);
    const QStringList before = Snapshot(m_root);
    const QStringList folders = Folders(m_root);
    const ST_RUN_OUTCOME outcome = Run(action);
    QVERIFY(outcome.Succeeded());
    // The store and the journals as the run left them, for each kill to start from.
    const QString state = m_tmp->filePath(QStringLiteral("state"));
    const QString storeAfterRun = m_tmp->filePath(QStringLiteral("store-after-run"));
    const QString stateAfterRun = m_tmp->filePath(QStringLiteral("state-after-run"));
    for (const auto& [from, to] : {std::pair{m_root, storeAfterRun}, std::pair{state, stateAfterRun}})
    {
        QProcess copy;
        copy.start(QStringLiteral("cp"), {QStringLiteral("-a"), from, to});
        QVERIFY(copy.waitForFinished() && copy.exitCode() == 0);
    }
    bool finished = false;
    int kills = 0;
    for (int step = 0; step < 80 && !finished; ++step)
    {
        for (const auto& [from, to] : {std::pair{storeAfterRun, m_root}, std::pair{stateAfterRun, state}})
        {
            QDir(to).removeRecursively();
            QProcess copy;
            copy.start(QStringLiteral("cp"), {QStringLiteral("-a"), from, to});
            QVERIFY(copy.waitForFinished() && copy.exitCode() == 0);
        }

        std::fflush(nullptr);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0)
        {
            s_stepsLeft = step;
            CMaildirStore::SetStepHook(KillAtStep);
            CRunUndo::Undo(outcome.RunId);
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        finished = WIFEXITED(status);
        QVERIFY(finished || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL));
        kills += finished ? 0 : 1;

        // The next undo finishes what the killed one began: nothing lost, nothing twice.
        const ST_UNDO_RESULT undo = CRunUndo::Undo(outcome.RunId);
        QVERIFY2(finished ? undo.AlreadyUndone : undo.Succeeded(),
                 qPrintable(QStringLiteral("killed at step %1: ").arg(step) +
                            undo.Conflicts.join(QLatin1Char('\n')) + undo.Failure));
        QVERIFY(CJournalFile::Read(outcome.RunId).Undone());
        const QStringList after = Snapshot(m_root);
        QVERIFY2(after == before,
                 qPrintable(QStringLiteral("killed at step %1:\n%2\n---\n%3")
                                .arg(step)
                                .arg(before.join(QLatin1Char('\n')), after.join(QLatin1Char('\n')))));
        QCOMPARE(Folders(m_root), folders);
    }
    QVERIFY(finished);
    QVERIFY(kills > 2);
}

// The records' times are made by hand: they must read as Qt writes them, which undo compares them to.
void TestRunUndo::recordedTimesAreQtsIsoText()
{
    const qint64 kDay = 86400000;
    const QList<qint64> times{0,
                              999,
                              kDay - 1,
                              951782400000 - 1,    // 2000-02-28 23:59:59.999, before a leap day
                              951782400000 + kDay, // 2000-03-01
                              4107542400000,       // 2100-03-01, after a February of 28 days
                              1767225599123,
                              253402300799999, // the last millisecond of 9999
                              253402300800000, // and those beyond, left to Qt
                              -1,
                              -62135596800000};
    for (const qint64 ms : times)
    {
        for (const Qt::TimeSpec zone : {Qt::UTC, Qt::LocalTime})
        {
            const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms, zone);
            QCOMPARE(CRunJournal::TimeText(time), time.toUTC().toString(Qt::ISODateWithMs));
        }
    }
    QCOMPARE(CRunJournal::TimeText(QDateTime()), QDateTime().toUTC().toString(Qt::ISODateWithMs));
}

void TestRunUndo::quarantinePurgedByAge()
{
    const ST_RUN_OUTCOME outcome = Run(1);
    QVERIFY(outcome.Succeeded());
    const QString old = CRunJournal::QuarantineFolderOf(QStringLiteral("20200101T000000Z-abcdef"));
    QVERIFY(QDir().mkpath(old));
    QVERIFY(QFile::copy(
        QDir(CRunJournal::QuarantineFolderOf(outcome.RunId)).entryInfoList(QDir::Files).first().filePath(),
        old + QStringLiteral("/a.eml")));
    QCOMPARE(CRunJournal::PurgeQuarantine(30), 1);
    QVERIFY(!QFileInfo::exists(old));
    QVERIFY(QFileInfo::exists(CRunJournal::QuarantineFolderOf(outcome.RunId)));
}

QTEST_GUILESS_MAIN(TestRunUndo)
#include "tst_runundo.moc"

void TestRunUndo::heldBackChangeThatFailsIsNoneDone_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("flush");
    QTest::addColumn<QString>("changed");
    QTest::addColumn<int>("inboxAfter");
    // The flag and the expiry wait for the end of the folder, and the duplicate changes under them.
    QTest::newRow("flag") << 4 << 0 << QStringLiteral("3.flagged.host") << 3;
    QTest::newRow("expire") << 2 << 0 << QStringLiteral("3.flagged.host") << 3;
    // A delete waits for the flag it gives the kept copy; when that fails, the copy that had the flag
    // must stay.
    QTest::newRow("delete") << 1 << 1 << QStringLiteral("1.kept.host") << 2;
    QTest::newRow("Deleted Items") << 3 << 1 << QStringLiteral("1.kept.host") << 2;
}

void TestRunUndo::heldBackChangeThatFailsIsNoneDone()
{
    QFETCH(int, action);
    QFETCH(int, flush);
    QFETCH(QString, changed);
    QFETCH(int, inboxAfter);
    const QString cur = Dir(QString()) + QStringLiteral("/cur/");
    const QString from = QDir(cur).entryList({changed + QStringLiteral("*")}, QDir::Files).value(0);
    QVERIFY(!from.isEmpty());
    s_clientFrom = QFile::encodeName(cur + from);
    s_clientTo = QFile::encodeName(cur + changed + QStringLiteral(":2,RS"));
    s_flushesLeft = flush;
    CMaildirStore::SetStepHook(ClientRenamesAtFlush);

    const ST_RUN_OUTCOME outcome = Run(action);
    QCOMPARE(s_flushesLeft, -1);
    QVERIFY(!outcome.Succeeded());
    QCOMPARE(outcome.Actions.Failed, 1);
    QCOMPARE(outcome.Actions.Done, 2);
    QVERIFY2(outcome.Actions.FirstFailure.contains(QStringLiteral("changed since it was listed")),
             qPrintable(outcome.Actions.FirstFailure));
    // The message the client changed is as the client left it, and no copy of the group was lost.
    QVERIFY(QFile::exists(QFile::decodeName(s_clientTo)));
    QStringList inbox = QDir(cur).entryList(QDir::Files) +
                        QDir(Dir(QString()) + QStringLiteral("/new")).entryList(QDir::Files);
    QCOMPARE(inbox.size(), inboxAfter + 1);
    QVERIFY(inbox.filter(QStringLiteral("3.flagged.host")).size() == 1);
}
