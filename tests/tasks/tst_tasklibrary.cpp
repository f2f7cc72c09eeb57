// The task library: file names, listing order, lookup by name, remove, import and export.

#include "TaskFileBytes.h"
#include "base/CFileWrite.h"
#include "base/CUiService.h"
#include "tasks/CTaskFile.h"
#include "tasks/CTaskInfo.h"
#include "tasks/CTaskLibrary.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace
{
// Answers questions from a script and records what was asked.
class CScriptedUi : public CUiService
{
public:
    // NO is the initial answer, so code that asked before acting would be held back and the test
    // would notice.
    EAnswer answer = ANSWER_NO;
    QStringList asked;

    // Returns at once and opens no window, so a test can't hang on a question. Buttons and icon
    // are not recorded.
    EAnswer MessageBox(const QString& text, EButtons, EIcon) override
    {
        asked.append(text);
        return answer;
    }
    // The choosers return an empty string and OpenWithSystem returns false, so no dialog or other
    // program is started from a test.
    QString ChooseFolder(const QString&) override { return {}; }
    QString ChooseOpenFile(const QString&, const QString&) override { return {}; }
    bool OpenWithSystem(const QString&) override { return false; }
};

// Keeps the order of the rows, so comparing the result checks the sorting as well as the names.
QStringList Names(const QList<ST_TASK_ROW>& rows)
{
    QStringList names;
    for (const ST_TASK_ROW& row : rows)
        names.append(row.Name);
    return names;
}
} // namespace

// Runs CTaskLibrary against real files in a temporary program folder. init builds the folder and
// registers the scripted UI before every test and data row, and cleanup takes both away again. The
// tests put files in place through SaveTask or as raw bytes, then look at the rows, the lookups
// and the bytes on disk. Import and export use a second temporary folder as the outside world.
class TestTaskLibrary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init and cleanup by these names around each test function and around each of
    // its data rows, so no row sees the files of the one before.
    void init();
    void cleanup();
    void freeNameSequence();
    void listingOrderAndRows();
    void lookupIgnoresCaseAndTakesFirst();
    void loadByName();
    void removeNeverAsks();
    void import_data();
    void import();
    void importNeverOverwrites();
    void exportKeepsFileName();
    void exportNeverReplaces_data();
    void exportNeverReplaces();
    void unreadableLibraryIsEmpty();
    void onlyRegularFilesAreRead_data();
    void onlyRegularFilesAreRead();
    void byteOrderMarkIsReadPast();

private:
    CTaskInfo MakeTask(const QString& name, const QString& description = QStringLiteral("d")) const;
    // Built anew for each call from m_task.ProgramFolder, so it follows the folder that init has
    // just set. It works after m_task.Reset() too, because Reset keeps that folder.
    CTaskLibrary Lib() const { return CTaskLibrary(m_task.ProgramFolder); }
    QString Library() const { return Lib().GetLibraryFolder(); }

    // A pointer, because each test needs a new folder; deleting the object removes the folder from
    // the disk.
    QTemporaryDir* m_home = nullptr;
    CTaskInfo m_task;
    CScriptedUi m_ui;
};

void TestTaskLibrary::init()
{
    m_home = new QTemporaryDir;
    // Assigning a new task clears the program folder as well, which Reset would keep. The folder
    // must therefore be set after this line.
    m_task = CTaskInfo();
    // The final slash belongs to the value: the library folder's name is put directly behind it.
    m_task.ProgramFolder = m_home->path() + QLatin1Char('/');
    QVERIFY(Lib().EnsureLibraryFolder());
    m_ui.asked.clear();
    CUiService::SetInstance(&m_ui);
}

// The UI is unregistered first, so nothing can reach m_ui once the test is over.
void TestTaskLibrary::cleanup()
{
    CUiService::SetInstance(nullptr);
    delete m_home;
    m_home = nullptr;
}

// The task gets the program folder of the test, a name and a description; its action stays 0,
// which is enough for saving and listing.
CTaskInfo TestTaskLibrary::MakeTask(const QString& name, const QString& description) const
{
    CTaskInfo task;
    task.ProgramFolder = m_task.ProgramFolder;
    task.SetNameAndDescription(name, description);
    return task;
}

// The first file is taskInfo.DTSK without a number, and counting then starts at 0, not 1. The
// number says nothing about the task; it just keeps the names apart.
void TestTaskLibrary::freeNameSequence()
{
    QCOMPARE(QFileInfo(CTaskLibrary::SaveTask(MakeTask(QStringLiteral("a")), Library())).fileName(),
             QStringLiteral("taskInfo.DTSK"));
    QCOMPARE(QFileInfo(CTaskLibrary::SaveTask(MakeTask(QStringLiteral("b")), Library())).fileName(),
             QStringLiteral("0taskInfo.DTSK"));
    QCOMPARE(QFileInfo(CTaskLibrary::SaveTask(MakeTask(QStringLiteral("c")), Library())).fileName(),
             QStringLiteral("1taskInfo.DTSK"));

    // The task saved as "a" is found as "A". Removing it frees taskInfo.DTSK, and the next save
    // takes that gap before any higher number.
    QCOMPARE(Lib().RemoveTaskByName(QStringLiteral("A")), CTaskLibrary::REMOVE_DONE);
    QCOMPARE(QFileInfo(CTaskLibrary::SaveTask(MakeTask(QStringLiteral("d")), Library())).fileName(),
             QStringLiteral("taskInfo.DTSK"));

    // A folder that takes a name counts as taken; a save never replaces anything.
    QVERIFY(QDir().mkpath(Library() + QStringLiteral("2taskInfo.DTSK")));
    // The plain name, 0 and 1 are taken by files and 2 by the folder, so 3 is the first free one.
    QCOMPARE(CTaskLibrary::MakeFreeTaskFileName(Library()), Library() + QStringLiteral("3taskInfo.DTSK"));

    // A library that cannot be written to: the save says so.
    QVERIFY(
        CTaskLibrary::SaveTask(MakeTask(QStringLiteral("x")), m_home->filePath(QStringLiteral("missing/")))
            .isEmpty());
}

// Fills the library with files that differ in suffix, marker and content, then checks two stages:
// which paths are listed, and which of them become rows.
void TestTaskLibrary::listingOrderAndRows()
{
    QVERIFY(WriteBytes(
        Library() + QStringLiteral("b.DTSK"),
        TaskLines({QStringLiteral("TASK_NAME Bravo"), QStringLiteral("TASK_DISCRIPTION second")})));
    // The suffix may be in lower case. This file also has no description line.
    QVERIFY(WriteBytes(Library() + QStringLiteral("A.dtsk"), TaskLines({QStringLiteral("TASK_NAME alpha")})));
    QVERIFY(
        WriteBytes(Library() + QStringLiteral("c.DTSK"),
                   TaskLines({QStringLiteral("no marker here"), QStringLiteral("TASK_DISCRIPTION third")})));
    QVERIFY(WriteBytes(Library() + QStringLiteral("d.DTSK"), QByteArray())); // empty: not a task
    QVERIFY(
        WriteBytes(Library() + QStringLiteral("e.txt"), TaskLines({QStringLiteral("TASK_NAME Ignored")})));
    // A folder does not count, whatever its suffix, and the task inside it must not be found
    // either: the listing does not go into subfolders.
    QVERIFY(QDir().mkpath(Library() + QStringLiteral("sub.DTSK")));
    QVERIFY(WriteBytes(Library() + QStringLiteral("sub.DTSK/f.DTSK"),
                       TaskLines({QStringLiteral("TASK_NAME Deep")})));

    QStringList paths;
    CTaskLibrary::ListTaskFiles(Library(), paths);
    QStringList files;
    for (const QString& p : paths)
        files.append(QFileInfo(p).fileName());
    // The paths come in ascending order by file name. The empty d.DTSK is still here, because this
    // stage looks at names and not at content.
    QCOMPARE(files, (QStringList{QStringLiteral("A.dtsk"), QStringLiteral("b.DTSK"), QStringLiteral("c.DTSK"),
                                 QStringLiteral("d.DTSK")}));

    // The rows run the other way: c, b, A. d.DTSK is gone, because its header gives no name.
    const QList<ST_TASK_ROW> rows = Lib().GetTaskListRows();
    // Without the marker the whole first line is the name, as read (its CR included).
    QCOMPARE(Names(rows), (QStringList{QStringLiteral("NO MARKER HERE\r"), QStringLiteral("BRAVO"),
                                       QStringLiteral("ALPHA")}));
    QCOMPARE(rows.at(0).Description, QStringLiteral("third"));
    QCOMPARE(rows.at(1).Description, QStringLiteral("second"));
    // A task without a description gets an empty one and not the text of a neighbouring row.
    QCOMPARE(rows.at(2).Description, QString());
}

// Two files hold the same name in different case. b.DTSK is written first, so finding a.DTSK shows
// that the file name decides and not the order of creation.
void TestTaskLibrary::lookupIgnoresCaseAndTakesFirst()
{
    QVERIFY(
        WriteBytes(Library() + QStringLiteral("b.DTSK"),
                   TaskLines({QStringLiteral("TASK_NAME Same"), QStringLiteral("TASK_DISCRIPTION from b")})));
    QVERIFY(
        WriteBytes(Library() + QStringLiteral("a.DTSK"),
                   TaskLines({QStringLiteral("TASK_NAME SAME"), QStringLiteral("TASK_DISCRIPTION from a")})));
    QVERIFY(Lib().TaskNameExists(QStringLiteral("same")));
    QVERIFY(Lib().TaskNameExists(QStringLiteral("SaMe")));
    // The whole name must match; a beginning such as "sam" is not enough. The empty name matches
    // nothing.
    QVERIFY(!Lib().TaskNameExists(QStringLiteral("sam")));
    QVERIFY(!Lib().TaskNameExists(QString()));
    QCOMPARE(Lib().FindTaskFile(QStringLiteral("same")), Library() + QStringLiteral("a.DTSK"));
    QCOMPARE(Lib().FindTaskFile(QStringLiteral("other")), QString());
    // A duplicate name hides no row. The list shows both tasks, although a lookup by name reaches
    // the first one.
    QCOMPARE(Names(Lib().GetTaskListRows()), (QStringList{QStringLiteral("SAME"), QStringLiteral("SAME")}));
}

// Loading finds the file by name, fills the task and passes its summary to the callback. The
// callback is used on failure too.
void TestTaskLibrary::loadByName()
{
    CTaskInfo saved = MakeTask(QStringLiteral("Weekly"), QStringLiteral("desc"));
    saved.Action.ImplementOption = 4;
    QVERIFY(!CTaskLibrary::SaveTask(saved, Library()).isEmpty());

    QString pane = QStringLiteral("old text");
    // Empties the task before loading, so the values checked below can come from nowhere but the
    // file.
    m_task.Reset();
    QVERIFY(Lib().LoadTaskByName(QStringLiteral("WEEKLY"), m_task, [&pane](const QString& t) { pane = t; }));
    // Lookup and list use the upper-cased name, but the loaded task has the name as it was saved.
    QCOMPARE(m_task.TaskName, QStringLiteral("Weekly"));
    QCOMPARE(m_task.Action.ImplementOption, 4);
    QCOMPARE(pane, CTaskFile::BuildSummaryText(saved));

    m_task.Reset();
    QVERIFY(
        !Lib().LoadTaskByName(QStringLiteral("nothing"), m_task, [&pane](const QString& t) { pane = t; }));
    // When no task is found, the callback gets an empty text, so a pane doesn't go on showing the
    // summary of an earlier task.
    QCOMPARE(pane, QString());
    QCOMPARE(m_task.TaskName, QString());
}

// The library never asks: the window and the command line ask before they call it.
void TestTaskLibrary::removeNeverAsks()
{
    const QString path = CTaskLibrary::SaveTask(MakeTask(QStringLiteral("Keep")), Library());
    const QString other = CTaskLibrary::SaveTask(MakeTask(QStringLiteral("Other")), Library());
    // With NO as the answer, a question asked inside the library would also stop the removal that
    // is expected to succeed below.
    m_ui.answer = CUiService::ANSWER_NO;
    QCOMPARE(Lib().RemoveTaskByName(QStringLiteral("none")), CTaskLibrary::REMOVE_NOT_FOUND);
    QVERIFY(QFile::exists(path));

    QCOMPARE(Lib().RemoveTaskByName(QStringLiteral("keep")), CTaskLibrary::REMOVE_DONE);
    QVERIFY(!QFile::exists(path));
    // The neighbour must survive: one file is deleted, not the whole library.
    QVERIFY(QFile::exists(other));
    QVERIFY(m_ui.asked.isEmpty());
}

// Import accepts a file by its first bytes, which must be TASK_NAME in UTF-16LE and in capitals.
// The result column is an int, so the enum needs no registration with Qt's type system.
void TestTaskLibrary::import_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("listed");

    const QByteArray valid =
        TaskLines({QStringLiteral("TASK_NAME Imported"), QStringLiteral("TASK_DISCRIPTION x")});
    QTest::newRow("valid") << QStringLiteral("mine.DTSK") << valid << int(CTaskLibrary::IMPORT_DONE)
                           << QStringList{QStringLiteral("IMPORTED")};
    // The suffix plays no part in the import itself. The copy keeps its name mine.txt, and the
    // list then passes it over.
    QTest::newRow("valid but not .DTSK is copied, not listed")
        << QStringLiteral("mine.txt") << valid << int(CTaskLibrary::IMPORT_DONE) << QStringList();
    // Import is stricter than the readers, which skip a mark: here the file has to start with the
    // key itself.
    QTest::newRow("byte-order mark") << QStringLiteral("bom.DTSK") << QByteArray("\xFF\xFE", 2) + valid
                                     << int(CTaskLibrary::IMPORT_NOT_VALID) << QStringList();
    QTest::newRow("empty file") << QStringLiteral("empty.DTSK") << QByteArray()
                                << int(CTaskLibrary::IMPORT_NOT_VALID) << QStringList();
    QTest::newRow("other first key") << QStringLiteral("other.DTSK")
                                     << TaskLines({QStringLiteral("TASK_DISCRIPTION x")})
                                     << int(CTaskLibrary::IMPORT_NOT_VALID) << QStringList();
    QTest::newRow("lower-case key") << QStringLiteral("lower.DTSK")
                                    << TaskLines({QStringLiteral("task_name x")})
                                    << int(CTaskLibrary::IMPORT_NOT_VALID) << QStringList();
    // In UTF-8 each of these letters is one byte, so the start does not match the two-byte form,
    // although the text looks right.
    QTest::newRow("UTF-8 text") << QStringLiteral("utf8.DTSK") << QByteArray("TASK_NAME x\r\n")
                                << int(CTaskLibrary::IMPORT_NOT_VALID) << QStringList();
}

// Imports from a folder outside the library, then compares the result, the list and the file. A
// refused file must leave no copy; an accepted one must arrive byte for byte and not be written
// anew.
void TestTaskLibrary::import()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    QFETCH(int, result);
    QFETCH(QStringList, listed);

    QTemporaryDir outside;
    const QString source = outside.filePath(fileName);
    QVERIFY(WriteBytes(source, bytes));
    QString message;
    QCOMPARE(int(CTaskLibrary::ImportTaskFile(source, Library(), &message)), result);
    QCOMPARE(Names(Lib().GetTaskListRows()), listed);
    if (result == CTaskLibrary::IMPORT_NOT_VALID)
    {
        QCOMPARE(message, QStringLiteral("File is not valid to import."));
        QVERIFY(!QFile::exists(Library() + fileName));
    }
    else
    {
        QCOMPARE(ReadBytes(Library() + fileName), bytes);
    }
}

// Import keeps the source's file name, so two files can compete for one. The file already in the
// library wins.
void TestTaskLibrary::importNeverOverwrites()
{
    const QString existing = CTaskLibrary::SaveTask(MakeTask(QStringLiteral("Original")), Library());
    const QByteArray before = ReadBytes(existing);

    QTemporaryDir outside;
    // The first saved task is always named taskInfo.DTSK in an empty library, so this source has
    // exactly the name in use.
    const QString source = outside.filePath(QStringLiteral("taskInfo.DTSK"));
    QVERIFY(WriteBytes(source, TaskLines({QStringLiteral("TASK_NAME Intruder")})));
    // The message argument may be null when the caller needs just the result.
    QCOMPARE(CTaskLibrary::ImportTaskFile(source, Library(), nullptr), CTaskLibrary::IMPORT_NAME_IN_USE);
    QCOMPARE(ReadBytes(existing), before);

    // Names are not checked on import: a second task of the same name can come in.
    const QString twin = outside.filePath(QStringLiteral("twin.DTSK"));
    QVERIFY(WriteBytes(twin, TaskLines({QStringLiteral("TASK_NAME original")})));
    QCOMPARE(CTaskLibrary::ImportTaskFile(twin, Library(), nullptr), CTaskLibrary::IMPORT_DONE);
    QCOMPARE(Names(Lib().GetTaskListRows()),
             (QStringList{QStringLiteral("ORIGINAL"), QStringLiteral("ORIGINAL")}));

    QString message;
    QCOMPARE(CTaskLibrary::ImportTaskFile(outside.filePath(QStringLiteral("gone.DTSK")), Library(), &message),
             CTaskLibrary::IMPORT_CANNOT_OPEN);
    QVERIFY(message.contains(QStringLiteral("gone.DTSK")));
}

// The second task is saved as 0taskInfo.DTSK, and export must keep that name, although
// taskInfo.DTSK would be free in the target folder.
void TestTaskLibrary::exportKeepsFileName()
{
    CTaskLibrary::SaveTask(MakeTask(QStringLiteral("First")), Library());
    const QString path = CTaskLibrary::SaveTask(MakeTask(QStringLiteral("Second")), Library());
    QTemporaryDir target;

    const QString found = Lib().FindTaskFile(QStringLiteral("second"));
    QCOMPARE(found, path);
    QString message;
    QVERIFY(CTaskLibrary::ExportTaskFile(found, target.path(), &message));
    QCOMPARE(ReadBytes(target.filePath(QStringLiteral("0taskInfo.DTSK"))), ReadBytes(path));
    // Nothing but the file itself is left in the folder.
    QCOMPARE(QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("0taskInfo.DTSK")});
    // A target folder that doesn't exist is an error, and the message names it.
    QVERIFY(!CTaskLibrary::ExportTaskFile(found, target.filePath(QStringLiteral("missing")), &message));
    QVERIFY(message.contains(QStringLiteral("missing")));
    // An empty path is what FindTaskFile returns for an unknown name, so passing it straight on
    // must fail and not export something.
    QVERIFY(!CTaskLibrary::ExportTaskFile(QString(), target.path()));
    QVERIFY(!CFileWrite::IsReadOnlyMedium(target.path()));
}

// Each row: what already holds the exported file's name in the target folder.
void TestTaskLibrary::exportNeverReplaces_data()
{
    // Four ways in which a name can be taken. The dangling link is the special one: a test for
    // existence follows the link, finds nothing and would call the name free.
    QTest::addColumn<QString>("holder");
    QTest::newRow("a file") << QStringLiteral("file");
    QTest::newRow("a link to a file elsewhere") << QStringLiteral("link");
    QTest::newRow("a dangling link") << QStringLiteral("dangling");
    QTest::newRow("a folder") << QStringLiteral("folder");
}

// Export must refuse, say why and leave the target folder as it was, whatever holds the name.
void TestTaskLibrary::exportNeverReplaces()
{
    QFETCH(QString, holder);

    const QString path = CTaskLibrary::SaveTask(MakeTask(QStringLiteral("Task")), Library());
    QTemporaryDir target;
    const QString name = target.filePath(QFileInfo(path).fileName());
    const QString elsewhere = target.filePath(QStringLiteral("victim"));
    if (holder == QLatin1String("file"))
        QVERIFY(WriteBytes(name, QByteArray("old")));
    else if (holder == QLatin1String("link"))
        QVERIFY(WriteBytes(elsewhere, QByteArray("old")) && QFile::link(elsewhere, name));
    else if (holder == QLatin1String("dangling"))
        QVERIFY(QFile::link(elsewhere, name));
    else
        QVERIFY(QDir().mkpath(name));
    // QDir::System is needed for the dangling link, which Qt otherwise leaves out of the list.
    // Without it a replaced link could go unnoticed.
    const QStringList before =
        QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);

    QString message;
    QVERIFY(!CTaskLibrary::ExportTaskFile(path, target.path(), &message));
    QCOMPARE(message, QStringLiteral("%1 already holds a file named %2; nothing was exported.")
                          .arg(target.path(), QFileInfo(path).fileName()));
    QCOMPARE(
        QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
        before);
    if (holder == QLatin1String("file"))
        QCOMPARE(ReadBytes(name), QByteArray("old"));
    // Writing through the link would change the file it points to, not the link, so that file's
    // content is checked.
    if (holder == QLatin1String("link"))
        QCOMPARE(ReadBytes(elsewhere), QByteArray("old"));
    // Opening the dangling link for writing would create the file it points to. It must still be
    // missing.
    if (holder == QLatin1String("dangling"))
        QVERIFY(!QFileInfo::exists(elsewhere));
}

// A library that can't be listed counts as empty and not as an error, so a first start without the
// folder works.
void TestTaskLibrary::unreadableLibraryIsEmpty()
{
    CTaskInfo task;
    task.ProgramFolder = m_home->filePath(QStringLiteral("nowhere/"));
    QVERIFY(CTaskLibrary(task.ProgramFolder).GetTaskListRows().isEmpty());
    QVERIFY(!CTaskLibrary(task.ProgramFolder).TaskNameExists(QStringLiteral("x")));

    // The library path is a file, not a folder.
    QVERIFY(WriteBytes(m_home->filePath(QStringLiteral("flat/TaskInfo")), QByteArray()) ||
            (QDir().mkpath(m_home->filePath(QStringLiteral("flat"))) &&
             WriteBytes(m_home->filePath(QStringLiteral("flat/TaskInfo")), QByteArray())));
    // The library folder would be flat/TaskInfo, which is a file now. It can't be listed, and
    // EnsureLibraryFolder must say no instead of replacing it.
    task.ProgramFolder = m_home->filePath(QStringLiteral("flat/"));
    QVERIFY(CTaskLibrary(task.ProgramFolder).GetTaskListRows().isEmpty());
    QVERIFY(!CTaskLibrary(task.ProgramFolder).EnsureLibraryFolder());
}

// Each row: something named like a task file that is not a regular file of task-file size. Reading it
// must neither hang nor take it for a task; a link to a regular file is read as that file.
void TestTaskLibrary::onlyRegularFilesAreRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("isTask");
    // Opening a FIFO for reading normally waits until someone writes to it, so the type must be
    // known before the file is opened. /dev/zero in the next row never ends.
    QTest::newRow("FIFO") << QStringLiteral("fifo") << false;
    QTest::newRow("link to /dev/zero") << QStringLiteral("zero") << false;
    QTest::newRow("dangling link") << QStringLiteral("dangling") << false;
    QTest::newRow("file far larger than a task") << QStringLiteral("large") << false;
    QTest::newRow("link to a task file") << QStringLiteral("link") << true;
}

// Puts the same kind of entry into the library and outside it. The first serves the listing and
// the lookup, the second a direct read and the import. real.DTSK stands beside it to show that one
// odd entry doesn't spoil the rest of the list.
void TestTaskLibrary::onlyRegularFilesAreRead()
{
    QFETCH(QString, kind);
    QFETCH(bool, isTask);

    QVERIFY(
        WriteBytes(Library() + QStringLiteral("real.DTSK"), TaskLines({QStringLiteral("TASK_NAME Real")})));
    QTemporaryDir outside;
    const QByteArray task =
        TaskLines({QStringLiteral("TASK_NAME Special"), QStringLiteral("TASK_DISCRIPTION s")});
    // Returns false if the entry can't be made, so a failed setup is reported as such and not as
    // an error of the library.
    const auto make = [&](const QString& path)
    {
        if (kind == QLatin1String("fifo"))
            return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
        if (kind == QLatin1String("zero"))
            return QFile::link(QStringLiteral("/dev/zero"), path);
        if (kind == QLatin1String("dangling"))
            return QFile::link(outside.filePath(QStringLiteral("gone")), path);
        if (kind == QLatin1String("large"))
        {
            // A valid task header, then a hole: big on paper, nothing on the disk.
            QFile file(path);
            // Grows the file to 1073741824 bytes. Its header is valid, so nothing but its size can
            // keep it out of the list.
            return file.open(QIODevice::WriteOnly) && file.write(task) == task.size() &&
                   file.resize(qint64(1) << 30);
        }
        // The suffix .target keeps the real file out of the listing; otherwise the task would
        // appear twice.
        const QString real = path + QStringLiteral(".target");
        return WriteBytes(real, task) && QFile::link(real, path);
    };
    const QString special = outside.filePath(QStringLiteral("special.DTSK"));
    QVERIFY(make(special));
    QVERIFY(make(Library() + QStringLiteral("special.DTSK")));

    // Rows run in descending order of file name, so special.DTSK comes before real.DTSK.
    const QStringList expected = isTask ? QStringList{QStringLiteral("SPECIAL"), QStringLiteral("REAL")}
                                        : QStringList{QStringLiteral("REAL")};
    QCOMPARE(Names(Lib().GetTaskListRows()), expected);
    QCOMPARE(Lib().TaskNameExists(QStringLiteral("special")), isTask);
    QVERIFY(!Lib().FindTaskFile(QStringLiteral("real")).isEmpty());
    CTaskInfo loaded;
    QCOMPARE(CTaskFile::ReadTaskFile(loaded, special), isTask);

    // Import reads the same way and says why it refuses; nothing is copied then.
    QVERIFY(QFile::remove(Library() + QStringLiteral("special.DTSK")));
    QString message;
    const CTaskLibrary::EImportResult result = CTaskLibrary::ImportTaskFile(special, Library(), &message);
    if (isTask)
    {
        QCOMPARE(result, CTaskLibrary::IMPORT_DONE);
        // The library gets a copy of the content and not a link, so the task stays when the
        // outside folder is gone.
        QVERIFY(!QFileInfo(Library() + QStringLiteral("special.DTSK")).isSymLink());
        QCOMPARE(ReadBytes(Library() + QStringLiteral("special.DTSK")), task);
        return;
    }
    QCOMPARE(result, CTaskLibrary::IMPORT_CANNOT_OPEN);
    QVERIFY(message.contains(special));
    // Size and file type each have an exact text. For the dangling link the test asks just that
    // the message names the path.
    if (kind == QLatin1String("large"))
        QCOMPARE(message, special + QStringLiteral(" is too large to be a task file; nothing was imported."));
    else if (kind != QLatin1String("dangling"))
        QCOMPARE(message, special + QStringLiteral(" is not a regular file; nothing was imported."));
    QVERIFY(!QFileInfo::exists(Library() + QStringLiteral("special.DTSK")));
}

// Follows a file with a byte-order mark through listing, lookup by name, loading and saving.
void TestTaskLibrary::byteOrderMarkIsReadPast()
{
    const QByteArray bom("\xFF\xFE", 2);
    QVERIFY(
        WriteBytes(Library() + QStringLiteral("a.DTSK"),
                   bom + TaskLines({QStringLiteral("TASK_NAME Marked"), QStringLiteral("TASK_DISCRIPTION m"),
                                    QStringLiteral("TO_IMPLIMENT_OPTION 2")})));
    const QList<ST_TASK_ROW> rows = Lib().GetTaskListRows();
    QCOMPARE(Names(rows), QStringList{QStringLiteral("MARKED")});
    QCOMPARE(rows.at(0).Description, QStringLiteral("m"));
    m_task.Reset();
    // The summary callback may be null; the task is loaded all the same.
    QVERIFY(Lib().LoadTaskByName(QStringLiteral("marked"), m_task, nullptr));
    QCOMPARE(m_task.TaskName, QStringLiteral("Marked"));
    QCOMPARE(m_task.Action.ImplementOption, 2);

    // Saved again, it is written without the mark.
    const QString saved = CTaskLibrary::SaveTask(m_task, Library());
    // Comparing the start of the file shows two things at once: no mark stands before the key, and
    // the name has its own case and not the upper case of the list.
    QVERIFY(ReadBytes(saved).startsWith(Utf16Le(QStringLiteral("TASK_NAME Marked\r\n"))));
}

// Needs no display, because the library reaches the user through CUiService alone and the tests
// replace that with m_ui.
QTEST_GUILESS_MAIN(TestTaskLibrary)
#include "tst_tasklibrary.moc"
