// quorvel-cli: the task library and task runs without a window.

#include "app/CCliCreate.h"
#include "app/CCliFolderTree.h"
#include "app/CCliReporter.h"
#include "app/CConsoleUiService.h"
#include "app/CQuorvelPstToolsApp.h"
#include "app/CRunHistory.h"
#include "base/CBuildInfo.h"
#include "base/CFileWrite.h"
#include "base/CLog.h"
#include "base/CUiService.h"
#include "engine/CFingerprintCache.h"
#include "engine/COstrelOutlookFile.h"
#include "mailstore/backend/CMailProfile.h"
#include "mailstore/backend/CStoreBackend.h"
#include "mailstore/backend/CStoreError.h"
#include "mailstore/backend/CStoreFactory.h"
#include "run/CReportWriter.h"
#include "run/CResultColumns.h"
#include "run/CRunDriver.h"
#include "tasks/CTaskLibrary.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringList>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace
{
// The exit statuses that scripts rely on; the last lines of kUsage explain them, so both have to
// change together. 130 is the shell convention for a program ended by Ctrl+C, 128 plus signal
// number 2.
enum EExit
{
    EXIT_OK = 0,
    EXIT_FAILED = 1,
    EXIT_NO_TASK = 2,
    EXIT_USAGE = 64,
    EXIT_STOPPED = 130,
};

// Printed after the parser's own help. It is plain text and not built from kCommands in main, so a
// new command has to be added in both places.
const char kUsage[] =
    "Commands:\n"
    "  tasks                 list the saved tasks: NAME, a tab, DESCRIPTION\n"
    "  show NAME             print a task's summary\n"
    "  create NAME OPTIONS   make a task as the wizard does (create --help lists the options);\n"
    "                        prints the new task file's path\n"
    "  import FILE           copy a task file (*.DTSK) into the task library\n"
    "  export NAME DIR       copy a task's file into the folder DIR\n"
    "  remove NAME [--yes]   delete a task (--yes: without asking)\n"
    "  folders               list the profile's folder tree: PATH, a tab, CHECKED, a tab, ICON\n"
    "  run NAME [--report-dir DIR] [--json FILE] [--dry-run]\n"
    "                        run a task; --report-dir saves the progress and the results\n"
    "                        report into DIR, --json writes the results as JSON, --dry-run\n"
    "                        finds and reports duplicates without changing any mail;\n"
    "                        a run that changes mail ends with the line \"Run: ID\"\n"
    "  explain NAME A B      how task NAME judges items A and B (their \"Ref\" in the\n"
    "                        --json of a run, or a Maildir message's file), criterion by\n"
    "                        criterion, and its verdict:\n"
    "                        exit status 0 duplicates, 1 not (or an item gone: said why)\n"
    "  cache [clear]         print the fingerprint cache's file and its size in bytes,\n"
    "                        separated by a tab; clear: forget every remembered message\n"
    "  history               list the runs, oldest first: ID, START, TASK, CHANGES and\n"
    "                        \"undone\" or \"-\", separated by tabs\n"
    "  undo ID               take back every change of run ID, last first; items changed\n"
    "                        since the run are left alone and listed as conflicts\n"
    "\n"
    "The task library is $QUORVEL_HOME/TaskInfo, else ~/.local/share/quorvel/TaskInfo.\n"
    "The mail stores are those of $QUORVEL_PROFILE, else ~/.config/quorvel/profile.ini,\n"
    "else ~/Maildir.\n"
    "\n"
    "Exit status: 0 done, 1 refused or failed (undo: conflicts or an unknown run), 2 no task\n"
    "of that name, 64 wrong call (create: any choice refused), 130 run stopped.\n";

// Writes the text in the local encoding and adds no line break, so callers end their lines
// themselves.
void PrintOut(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

// Adds the line break itself. Notices go this way too, so that standard output holds just what a
// script wants to read.
void PrintError(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

// A wrong call: the reason and one line of usage on standard error, exit status 64.
int UsageError(const QString& text)
{
    PrintError(text);
    std::fputs("Usage: quorvel-cli COMMAND [ARGUMENTS] [OPTIONS]; quorvel-cli --help tells more.\n", stderr);
    return EXIT_USAGE;
}

// One message and one status of its own, so that a script can tell a missing task from a failed
// command.
int NoTask(const QString& name)
{
    PrintError(QStringLiteral("There is no task named \"%1\".").arg(name));
    return EXIT_NO_TASK;
}

int CmdTasks(CTaskInfo& task)
{
    // An empty library prints nothing and still counts as done.
    for (const ST_TASK_ROW& row : CTaskLibrary(task.ProgramFolder).GetTaskListRows())
        PrintOut(row.Name + QLatin1Char('\t') + row.Description + QLatin1Char('\n'));
    return EXIT_OK;
}

int CmdShow(CTaskInfo& task, const QString& name)
{
    // The shared task object is reset before a task is loaded into it, so that the result does not
    // depend on earlier contents.
    task.Reset();
    QString summary;
    // The summary arrives through the callback. If it is called more than once, the last text is
    // the one printed.
    if (!CTaskLibrary(task.ProgramFolder)
             .LoadTaskByName(name, task, [&summary](const QString& text) { summary = text; }))
        return NoTask(name);
    // The summary may have Windows line ends, which are turned into plain ones for the terminal.
    summary.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    PrintOut(summary);
    // Adds a line break just where the text lacks one, so that the refusal below starts on its own
    // line.
    if (!summary.endsWith(QLatin1Char('\n')))
        PrintOut(QStringLiteral("\n"));
    // The summary keeps its exact text; a task that cannot run says so after it.
    const QString refusal = task.RunRefusal();
    if (!refusal.isEmpty())
        PrintOut(refusal + QLatin1Char('\n'));
    return EXIT_OK;
}

int CmdImport(CTaskInfo& task, const QString& file)
{
    QString message;
    // The result codes become an exit status here. The library supplies the message for a file
    // that cannot be opened or is not valid; the other two failures are worded here.
    switch (CTaskLibrary::ImportTaskFile(file, CTaskLibrary(task.ProgramFolder).GetLibraryFolder(), &message))
    {
    case CTaskLibrary::IMPORT_DONE:
        return EXIT_OK;
    case CTaskLibrary::IMPORT_CANNOT_OPEN:
    case CTaskLibrary::IMPORT_NOT_VALID:
        PrintError(message);
        return EXIT_FAILED;
    case CTaskLibrary::IMPORT_NAME_IN_USE:
        PrintError(QStringLiteral("The task library already has a file named %1; nothing was imported.")
                       .arg(QFileInfo(file).fileName()));
        return EXIT_FAILED;
    case CTaskLibrary::IMPORT_COPY_FAILED:
        PrintError(QStringLiteral("%1 could not be copied into the task library.").arg(file));
        return EXIT_FAILED;
    }
    // Reached just for a value outside the listed cases; the switch has no default so that the
    // compiler can point out a new one.
    return EXIT_FAILED;
}

int CmdExport(CTaskInfo& task, const QString& name, const QString& folder)
{
    // The task is looked up before the folder is examined, so an unknown name gives status 2 even
    // when the folder is wrong as well.
    const QString path = CTaskLibrary(task.ProgramFolder).FindTaskFile(name);
    if (path.isEmpty())
        return NoTask(name);
    if (!QFileInfo(folder).isDir())
    {
        PrintError(QStringLiteral("The folder %1 does not exist.").arg(folder));
        return EXIT_FAILED;
    }
    if (CFileWrite::IsReadOnlyMedium(folder))
    {
        PrintError(QStringLiteral("Please appropriate path for saving HTNL file"));
        return EXIT_FAILED;
    }
    QString message;
    if (!CTaskLibrary::ExportTaskFile(path, folder, &message))
    {
        PrintError(message);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

int CmdRemove(CTaskInfo& task, const QString& name)
{
    const CTaskLibrary library(task.ProgramFolder);
    // Nothing is asked when no task has the name.
    if (!library.TaskNameExists(name))
        return NoTask(name);
    // The question goes through the UI service: --yes answers it at once, a terminal is asked, and
    // without a terminal the answer is No. So a script that forgets --yes deletes nothing.
    if (CUiService::Instance().MessageBox(QStringLiteral("Do you want to remove the selected task?"),
                                          CUiService::BUTTONS_YES_NO,
                                          CUiService::ICON_QUESTION) != CUiService::ANSWER_YES)
    {
        PrintError(QStringLiteral("The task was not removed."));
        return EXIT_FAILED;
    }
    // The name is looked up again by the library. The file may have gone while the question was
    // waiting, hence the case for a task not found.
    switch (library.RemoveTaskByName(name))
    {
    case CTaskLibrary::REMOVE_NOT_FOUND:
        return NoTask(name);
    case CTaskLibrary::REMOVE_FAILED:
        PrintError(QStringLiteral("The task file could not be deleted."));
        return EXIT_FAILED;
    case CTaskLibrary::REMOVE_DONE:
        break;
    }
    return EXIT_OK;
}
// Loads the profile and says why when it is unusable; false then.
bool CheckProfile()
{
    // The profile is loaded just to explain what is wrong with it and is then dropped. Commands
    // call this before they start the engine, whose own failure is one general message.
    try
    {
        const CMailProfile profile = CMailProfile::Load();
        if (profile.Stores().isEmpty())
        {
            // Without a profile file the name is empty, so the message gives the usual place for
            // one.
            PrintError(
                QStringLiteral("No mail store is set up: name one in %1, or keep your mail in ~/Maildir.")
                    .arg(profile.FileName().isEmpty() ? QStringLiteral("~/.config/quorvel/profile.ini")
                                                      : profile.FileName()));
            return false;
        }
        return true;
    }
    catch (const CStoreError& error)
    {
        PrintError(error.Message());
        return false;
    }
}

int CmdFolders()
{
    // The profile comes first, for its more exact message; the engine session is opened after
    // that.
    if (!CheckProfile())
        return EXIT_FAILED;
    COstrelOutlookFile engine;
    if (!engine.StartSession())
    {
        PrintError(QStringLiteral("The mail stores could not be opened."));
        return EXIT_FAILED;
    }
    // The engine fills both objects, but just the tree is printed: its Lines() already hold the
    // paths, the check marks and the icon numbers.
    CCliFolderTree tree;
    ST_FOLDER_TREE containers;
    if (!engine.LoadFolderTree(tree, containers))
    {
        PrintError(QStringLiteral("The folders of the mail stores could not be read."));
        return EXIT_FAILED;
    }
    for (const QString& line : tree.Lines())
        PrintOut(line + QLatin1Char('\n'));
    return EXIT_OK;
}

// The fingerprint cache: where it is and how large, or emptied.
int CmdCache(bool clear)
{
    // The same folder serves both forms of the command, so what is cleared is what the plain call
    // reports.
    const QString folder = CFingerprintCache::DefaultFolder();
    if (clear)
    {
        QString reason;
        if (!CFingerprintCache(folder).Clear(&reason))
        {
            PrintError(QStringLiteral("The fingerprint cache could not be emptied: %1.").arg(reason));
            return EXIT_FAILED;
        }
        PrintOut(
            QStringLiteral("The fingerprint cache is empty: every message is read again on the next run.\n"));
        return EXIT_OK;
    }
    // File and size are on one line with a tab between them, for scripts to split.
    PrintOut(QStringLiteral("%1\t%2\n")
                 .arg(folder + QLatin1Char('/') + CFingerprintCache::FileName())
                 .arg(CFingerprintCache::SizeOnDisk(folder)));
    return EXIT_OK;
}

int CmdCreate(const QStringList& arguments)
{
    // Looked for here because the parser in CliCreate::Run has no help option and would refuse it
    // as unknown.
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h")))
    {
        PrintOut(QStringLiteral("Usage: quorvel-cli ") + CliCreate::Help());
        return EXIT_OK;
    }
    const QString programFolder = CTaskLibrary::DefaultProgramFolder();
    // main hands over to this command before it reaches its own call for the library folder, so
    // the folder is made here.
    CTaskLibrary(programFolder).EnsureLibraryFolder();
    QString path;
    QStringList errors;
    QStringList warnings;
    const CliCreate::EResult result = CliCreate::Run(arguments, programFolder, &path, &errors, &warnings);
    // Warnings come before errors, and both go to standard error. On success standard output holds
    // the path and nothing else.
    for (const QString& line : warnings + errors)
        PrintError(line);
    // A refused choice is a wrong call, status 64; trouble with the stores or the library gives 1.
    if (result != CliCreate::CREATED)
        return result == CliCreate::REFUSED ? EXIT_USAGE : EXIT_FAILED;
    PrintOut(path + QLatin1Char('\n'));
    return EXIT_OK;
}

// Ctrl+C (and a termination request) asks the run to stop as the Stop button does; a second one ends
// the program at once. Every write to mail is crash-safe, so nothing is lost either way.
void WatchStopSignals(CQuorvelPstToolsApp& app)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before the thread is started: new threads inherit the mask, so neither signal
    // interrupts the run and both wait for sigwait below. A thread started before this call would
    // keep its own mask.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A thread that waits takes the place of a signal handler. SetStopRequested locks a mutex,
    // which a handler must not do but an ordinary thread may.
    std::thread(
        [signals, &app]
        {
            int received = 0;
            sigwait(&signals, &received);
            // Sets the request that the run's stop token shows; the run itself decides where it
            // ends.
            app.SetStopRequested(1);
            std::fputs("\nStopping after the current step (press Ctrl+C again to quit at once)...\n", stderr);
            sigwait(&signals, &received);
            // Ends the process without destructors or exit handlers, so a run that hangs cannot
            // hold it up.
            _exit(EXIT_STOPPED);
        })
        .detach();
}

// One text that names an item for `explain`: its store, folder and item ids, each percent-encoded,
// joined by "/".
QString ItemRef(const ST_ITEM_PLACE& place)
{
    // Encoding turns a slash inside an id into %2F, so the two joining slashes are the only ones
    // left: the ids "s", "a/b" and "7" give "s/a%2Fb/7". ParseItemRef depends on this when it
    // splits.
    return QString::fromLatin1(QUrl::toPercentEncoding(place.StoreId) + '/' +
                               QUrl::toPercentEncoding(place.FolderId) + '/' +
                               QUrl::toPercentEncoding(place.EntryId));
}

// The ids an item reference names; false when it is not one.
bool ParseItemRef(const QString& ref, ST_ITEM_PLACE* place)
{
    const QStringList parts = ref.split(QLatin1Char('/'));
    // An encoded id holds no slash, so a true reference has exactly three parts.
    if (parts.size() != 3)
        return false;
    for (const QString& part : parts)
    {
        // An id cannot be empty; this turns away texts such as "a//b".
        if (part.isEmpty())
            return false;
    }
    // Decoded only after the split. The other way round, a slash inside an id would be taken for a
    // separator.
    place->StoreId = QUrl::fromPercentEncoding(parts.at(0).toLatin1());
    place->FolderId = QUrl::fromPercentEncoding(parts.at(1).toLatin1());
    place->EntryId = QUrl::fromPercentEncoding(parts.at(2).toLatin1());
    return true;
}

// The ids of a message file of one of the profile's Maildir stores; false when it is none.
bool PlaceOfMaildirFile(const QString& path, ST_ITEM_PLACE* place)
{
    // Works back from a file to the three ids. For a store at /m and the file
    // /m/.Work/cur/12.host:2,S the folder is /m/.Work, its id is ".Work" and the item id is
    // "12.host".
    const QFileInfo file(path);
    if (!file.isFile())
        return false;
    const QString sub = file.absoluteDir().dirName();
    // A Maildir keeps its delivered messages in these two folders; a file elsewhere is not taken
    // for one.
    if (sub != QLatin1String("cur") && sub != QLatin1String("new"))
        return false;
    QDir folder = file.absoluteDir();
    folder.cdUp();
    // Symbolic links are resolved here and for the store's root below, so that two ways of writing
    // one place compare equal.
    const QString folderPath = folder.canonicalPath();
    // The unique part of the name, before the flags Maildir appends after a colon.
    const QString entryId = file.fileName().section(QLatin1Char(':'), 0, 0);
    try
    {
        const CMailProfile profile = CMailProfile::Load();
        for (const ST_PROFILE_STORE& store : profile.Stores())
        {
            if (store.Type != QLatin1String("maildir"))
                continue;
            const QString root = QDir(store.Path).canonicalPath();
            // The slash after the root keeps /mail/box2 from passing as a folder inside /mail/box.
            // An empty root means that the store's path does not exist.
            if (root.isEmpty() || (folderPath != root && !folderPath.startsWith(root + QLatin1Char('/'))))
                continue;
            // Folder ids of a Maildir store are paths relative to its root, the form in which
            // MessageInfo gets the folder on the lines below.
            const QString relative = QDir(root).relativeFilePath(folderPath);
            const std::unique_ptr<CStoreBackend> backend = CStoreFactory::OpenStore(store);
            // A store that cannot find the message throws. The inner catch then lets the loop go
            // on, as a file can lie below the roots of two nested stores.
            try
            {
                // Called for its exception and not for its result: coming back at all shows that
                // the ids open a message.
                backend->MessageInfo(relative, entryId);
                *place = ST_ITEM_PLACE{backend->StoreId(), relative, entryId, QString(), COleDateTime(), 0};
                return true;
            }
            catch (const CStoreError&)
            {
            }
        }
    }
    catch (const CStoreError&)
    {
    }
    // Reached when no store holds the file, and also when the profile or a store could not be
    // opened. The caller reports these cases alike.
    return false;
}

// Where a mail is, for scripts: the ids that open it again (as `explain` takes them), its folder text,
// its received time (ISO 8601, local time) and size.
QJsonObject PlaceJson(const ST_ITEM_PLACE& place)
{
    QJsonObject object;
    object.insert(QStringLiteral("Store id"), place.StoreId);
    object.insert(QStringLiteral("Folder id"), place.FolderId);
    object.insert(QStringLiteral("Id"), place.EntryId);
    object.insert(QStringLiteral("Folder"), place.Folder);
    const QDateTime received = place.Received.ToDateTime();
    // A mail without a valid received time gets null, so the key is there in every object.
    object.insert(QStringLiteral("Received"),
                  received.isValid() ? QJsonValue(received.toString(Qt::ISODate)) : QJsonValue());
    // JSON numbers are doubles, which hold whole numbers exactly up to 2 to the power of 53, far
    // beyond the size of a mail.
    object.insert(QStringLiteral("Size"), double(place.Size));
    // Ready to be passed to `explain` as it stands, so a script need not encode the ids itself.
    object.insert(QStringLiteral("Ref"), ItemRef(place));
    return object;
}

// The run as JSON: "run" is the run's id (null for a preview); "folders" holds each progress row (its
// folder, its status with the reason of a failure beside it, and its count, null while it has none);
// "duplicates" holds each result row, with where the duplicate ("Item") and the copy it duplicates
// ("Duplicate of") are.
bool WriteJson(const QString& path, const QString& runId, const CProgressGridModel& progress,
               const CResultGridModel& results)
{
    // Built wholly in memory before the file is opened, so nothing is written for a result that is
    // not complete.
    QJsonArray folders;
    for (int r = 0; r < progress.rowCount(); ++r)
    {
        const ST_PROGRESS_ROW& row = progress.Row(r);
        QJsonObject object;
        // The keys are the captions of the grid's columns, so a changed caption changes the JSON
        // that scripts read.
        object.insert(progress.ColumnCaption(CProgressGridModel::COL_FOLDER_NAME), row.FolderText);
        object.insert(progress.ColumnCaption(CProgressGridModel::COL_STATUS), row.Status);
        // Null stands for no count yet, which is different from a count of 0.
        object.insert(progress.ColumnCaption(CProgressGridModel::COL_DUPLICATES),
                      row.HasCount ? QJsonValue(row.Count) : QJsonValue());
        folders.append(object);
    }
    QJsonArray rows;
    for (int r = 0; r < results.rowCount(); ++r)
    {
        const ST_RESULT_ROW& values = results.Row(r);
        QJsonObject object;
        // The grid's default columns by caption; the kept copy is the object below.
        for (int c = 0; c < results.columnCount(); ++c)
        {
            // Columns that the grid hides by default are left out. The choice does not depend on
            // how a user has set up a window.
            if (results.IsShownByDefault(c))
                object.insert(results.ColumnCaption(c), CResultColumns::At(c).JsonValue(values));
        }
        // This key appears just on rows that have such a text, unlike the other keys, so a reader
        // has to expect its absence.
        if (!values.LeftUnchanged.isEmpty())
            object.insert(QStringLiteral("Left unchanged"), values.LeftUnchanged);
        object.insert(QStringLiteral("Item"), PlaceJson(values.Item));
        object.insert(QStringLiteral("Duplicate of"), PlaceJson(values.KeptCopy));
        rows.append(object);
    }
    // QSaveFile writes to a temporary file and puts it in place in commit(), so an earlier file of
    // that name stays whole if something fails.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QJsonObject run;
    run.insert(QStringLiteral("run"), runId.isEmpty() ? QJsonValue() : QJsonValue(runId));
    run.insert(QStringLiteral("folders"), folders);
    run.insert(QStringLiteral("duplicates"), rows);
    const QByteArray bytes = QJsonDocument(run).toJson(QJsonDocument::Indented);
    // A short write, on a full disk for example, drops the temporary file instead of putting a
    // cut-off one in place.
    if (file.write(bytes) != bytes.size())
    {
        file.cancelWriting();
        return false;
    }
    // Commit can fail as well, and its result is the function's answer: until it succeeds nothing
    // is at path.
    return file.commit();
}

// Prints how task name judges two items, criterion by criterion; 0 for duplicates, 1 for not.
int CmdExplain(CQuorvelPstToolsApp& app, const QString& name, const QString& refA, const QString& refB)
{
    // The application's shared task object is used, so the task loaded here is the one whose
    // settings go to the engine below.
    CTaskInfo& task = app.TaskInfo;
    task.Reset();
    if (!CTaskLibrary(task.ProgramFolder).LoadTaskByName(name, task, nullptr))
        return NoTask(name);
    ST_ITEM_PLACE a;
    ST_ITEM_PLACE b;
    // A text that names an existing file is taken for a message file, and anything else for a
    // reference. A file outside the profile's Maildir stores is refused and not tried as a
    // reference.
    const auto place = [](const QString& text, ST_ITEM_PLACE* item)
    { return QFileInfo(text).isFile() ? PlaceOfMaildirFile(text, item) : ParseItemRef(text, item); };
    // Checked before the engine is started, so a mistyped item is answered as a wrong call with
    // status 64.
    if (!place(refA, &a) || !place(refB, &b))
        return UsageError(QStringLiteral("An item is named by its \"Ref\" as `run --json` writes it, or by "
                                         "its file in a Maildir store of the profile."));
    if (!CheckProfile())
        return EXIT_FAILED;
    COstrelOutlookFile engine;
    if (!engine.StartSession())
    {
        PrintError(QStringLiteral("The mail stores could not be opened."));
        return EXIT_FAILED;
    }
    // Goes through the run driver's own function, so that the items are judged with the settings
    // of a run. It must come before Explain, which works with them.
    CRunDriver::ApplySearchSettings(task, engine);
    const ST_EXPLANATION why = engine.Explain(a, b);
    // An item that is gone or cannot be read ends up here with the reason. The status is 1, as it
    // is for two items that differ.
    if (!why.Error.isEmpty())
    {
        PrintError(why.Error);
        return EXIT_FAILED;
    }
    QString text;
    for (const ST_EXPLAIN_LINE& line : why.Lines)
    {
        // Criteria that the task does not compare are listed as well, so one can see what ticking
        // them would change. The values go in through one arg() call, so a "%1" inside a subject
        // is not taken for a placeholder.
        text += QStringLiteral("%1%2\n  A: %3\n  B: %4\n")
                    .arg(line.Criterion,
                         line.Ticked ? (line.Agree ? QStringLiteral(": compared, agree")
                                                   : QStringLiteral(": compared, DIFFER"))
                                     : (line.Agree ? QStringLiteral(": not compared (they agree)")
                                                   : QStringLiteral(": not compared (they differ)")),
                         line.ValueA, line.ValueB);
    }
    text += QStringLiteral("Fingerprint A: %1\nFingerprint B: %2\n").arg(why.FingerprintA, why.FingerprintB);
    const auto inPeriod = [](bool in) { return in ? QStringLiteral("in") : QStringLiteral("out"); };
    text += QStringLiteral("Period: A %1, B %2\n").arg(inPeriod(why.InPeriodA), inPeriod(why.InPeriodB));
    text += QStringLiteral("Internet message id: %1\n")
                .arg(why.SameMessageId ? QStringLiteral("the same") : QStringLiteral("not the same"));
    text += why.Verdict + QLatin1Char('\n');
    PrintOut(text);
    // The verdict is also the exit status: 0 for duplicates, 1 for not, so a script need not read
    // the text.
    return why.Duplicates ? EXIT_OK : EXIT_FAILED;
}

int CmdRun(CQuorvelPstToolsApp& app, const QString& name, const QString& reportDir, const QString& jsonPath,
           bool dryRun)
{
    // What can be refused is refused before the run: the name, the report folder, the profile and
    // then the task itself. After the run come the reports, the JSON and the closing messages.
    CTaskInfo& task = app.TaskInfo;
    task.Reset();
    if (!CTaskLibrary(task.ProgramFolder).LoadTaskByName(name, task, nullptr))
        return NoTask(name);
    if (!reportDir.isEmpty())
    {
        // Tested before the run, so that a long run does not end with nowhere to put its reports.
        const QString refusal = CReportWriter::CheckReportFolder(reportDir);
        if (!refusal.isEmpty())
        {
            PrintError(refusal);
            return EXIT_FAILED;
        }
    }
    if (!CheckProfile())
        return EXIT_FAILED;
    // The preview flag is passed along, as the check may depend on whether mail is going to be
    // changed.
    const QString refusal = app.CheckTaskBeforeRun(dryRun);
    if (!refusal.isEmpty())
    {
        PrintError(refusal);
        return EXIT_FAILED;
    }

    WatchStopSignals(app);
    // RunTask takes its token when it starts, so an old request has to be cleared by then.
    app.SetStopRequested(0);
    // Rows go to standard output as they become final. The reporter also keeps both grids, which
    // the reports and the JSON below are made from, so it has to outlive the run.
    CCliReporter reporter(stdout);
    ST_RUN_OUTCOME outcome = app.RunTask(reporter, dryRun);
    // Prints the last row and wipes the live line, so it has to come before the messages below.
    reporter.Finish();
    // A stop that came after the last test of the run still makes it a stopped run.
    outcome.Stopped = outcome.Stopped || app.IsStopRequested();

    // A stop counts before success or failure: a stopped run gives 130 even if nothing went wrong
    // in it.
    int result = outcome.Stopped ? EXIT_STOPPED : outcome.Succeeded() ? EXIT_OK : EXIT_FAILED;
    if (!reportDir.isEmpty())
    {
        // The casts give both grids their common base type, which one loop over an initializer
        // list needs. The progress report is saved first.
        for (CRunGridModel* grid : {static_cast<CRunGridModel*>(&reporter.ProgressGrid()),
                                    static_cast<CRunGridModel*>(&reporter.ResultGrid())})
        {
            const ST_REPORT_SAVE saved = CReportWriter::SaveReport(reportDir, grid->ReportTable());
            if (!saved.Ok())
            {
                PrintError(saved.Error);
                // Status 1 replaces the run's own status, since a requested report is lacking. The
                // loop goes on, so the other report is still tried.
                result = EXIT_FAILED;
            }
            else
            {
                // A notice and not an error, but sent to standard error so that the rows on
                // standard output stay unmixed.
                PrintError(QStringLiteral("Report saved: %1").arg(saved.Path));
            }
        }
    }
    // Written for failed and stopped runs too, with the rows gathered so far.
    if (!jsonPath.isEmpty() &&
        !WriteJson(jsonPath, outcome.RunId, reporter.ProgressGrid(), reporter.ResultGrid()))
    {
        PrintError(QStringLiteral("%1 could not be written.").arg(jsonPath));
        result = EXIT_FAILED;
    }
    const QString left = outcome.LeftUnchangedMessage();
    if (!left.isEmpty())
        PrintOut(left + QLatin1Char('\n'));
    // Goes by the outcome of the run and not by result: after a good run whose report could not be
    // saved, the text still says that the task was executed, while the status is 1.
    if (!outcome.Succeeded())
        PrintOut(outcome.FailureMessage(dryRun) + QLatin1Char('\n'));
    else if (dryRun)
        PrintOut(QStringLiteral("Preview only: duplicates were found and reported; no mail was changed.\n"));
    else
        PrintOut(
            QStringLiteral("The selected task has been executed.\nIt has performed the specified action on "
                           "duplicate items.\n"));
    // This id is what `undo` takes. A run without an id prints no such line.
    if (!outcome.RunId.isEmpty())
        PrintOut(QStringLiteral("Run: ") + outcome.RunId + QLatin1Char('\n'));
    return result;
}
} // namespace

// Sets up the UI service, hands `create` over early, parses and checks the rest, and then runs one
// command. The checks come before the task library and the quarantine are touched, so a wrong call
// or a call for help changes nothing there.
int main(int argc, char* argv[])
{
    // A server that closes an IMAP connection must end the command, not the program.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication qapp(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvel-cli"));
    QCoreApplication::setApplicationVersion(CBuildInfo::Version());

    CConsoleUiService ui;
    // Installed before a command can ask something. The object lives in main's frame, which lasts
    // as long as the commands do.
    CUiService::SetInstance(&ui);

    // create has options of its own, one per choice of the task wizard.
    const QStringList arguments = QCoreApplication::arguments();
    // Handed over before the general parser sees it, since that one would refuse options such as
    // --folder. So "create" has to be the first word, with no general option before it.
    if (arguments.size() >= 2 && arguments.at(1) == QLatin1String("create"))
        return CmdCreate(arguments.mid(2));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Finds duplicate mail and deals with the extra copies, "
                                                    "without a window."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption yesOption(QStringLiteral("yes"), QStringLiteral("remove: do not ask first."));
    const QCommandLineOption dryRunOption(QStringLiteral("dry-run"),
                                          QStringLiteral("run: find and report duplicates, change no mail."));
    const QCommandLineOption reportDirOption(
        QStringLiteral("report-dir"), QStringLiteral("run: save the progress and results reports in DIR."),
        QStringLiteral("DIR"));
    const QCommandLineOption jsonOption(
        QStringLiteral("json"), QStringLiteral("run: write the results as JSON."), QStringLiteral("FILE"));
    const QCommandLineOption verboseOption(
        QStringLiteral("verbose"), QStringLiteral("Log every error the run gets past, on standard error."));
    parser.addOptions({yesOption, dryRunOption, reportDirOption, jsonOption, verboseOption});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("What to do (see below)."),
                                 QStringLiteral("COMMAND [ARGUMENTS]"));

    // parse() is used and not process(), which would print its own message and end the program.
    // This way errors give status 64 and the help can be followed by kUsage.
    if (!parser.parse(QCoreApplication::arguments()))
        return UsageError(parser.errorText());
    if (parser.isSet(versionOption))
    {
        PrintOut(QStringLiteral("quorvel-cli %1\n").arg(QCoreApplication::applicationVersion()));
        return EXIT_OK;
    }
    QStringList args = parser.positionalArguments();
    // The word "help" alone works like --help; with more words after it, it is looked up as a
    // command and refused.
    if (parser.isSet(helpOption) || (args.size() == 1 && args.at(0) == QLatin1String("help")))
    {
        PrintOut(parser.helpText() + QLatin1Char('\n'));
        std::fputs(kUsage, stdout);
        return EXIT_OK;
    }
    // Switched on before the command runs, so that errors from its first steps are logged too.
    if (parser.isSet(verboseOption))
        EnableVerboseLogging();
    const bool assumeYes = parser.isSet(yesOption);
    const bool dryRun = parser.isSet(dryRunOption);
    const QString reportDir = parser.value(reportDirOption);
    const QString jsonPath = parser.value(jsonOption);
    // Passed on whatever the command is; --yes with a command other than remove is refused below,
    // before a question can come up.
    ui.SetAssumeYes(assumeYes);

    if (args.isEmpty())
        return UsageError(QStringLiteral("No command given."));
    // Takes the command off the list, so args holds just the command's own arguments from here on.
    const QString command = args.takeFirst();

    struct Command
    {
        const char* name;
        // How many words must follow the command, exactly: 2 for `export NAME DIR`, 0 for
        // `history`.
        int arguments; // -1: the command checks its own
    };
    // Each name here also needs its branch at the end of main. "create" is not listed because it
    // has been dealt with above.
    static const Command kCommands[] = {{"tasks", 0},  {"show", 1},    {"import", 1}, {"export", 2},
                                        {"remove", 1}, {"folders", 0}, {"run", 1},    {"history", 0},
                                        {"undo", 1},   {"explain", 3}, {"cache", -1}};
    const Command* found = nullptr;
    for (const Command& c : kCommands)
    {
        if (command == QLatin1String(c.name))
            found = &c;
    }
    if (!found)
        return UsageError(QStringLiteral("Unknown command \"%1\".").arg(command));
    // These options belong to `run` alone. With another command they are refused, so that nobody
    // takes `--dry-run` for effective where it is not.
    const bool runOptions =
        parser.isSet(dryRunOption) || parser.isSet(reportDirOption) || parser.isSet(jsonOption);
    // `cache` takes nothing or the one word "clear", which a fixed count cannot express.
    const bool cacheArguments =
        command == QLatin1String("cache") &&
        (args.isEmpty() || (args.size() == 1 && args.at(0) == QLatin1String("clear")));
    // Three tests in one: the number of words, --yes without remove, and run options without run.
    // `run T --dry-run` passes; `history --dry-run` has the right number of words but fails the
    // last test.
    if ((found->arguments >= 0 ? args.size() != found->arguments : !cacheArguments) ||
        (assumeYes && command != QLatin1String("remove")) || (runOptions && command != QLatin1String("run")))
        return UsageError(QStringLiteral("Wrong arguments for \"%1\".").arg(command));

    CQuorvelPstToolsApp& app = CQuorvelPstToolsApp::Instance();
    // The library's place has to be known before the commands below use it: they reach the library
    // through task.ProgramFolder.
    app.TaskInfo.ProgramFolder = CTaskLibrary::DefaultProgramFolder();
    CTaskLibrary(app.TaskInfo.ProgramFolder).EnsureLibraryFolder();
    CTaskInfo& task = app.TaskInfo;

    // Done at each start that gets this far, whatever the command, so old quarantine goes even if
    // no task is run.
    CRunHistory::PurgeOldQuarantine();
    if (command == QLatin1String("history"))
    {
        for (const QString& line : CRunHistory::Lines())
            PrintOut(line + QLatin1Char('\n'));
        return EXIT_OK;
    }
    if (command == QLatin1String("undo"))
    {
        QStringList out;
        QStringList errors;
        const bool restored = CRunHistory::Undo(args.at(0), &out, &errors);
        // Errors and conflicts go to standard error, what was done to standard output. A partly
        // successful undo writes to both.
        for (const QString& line : errors)
            PrintError(line);
        for (const QString& line : out)
            PrintOut(line + QLatin1Char('\n'));
        return restored ? EXIT_OK : EXIT_FAILED;
    }
    // The check above let nothing but "clear" through, so having an argument means to clear.
    if (command == QLatin1String("cache"))
        return CmdCache(!args.isEmpty());
    if (command == QLatin1String("tasks"))
        return CmdTasks(task);
    if (command == QLatin1String("show"))
        return CmdShow(task, args.at(0));
    if (command == QLatin1String("import"))
        return CmdImport(task, args.at(0));
    if (command == QLatin1String("export"))
        return CmdExport(task, args.at(0), args.at(1));
    if (command == QLatin1String("folders"))
        return CmdFolders();
    if (command == QLatin1String("explain"))
        return CmdExplain(app, args.at(0), args.at(1), args.at(2));
    if (command == QLatin1String("run"))
        return CmdRun(app, args.at(0), reportDir, jsonPath, dryRun);
    // What is left is "remove", the one command in kCommands without a branch of its own above. A
    // new command that lacks its branch would end up here and delete a task, so the branch has to
    // be added together with the table entry.
    return CmdRemove(task, args.at(0));
}
