// quorvel-cli driven as a user would: a task library written byte by byte, then the commands.

#include "../tasks/TaskFileBytes.h"
#include "base/CBuildInfo.h"
#include "engine/CFingerprintCache.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <utility>

namespace
{
// What one finished process left behind. The exit code stays -1 when the program did not start,
// ran out of time or ended abnormally; a real exit status lies between 0 and 255, so -1 cannot be
// taken for an expected one.
struct ST_RESULT
{
    int exitCode = -1;
    QString out;
    QString err;
};
} // namespace

// Starts the real program for each check and judges it from outside, by exit status, output and
// the files it leaves. QtTest calls init before and cleanup after each test function and each data
// row, so no state passes from one to the next. The exit codes the tests pin down are 0 for
// success, 1 for a refusal, a failure or the verdict "not duplicates", 2 for a task name that does
// not exist, 64 for a wrong call and 130 for a run stopped by Ctrl+C.
class TestCli : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void tasksAndShow();
    void showUnknownTask();
    void importExportRemove();
    void runTheReadmeExample();
    void runRefusals();
    void usageErrors_data();
    void usageErrors();
    void helpAndVersion();
    void showSaysWhenTaskCannotRun_data();
    void showSaysWhenTaskCannotRun();
    void exportNeverOverwrites();
    void specialFilesInLibraryDoNotHang();
    void stoppedRunExits130();
    void runThatFailsSaysSo();
    void explainAgreesWithTheRun();
    void explainMatchesTheRunOnNearDuplicates_data();
    void explainMatchesTheRunOnNearDuplicates();
    void cacheShowsAndEmpties();
    void createRefusals_data();
    void createRefusals();
    void createRunAndReplace();

private:
    ST_RESULT Run(const QStringList& args, const QStringList& env = {});
    // The folder is spelled out here instead of being asked of CTaskLibrary, so a change of the
    // layout on disk makes these tests fail.
    QString Library() const { return m_home->path() + QStringLiteral("/TaskInfo/"); }

    // The README's example (a Maildir with duplicates, its profile and the task "Example") in the test's
    // folder; its path, or an empty text when the script failed.
    QString MakeExample();
    // A profile naming one Maildir++ store "Personal" with the folder Work, in the test's folder.
    QString MakeStoreProfile();

    // Owned by the test object: made in init, deleted in cleanup. Deleting it also removes the
    // folder with everything a test put there, so paths below it must not be used beyond one test.
    QTemporaryDir* m_home = nullptr;
};

void TestCli::init()
{
    m_home = new QTemporaryDir;
    // Tests write task files into the library before any command has run, so the folder cannot be
    // left for the program to create.
    QVERIFY(QDir().mkpath(Library()));
}

QString TestCli::MakeExample()
{
    const QString example = m_home->filePath(QStringLiteral("example"));
    QProcess script;
    // The build or test setup has to provide QUORVEL_SOURCE_DIR. Without it bash is handed
    // /scripts/example-maildir, which is not the project's script.
    script.start(
        QStringLiteral("bash"),
        {qEnvironmentVariable("QUORVEL_SOURCE_DIR") + QStringLiteral("/scripts/example-maildir"), example});
    // The order matters: exit status and exit code mean something only once the process has ended,
    // and the code only after a normal exit. A script that takes longer than 60 seconds counts as
    // failed.
    if (!script.waitForFinished(60000) || script.exitStatus() != QProcess::NormalExit ||
        script.exitCode() != 0)
        return QString();
    return example;
}

void TestCli::cleanup()
{
    delete m_home;
    m_home = nullptr;
}

// Runs the program once to its end and collects what it wrote. The environment is built in layers:
// the caller's own, then the test's home and profile, then extraEnv, so a test can replace the
// home or the profile by naming it again. Tests that must act while the program is still running
// cannot use this and start their own QProcess.
ST_RESULT TestCli::Run(const QStringList& args, const QStringList& extraEnv)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUORVEL_HOME"), m_home->path());
    // No test in this class creates no-profile.ini. The setting replaces a profile from the
    // calling environment, so a command that is given no profile by its test does not work on the
    // one of whoever runs the tests.
    env.insert(QStringLiteral("QUORVEL_PROFILE"), m_home->filePath(QStringLiteral("no-profile.ini")));
    // Each entry has the form NAME=value. The value is everything after the first equals sign, so
    // "A=b=c" sets A to "b=c" and a path that holds an equals sign arrives whole.
    for (const QString& pair : extraEnv)
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(env);
    // With the null device as input, a question meets the end of input at once instead of waiting
    // for a terminal. The check of a removal without --yes depends on this.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(QUORVEL_CLI_PATH), args);
    ST_RESULT result;
    // On a timeout the default result with exit code -1 is returned, and the QProcess destructor
    // then kills the program. A hang thus shows up as a failed comparison and does not block the
    // whole test run.
    if (!process.waitForFinished(60000))
        return result;
    // After a crash the exit code holds no usable value, so it is replaced by -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Reads a full task file and a short one, then checks the list and the summary to the letter.
// Period code 1 and action code 3 in the bytes must come out as the texts that CTaskInfo's label
// tables hold for them, in exactly that spelling.
void TestCli::tasksAndShow()
{
    // Written by another program: the bytes of a task file, not our writer.
    QVERIFY(WriteBytes(Library() + QStringLiteral("taskInfo.DTSK"),
                       TaskLines({QStringLiteral("TASK_NAME Weekly clean"),
                                  QStringLiteral("TASK_DISCRIPTION Remove duplicate mails"),
                                  QStringLiteral("FOLDER_COLLECTION YES"),
                                  QStringLiteral("SELECTED_FOLDER Mailbox\\Inbox\\"),
                                  QStringLiteral("STORE_ID s"),
                                  QStringLiteral("ENTRY_ID e"),
                                  QStringLiteral("STORE_NAME Mailbox"),
                                  QString(),
                                  QStringLiteral("IF_PREDEFINED YES"),
                                  QStringLiteral("PREDIFINED_OPTION 1"),
                                  QStringLiteral("Process : Letest 1 weak items"),
                                  QStringLiteral("TO_IMPLIMENT_OPTION 3"),
                                  QStringLiteral("TO_IMPLIMENT_SUB_FOLDER "),
                                  QStringLiteral("TO_MAKE_SUB_FOLDER NO"),
                                  QStringLiteral("COMPAIR_TEXT YES"),
                                  QStringLiteral("COMPAIR_SUB YES"),
                                  QStringLiteral("COMPAIR_SENDER_EML YES"),
                                  QStringLiteral("COMPAIR_SENDER_NAME NO"),
                                  QStringLiteral("COMPAIR_R_NAME NO"),
                                  QStringLiteral("COMPAIR_EML_HDR NO"),
                                  QStringLiteral("COMPAIR_SEND_DATE NO"),
                                  QStringLiteral("COMPAIR_ATTACHMENT NO"),
                                  QStringLiteral("COMPAIR_IGNORE_BODY_FORMAT NO")})));
    // This task has a name and a description and nothing else, which is enough for a row in the
    // list. Its file name sorts before taskInfo.DTSK, so the two rows show whether the order is
    // reversed.
    QVERIFY(WriteBytes(
        Library() + QStringLiteral("0taskInfo.DTSK"),
        TaskLines({QStringLiteral("TASK_NAME Archive"), QStringLiteral("TASK_DISCRIPTION Old mail")})));

    ST_RESULT tasks = Run({QStringLiteral("tasks")});
    QCOMPARE(tasks.exitCode, 0);
    // The main window's order: the reverse of the enumeration (0taskInfo.DTSK before taskInfo.DTSK).
    QCOMPARE(tasks.out, QStringLiteral("WEEKLY CLEAN\tRemove duplicate mails\nARCHIVE\tOld mail\n"));

    // The name is given in mixed case to show that the lookup ignores case. The summary then
    // prints the name as the file spells it, while the list above has it in upper case.
    ST_RESULT show = Run({QStringLiteral("show"), QStringLiteral("weekly CLEAN")});
    QCOMPARE(show.exitCode, 0);
    // The whole output is compared, so the blank after "Sub folder name :" counts as well,
    // although the target is empty.
    QCOMPARE(show.out, QStringLiteral("Task Name : Weekly clean\n"
                                      "Task Description : Remove duplicate mails\n"
                                      "Search in individual folder : Yes\n"
                                      "Selected Folder : \n"
                                      "    Mailbox\\Inbox\\\n"
                                      "\n"
                                      "Process : Letest 1 weak items\n"
                                      "Operation : Move to deleted folder\n"
                                      "Sub folder name : \n"
                                      "Make sub folder : No\n"
                                      "Compare Text : Yes\n"
                                      "Do not compair text formating : NO\n"
                                      "Compare Subject : Yes\n"
                                      "Compare Sender Email : Yes\n"
                                      "Compare Sender Name : No\n"
                                      "Compare Receiver Name(s) : No\n"
                                      "Compare Internet Header : No\n"
                                      "Compare Date and Time of Sending : No\n"
                                      "Compare Attachment : No\n"));
}

// An unknown name is an error with its own exit code, and its message goes to the error output,
// leaving standard output empty for a script that reads it.
void TestCli::showUnknownTask()
{
    ST_RESULT show = Run({QStringLiteral("show"), QStringLiteral("Nothing")});
    QCOMPARE(show.exitCode, 2);
    QVERIFY(show.out.isEmpty());
    QVERIFY(show.err.contains(QStringLiteral("Nothing")));

    // An empty library, in contrast, is an ordinary state: the list succeeds and prints nothing.
    ST_RESULT empty = Run({QStringLiteral("tasks")});
    QCOMPARE(empty.exitCode, 0);
    QCOMPARE(empty.out, QString());
}

// Follows one task file through its life: refused import, import, export and removal, with the
// exit code of each way it can go wrong.
void TestCli::importExportRemove()
{
    QTemporaryDir outside;
    const QString bad = outside.filePath(QStringLiteral("bad.DTSK"));
    // The two bytes in front are the only thing wrong with this file. They become part of the
    // first key, which then no longer equals TASK_NAME, and the import is refused.
    QVERIFY(WriteBytes(bad, QByteArray("\xFF\xFE", 2) + TaskLines({QStringLiteral("TASK_NAME Bom")})));
    ST_RESULT refused = Run({QStringLiteral("import"), bad});
    QCOMPARE(refused.exitCode, 1);
    QCOMPARE(refused.err.trimmed(), QStringLiteral("File is not valid to import."));

    // Import keeps the source's file name. The later checks rely on that: they look for
    // 5taskInfo.DTSK in the export folder and in the library.
    const QString good = outside.filePath(QStringLiteral("5taskInfo.DTSK"));
    const QByteArray goodBytes =
        TaskLines({QStringLiteral("TASK_NAME Mover"), QStringLiteral("TASK_DISCRIPTION m")});
    QVERIFY(WriteBytes(good, goodBytes));
    QCOMPARE(Run({QStringLiteral("import"), good}).exitCode, 0);
    QCOMPARE(Run({QStringLiteral("tasks")}).out, QStringLiteral("MOVER\tm\n"));
    QCOMPARE(Run({QStringLiteral("import"), good}).exitCode, 1); // same file name: never replaced

    QTemporaryDir exportDir;
    QCOMPARE(Run({QStringLiteral("export"), QStringLiteral("mover"), exportDir.path()}).exitCode, 0);
    // Comparing bytes shows that import and export copy the file as it is and do not read and
    // rewrite it.
    QCOMPARE(ReadBytes(exportDir.filePath(QStringLiteral("5taskInfo.DTSK"))), goodBytes);
    // The two failures differ: an unknown task gives 2, while a known task whose target folder
    // does not exist gives 1. Export is not expected to create that folder.
    QCOMPARE(Run({QStringLiteral("export"), QStringLiteral("none"), exportDir.path()}).exitCode, 2);
    QCOMPARE(
        Run({QStringLiteral("export"), QStringLiteral("mover"), exportDir.filePath(QStringLiteral("no"))})
            .exitCode,
        1);

    // Without --yes and without a terminal to ask on, nothing is removed.
    const ST_RESULT declined = Run({QStringLiteral("remove"), QStringLiteral("mover")});
    QCOMPARE(declined.exitCode, 1);
    QCOMPARE(declined.err,
             QStringLiteral("Do you want to remove the selected task? (no answer given: taken as No)\n"
                            "The task was not removed.\n"));
    QVERIFY(QFile::exists(Library() + QStringLiteral("5taskInfo.DTSK")));
    // The first removal with --yes deletes the file; repeating the same call finds no such task
    // and gives 2, not 1.
    QCOMPARE(Run({QStringLiteral("remove"), QStringLiteral("mover"), QStringLiteral("--yes")}).exitCode, 0);
    QVERIFY(!QFile::exists(Library() + QStringLiteral("5taskInfo.DTSK")));
    QCOMPARE(Run({QStringLiteral("remove"), QStringLiteral("mover"), QStringLiteral("--yes")}).exitCode, 2);
    // No task of that name: nothing is asked.
    const ST_RESULT missing = Run({QStringLiteral("remove"), QStringLiteral("mover")});
    QCOMPARE(missing.exitCode, 2);
    QCOMPARE(missing.err, QStringLiteral("There is no task named \"mover\".\n"));
}

// The README's headless example: the script's Maildir and task, a preview run, then the real run.
void TestCli::runTheReadmeExample()
{
    const QString example = MakeExample();
    QVERIFY(!example.isEmpty());
    // QUORVEL_HOME is set again here because the script puts the task into a home of its own. The
    // state folder lies inside the example too: the history checks below count runs, so runs
    // recorded elsewhere must not appear among them.
    const QStringList env = {QStringLiteral("QUORVEL_HOME=") + example + QStringLiteral("/home"),
                             QStringLiteral("QUORVEL_PROFILE=") + example + QStringLiteral("/profile.ini"),
                             QStringLiteral("XDG_STATE_HOME=") + example + QStringLiteral("/state")};
    // Each row has the folder, its status and its number of duplicates. The last row counts those
    // found between folders, so the total is 2 + 0 + 0 + 2 = 4, the number the report and the JSON
    // file are checked against.
    const QString expectedRows = QStringLiteral("Mailbox\\Inbox\\\tDone\t2\n"
                                                "Mailbox\\Work\\\tDone\t0\n"
                                                "Mailbox\\Archive\\\tDone\t0\n"
                                                "Comparing two folders\tDone\t2\n");
    // Lists the message files of the three folders, sorted within each. A Maildir keeps a
    // message's flags in its file name, so two equal lists mean that no message in them was moved,
    // deleted or flagged in between.
    const auto mailFiles = [&example]
    {
        QStringList files;
        for (const QString& folder : {QString(), QStringLiteral("/.Work"), QStringLiteral("/.Archive")})
        {
            const QDir cur(example + QStringLiteral("/Maildir") + folder + QStringLiteral("/cur"));
            for (const QString& name : cur.entryList(QDir::Files, QDir::Name))
                files.append(name);
        }
        return files;
    };
    const QStringList before = mailFiles();

    const QString reports = m_home->filePath(QStringLiteral("reports"));
    QVERIFY(QDir().mkpath(reports));
    const QString json = m_home->filePath(QStringLiteral("results.json"));
    // The preview writes both kinds of report, the HTML files into the folder and the JSON file,
    // so that their contents can be compared with the printed rows.
    ST_RESULT preview = Run({QStringLiteral("run"), QStringLiteral("Example"), QStringLiteral("--report-dir"),
                             reports, QStringLiteral("--json"), json, QStringLiteral("--dry-run")},
                            env);
    QCOMPARE(preview.exitCode, 0);
    QVERIFY(preview.out.startsWith(expectedRows));
    // The preview must leave the mail as it was; the real run below also depends on finding the
    // same messages.
    QCOMPARE(mailFiles(), before);
    const QByteArray results = ReadBytes(reports + QStringLiteral("/HtmlReport(0).html"));
    QVERIFY(results.startsWith("\xFF\xFE<\0T\0A\0B\0L\0E\0"));
    // The text starts after the two-byte mark, and the length is counted in 16-bit units: a file
    // of 10 bytes would hold (10 - 2) / 2 = 4 of them.
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(results.constData() + 2),
                                            (results.size() - 2) / 2);
    QCOMPARE(text.count(QStringLiteral(" <TR>\r\n")), 5); // the header row and four duplicates
    // The subject holds angle brackets, which must be escaped in HTML; the raw text would be taken
    // for a tag.
    QVERIFY(text.contains(QStringLiteral("<TD>Build failed &lt;main&gt;</TD>")));
    QVERIFY(QFile::exists(reports + QStringLiteral("/HtmlReport.html")));
    const QJsonObject run = QJsonDocument::fromJson(ReadBytes(json)).object();
    const QJsonArray rows = run.value(QStringLiteral("duplicates")).toArray();
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows.at(0).toObject().value(QStringLiteral("Subject")).toString(),
             QStringLiteral("Quarterly report"));
    // isNull is true only for a null that is really in the file; an absent key would give an
    // undefined value and fail. A preview thus has to write the key "run" with null as its value.
    QVERIFY(run.value(QStringLiteral("run")).isNull());
    // Each duplicate names the copy it duplicates: in the folder, the earlier mail; across folders,
    // the mail of the folder searched first.
    const QStringList keptFolders = {QStringLiteral("Mailbox\\Inbox\\"), QStringLiteral("Mailbox\\Inbox\\"),
                                     QStringLiteral("Mailbox\\Inbox\\"), QStringLiteral("Mailbox\\Work\\")};
    // The two lists belong together by index. Rows 0 and 1 are the finds within the Inbox; row 2
    // is a mail in Work whose kept copy is in the Inbox, and row 3 one in Archive whose kept copy
    // is in Work.
    const QStringList itemFolders = {QStringLiteral("Mailbox\\Inbox\\"), QStringLiteral("Mailbox\\Inbox\\"),
                                     QStringLiteral("Mailbox\\Work\\"), QStringLiteral("Mailbox\\Archive\\")};
    for (qsizetype i = 0; i < rows.size(); ++i)
    {
        const QJsonObject item = rows.at(i).toObject().value(QStringLiteral("Item")).toObject();
        const QJsonObject kept = rows.at(i).toObject().value(QStringLiteral("Duplicate of")).toObject();
        QCOMPARE(item.value(QStringLiteral("Folder")).toString(), itemFolders.at(i));
        QCOMPARE(kept.value(QStringLiteral("Folder")).toString(), keptFolders.at(i));
        // All three ids have to be filled in on both sides; the failure message gives the key that
        // was empty.
        for (const char* key : {"Store id", "Folder id", "Id"})
        {
            QVERIFY2(!item.value(QLatin1String(key)).toString().isEmpty(), key);
            QVERIFY2(!kept.value(QLatin1String(key)).toString().isEmpty(), key);
        }
        // An item must not be reported as a duplicate of itself.
        QVERIFY(kept.value(QStringLiteral("Id")) != item.value(QStringLiteral("Id")));
        // The example stores each mail a minute after the one before: the kept copy is older.
        const QDateTime keptAt =
            QDateTime::fromString(kept.value(QStringLiteral("Received")).toString(), Qt::ISODate);
        const QDateTime itemAt =
            QDateTime::fromString(item.value(QStringLiteral("Received")).toString(), Qt::ISODate);
        QVERIFY(keptAt.isValid() && itemAt.isValid() && keptAt < itemAt);
        QVERIFY(kept.value(QStringLiteral("Size")).toInt() > 0);
    }

    // A preview has nothing to take back, so it prints no run id. This matches the null in its
    // JSON file.
    QVERIFY(!preview.out.contains(QStringLiteral("Run: ")));

    const QString realJson = m_home->filePath(QStringLiteral("real.json"));
    // The task is called "example" here and "Example" in the preview, so both spellings must find
    // it.
    ST_RESULT real =
        Run({QStringLiteral("run"), QStringLiteral("example"), QStringLiteral("--json"), realJson}, env);
    QCOMPARE(real.exitCode, 0);
    const QString done =
        expectedRows + QStringLiteral("The selected task has been executed.\nIt has performed "
                                      "the specified action on duplicate items.\nRun: ");
    // The real run must print the same four rows as the preview, followed by the closing sentences
    // and the line with the run id.
    QVERIFY2(real.out.startsWith(done), qPrintable(real.out));
    // What follows "Run: " is the id and the final line break; chopped removes that last
    // character, and the next check confirms that it was a line break.
    const QString runId = real.out.mid(done.size()).chopped(1);
    QVERIFY(real.out.endsWith(QLatin1Char('\n')));
    // The id is used as one cell of a tab-separated line and as one argument of undo, so it may
    // hold no blank, tab or line break.
    QVERIFY(!runId.isEmpty() && !runId.contains(QLatin1Char(' ')) && !runId.contains(QLatin1Char('\t')) &&
            !runId.contains(QLatin1Char('\n')));
    // In a Maildir file name, F stands for flagged and S for seen. Exactly the four duplicates
    // must now carry both; the kept copies must not.
    QCOMPARE(mailFiles().filter(QStringLiteral(":2,FS")).size(), 4);
    QCOMPARE(QJsonDocument::fromJson(ReadBytes(realJson)).object().value(QStringLiteral("run")).toString(),
             runId);

    // The run in the history (four read duplicates: a flag text and the flag each), then taken back.
    const QRegularExpression line(
        QStringLiteral("^%1\t\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{3})?Z\tExample\t8\t-\n$")
            .arg(QRegularExpression::escape(runId)));
    ST_RESULT history = Run({QStringLiteral("history")}, env);
    QCOMPARE(history.exitCode, 0);
    QVERIFY2(line.match(history.out).hasMatch(), qPrintable(history.out));
    ST_RESULT undo = Run({QStringLiteral("undo"), runId}, env);
    QCOMPARE(undo.exitCode, 0);
    // Undo has to bring back the exact file names, flags included, not just the number of
    // messages.
    QCOMPARE(mailFiles(), before);
    history = Run({QStringLiteral("history")}, env);
    const QStringList runs = history.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The undo is recorded as a run of its own after the one it took back, so the history now has
    // two lines, and the first ends in "undone" where it had "-".
    QCOMPARE(runs.size(), 2);
    QVERIFY2(runs.at(0).startsWith(runId) && runs.at(0).endsWith(QStringLiteral("\t8\tundone")),
             qPrintable(runs.at(0)));
    QVERIFY(runs.at(1).contains(QStringLiteral("\tUndo of Example\t")));
    // Undoing the same run again succeeds and changes nothing, so a script may repeat the call.
    QCOMPARE(Run({QStringLiteral("undo"), runId}, env).exitCode, 0);
    QCOMPARE(mailFiles(), before);
    // An unknown run id gives 1; the code 2 is kept for unknown task names.
    ST_RESULT unknown = Run({QStringLiteral("undo"), QStringLiteral("no-such-run")}, env);
    QCOMPARE(unknown.exitCode, 1);
    QVERIFY(unknown.err.contains(QStringLiteral("no-such-run")));
}

void TestCli::runRefusals()
{
    // The task needs no more than a name here. It has to exist so that the calls below get past
    // the lookup and fail for the reason each one is about.
    QVERIFY(WriteBytes(Library() + QStringLiteral("taskInfo.DTSK"),
                       TaskLines({QStringLiteral("TASK_NAME Any")})));
    QCOMPARE(Run({QStringLiteral("run"), QStringLiteral("Missing")}).exitCode, 2);

    const QString broken = m_home->filePath(QStringLiteral("broken.ini"));
    // The third line is neither a section nor a key with a value, so the message must hold the
    // profile's file name and the number 3.
    QVERIFY(WriteBytes(broken, QByteArray("[store1]\nname=A\nthis line is wrong\n")));
    ST_RESULT badProfile =
        Run({QStringLiteral("run"), QStringLiteral("Any")}, {QStringLiteral("QUORVEL_PROFILE=") + broken});
    QCOMPARE(badProfile.exitCode, 1);
    QVERIFY(badProfile.err.contains(QStringLiteral("broken.ini")));
    QVERIFY(badProfile.err.contains(QStringLiteral("3")));

    // A report folder that does not exist is a failure of a well-formed call and gives 1. The two
    // calls after it are wrong in themselves, one lacking the value of --json and one giving tasks
    // an option of run, and give 64.
    ST_RESULT noReportDir = Run({QStringLiteral("run"), QStringLiteral("Any"), QStringLiteral("--report-dir"),
                                 m_home->filePath(QStringLiteral("nowhere"))});
    QCOMPARE(noReportDir.exitCode, 1);
    QCOMPARE(Run({QStringLiteral("run"), QStringLiteral("Any"), QStringLiteral("--json")}).exitCode, 64);
    QCOMPARE(Run({QStringLiteral("tasks"), QStringLiteral("--dry-run")}).exitCode, 64);
}

void TestCli::usageErrors_data()
{
    // Each row is a complete argument list, passed to the program as it stands.
    QTest::addColumn<QStringList>("args");
    QTest::newRow("nothing") << QStringList();
    QTest::newRow("unknown command") << QStringList{QStringLiteral("frobnicate")};
    QTest::newRow("show without name") << QStringList{QStringLiteral("show")};
    QTest::newRow("export without folder") << QStringList{QStringLiteral("export"), QStringLiteral("x")};
    // The option exists, but for another command. It has to be refused, not silently ignored.
    QTest::newRow("--yes on another command")
        << QStringList{QStringLiteral("tasks"), QStringLiteral("--yes")};
    QTest::newRow("unknown option") << QStringList{QStringLiteral("tasks"), QStringLiteral("--frobnicate")};
    QTest::newRow("option without its value")
        << QStringList{QStringLiteral("run"), QStringLiteral("x"), QStringLiteral("--report-dir")};
}

void TestCli::usageErrors()
{
    QFETCH(QStringList, args);
    ST_RESULT result = Run(args);
    // A wrong call is told apart from a refused or failed one, with a short usage line, not the help.
    QCOMPARE(result.exitCode, 64);
    QVERIFY(result.err.contains(QStringLiteral("Usage: quorvel-cli")));
    QVERIFY(!result.err.contains(QStringLiteral("Commands:")));
    // Nothing may reach standard output, so a script that reads it does not take an error text for
    // a result.
    QVERIFY(result.out.isEmpty());
}

void TestCli::helpAndVersion()
{
    const ST_RESULT help = Run({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    // The list samples the help text instead of fixing it whole, so its wording may change as long
    // as these parts remain.
    for (const char* part : {"--dry-run", "--report-dir", "run NAME", "Exit status"})
        QVERIFY2(help.out.contains(QLatin1String(part)), part);
    const ST_RESULT version = Run({QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    // The expected version comes from CBuildInfo, so this check needs no edit when the version
    // changes.
    QCOMPARE(version.out, QStringLiteral("quorvel-cli ") + CBuildInfo::Version() + QLatin1Char('\n'));
}

void TestCli::showSaysWhenTaskCannotRun_data()
{
    QTest::addColumn<QStringList>("actionLines");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("refusal");
    // Code 7 is one past the last entry of the action labels, so the operation in the summary is
    // empty and the refusal quotes the code.
    QTest::newRow("unknown action code")
        << QStringList{QStringLiteral("TO_IMPLIMENT_OPTION 7"), QStringLiteral("TO_IMPLIMENT_SUB_FOLDER ")}
        << QString()
        << QStringLiteral("The action of task \"Odd\" is unknown (code 7); the task was not run.");
    // Without any action line the code keeps its default of 0, which RunRefusal treats as unknown
    // as well; the sentence is the same with another number.
    QTest::newRow("file cut short before the action")
        << QStringList() << QString()
        << QStringLiteral("The action of task \"Odd\" is unknown (code "
                          "0); the task was not run.");
    // Action 6 is known, so its label does appear. The target "..\" splits into ".." and an empty
    // piece; the empty piece is dropped and ".." is refused as a component.
    QTest::newRow("move outside the store")
        << QStringList{QStringLiteral("TO_IMPLIMENT_OPTION 6"),
                       QStringLiteral("TO_IMPLIMENT_SUB_FOLDER ..\\")}
        << QStringLiteral("Move to sub folder")
        << QStringLiteral(
               "The target folder \"..\\\" of task \"Odd\" is not a folder below the store; the task "
               "was not run.");
}

void TestCli::showSaysWhenTaskCannotRun()
{
    QFETCH(QStringList, actionLines);
    QFETCH(QString, operation);
    QFETCH(QString, refusal);

    // The fixed lines come first and the row's action lines last; nothing follows them, not even
    // the criteria. The summary must therefore show the defaults for the rest, such as "Make sub
    // folder : Yes" and the first three criteria ticked.
    QVERIFY(WriteBytes(
        Library() + QStringLiteral("taskInfo.DTSK"),
        TaskLines(QStringList{QStringLiteral("TASK_NAME Odd"), QStringLiteral("TASK_DISCRIPTION d"),
                              QStringLiteral("FOLDER_COLLECTION YES"), QStringLiteral("IF_PREDEFINED YES"),
                              QStringLiteral("PREDIFINED_OPTION 0")} +
                  actionLines)));
    // "TO_IMPLIMENT_SUB_FOLDER " is 24 characters long with its blank, so mid(24) leaves the
    // target: "..\" in the last row, an empty text in the first. The row without action lines has
    // no target to cut out.
    const QString target = actionLines.size() > 1 ? actionLines.at(1).mid(24) : QString();
    ST_RESULT show = Run({QStringLiteral("show"), QStringLiteral("odd")});
    // show itself succeeds even if the task cannot run; the refusal is information, not an error
    // of this command.
    QCOMPARE(show.exitCode, 0);
    // The summary is unchanged; the refusal is one more line after it.
    QCOMPARE(show.out, QStringLiteral("Task Name : Odd\n"
                                      "Task Description : d\n"
                                      "Search in individual folder : Yes\n"
                                      "\n"
                                      "Process : All\n"
                                      "Operation : %1\n"
                                      "Sub folder name : %2\n"
                                      "Make sub folder : Yes\n"
                                      "Compare Text : Yes\n"
                                      "Do not compair text formating : NO\n"
                                      "Compare Subject : Yes\n"
                                      "Compare Sender Email : Yes\n"
                                      "Compare Sender Name : No\n"
                                      "Compare Receiver Name(s) : No\n"
                                      "Compare Internet Header : No\n"
                                      "Compare Date and Time of Sending : No\n"
                                      "Compare Attachment : No\n")
                               .arg(operation, target) +
                           refusal + QLatin1Char('\n'));
}

// Puts something in the way of an export twice, first a file and then a link, and checks each time
// that the call fails and that what was there is unchanged.
void TestCli::exportNeverOverwrites()
{
    const QByteArray task =
        TaskLines({QStringLiteral("TASK_NAME Mover"), QStringLiteral("TASK_DISCRIPTION m")});
    QVERIFY(WriteBytes(Library() + QStringLiteral("5taskInfo.DTSK"), task));
    QTemporaryDir exportDir;
    const QString exported = exportDir.filePath(QStringLiteral("5taskInfo.DTSK"));

    // The contents differ from the task's on purpose: if the export wrote over the file, the
    // comparison below would show it.
    QVERIFY(WriteBytes(exported, QByteArray("kept")));
    ST_RESULT again = Run({QStringLiteral("export"), QStringLiteral("mover"), exportDir.path()});
    QCOMPARE(again.exitCode, 1);
    // The message has to name the file that is in the way, so the user knows which one to move.
    QVERIFY2(again.err.contains(QStringLiteral("5taskInfo.DTSK")), qPrintable(again.err));
    QCOMPARE(ReadBytes(exported), QByteArray("kept"));

    // Through a link, the file it points to is not written either.
    const QString victim = exportDir.filePath(QStringLiteral("victim"));
    QVERIFY(WriteBytes(victim, QByteArray("mine")));
    QVERIFY(QFile::remove(exported));
    QVERIFY(QFile::link(victim, exported));
    QCOMPARE(Run({QStringLiteral("export"), QStringLiteral("mover"), exportDir.path()}).exitCode, 1);
    QCOMPARE(ReadBytes(victim), QByteArray("mine"));
    // The link itself must survive too; an export that deleted it and wrote a new file would leave
    // the link's target unharmed and still be wrong.
    QVERIFY(QFileInfo(exported).isSymLink());
}

void TestCli::specialFilesInLibraryDoNotHang()
{
    QVERIFY(WriteBytes(Library() + QStringLiteral("taskInfo.DTSK"),
                       TaskLines({QStringLiteral("TASK_NAME Real"), QStringLiteral("TASK_DISCRIPTION r")})));
    // Opening a FIFO for reading normally waits for a writer, and none comes here. Reading
    // /dev/zero through the link below would not end either. If a command touched one of them, the
    // time limit in Run would turn the hang into exit code -1.
    QCOMPARE(::mkfifo(QFile::encodeName(Library() + QStringLiteral("fifo.DTSK")).constData(), 0600), 0);
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), Library() + QStringLiteral("zero.DTSK")));

    ST_RESULT tasks = Run({QStringLiteral("tasks")});
    QCOMPARE(tasks.exitCode, 0);
    // Only the regular file gives a row; the two special files are passed over without an error.
    QCOMPARE(tasks.out, QStringLiteral("REAL\tr\n"));
    ST_RESULT show = Run({QStringLiteral("show"), QStringLiteral("real")});
    QCOMPARE(show.exitCode, 0);
    QVERIFY(show.out.startsWith(QStringLiteral("Task Name : Real\n")));
    // The lookup by name goes through the same listing, so the link to the device must not be
    // found or read here either.
    QCOMPARE(Run({QStringLiteral("show"), QStringLiteral("zero")}).exitCode, 2);

    QTemporaryDir outside;
    const QString fifo = outside.filePath(QStringLiteral("in.DTSK"));
    // This FIFO is outside the library and is named directly, so the listing's filter does not see
    // it. The import has to recognise by itself that it is not a regular file.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ST_RESULT import = Run({QStringLiteral("import"), fifo});
    QCOMPARE(import.exitCode, 1);
    QCOMPARE(import.err.trimmed(), fifo + QStringLiteral(" is not a regular file; nothing was imported."));
    QVERIFY(!QFileInfo::exists(Library() + QStringLiteral("in.DTSK")));
}

// Ctrl+C during a run: the run stops after its current step and says so, and the exit status tells a
// script that the task did not finish.
void TestCli::stoppedRunExits130()
{
    const QString example = MakeExample();
    QVERIFY(!example.isEmpty());
    // Enough mail in the second folder that the run is still busy there when the first folder's line
    // has been printed.
    const QString work = example + QStringLiteral("/Maildir/.Work/cur/");
    // Each mail has its own subject, body and Message-ID, so the mails add work without adding
    // duplicates of one another. A single arg call fills all the places marked %1 with the same
    // number.
    for (int i = 0; i < 8000; ++i)
        QVERIFY(WriteBytes(
            work + QStringLiteral("1700001000.%1.bulk:2,S").arg(i),
            QStringLiteral("From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\n"
                           "Date: Mon, 04 Mar 2024 11:00:00 +0000\nMessage-ID: <bulk%1@example.org>\n"
                           "Subject: Bulk %1\n\nBody %1\n")
                .arg(i)
                .toUtf8()));
    // Counts messages rather than comparing names, and includes the trash folder, so the sum shows
    // whether a message was lost, wherever the others lie.
    const auto mailCount = [&example]
    {
        qsizetype count = 0;
        for (const QString& folder :
             {QString(), QStringLiteral("/.Work"), QStringLiteral("/.Archive"), QStringLiteral("/.Trash")})
            count += QDir(example + QStringLiteral("/Maildir") + folder + QStringLiteral("/cur"))
                         .entryList(QDir::Files)
                         .size();
        return count;
    };
    const qsizetype before = mailCount();

    // Run waits for the end of the program, but here a signal has to arrive in the middle, so the
    // process is started and read by hand. XDG_STATE_HOME is not set, as this test looks at no
    // history.
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUORVEL_HOME"), example + QStringLiteral("/home"));
    env.insert(QStringLiteral("QUORVEL_PROFILE"), example + QStringLiteral("/profile.ini"));
    run.setProcessEnvironment(env);
    run.setStandardInputFile(QProcess::nullDevice());
    run.start(QStringLiteral(QUORVEL_CLI_PATH), {QStringLiteral("run"), QStringLiteral("Example")});
    QVERIFY(run.waitForStarted());
    QByteArray out;
    // Waits for the first complete line, which means the first folder is done. The second
    // condition ends the loop if the program exits early; the result of waitForReadyRead can be
    // ignored because both conditions are tested again after at most a second.
    while (!out.contains('\n') && run.state() == QProcess::Running)
    {
        run.waitForReadyRead(1000);
        out += run.readAllStandardOutput();
    }
    QVERIFY2(out.startsWith("Mailbox\\Inbox\\\t"), out.constData());
    // SIGINT is the signal a terminal sends on Ctrl+C. It goes to the program's process id alone,
    // so the test itself is not interrupted.
    QCOMPARE(::kill(pid_t(run.processId()), SIGINT), 0);
    QVERIFY(run.waitForFinished(60000));
    // The rest is appended to what the loop has read, so that the check on the third folder sees
    // the complete output.
    out += run.readAllStandardOutput();
    const QString err = QString::fromUtf8(run.readAllStandardError());

    // A normal exit shows that the program handled the signal; one killed by SIGINT would be
    // reported as a crash. The code 130 follows the shell's convention of 128 plus the signal
    // number, which is 2.
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 130);
    QVERIFY2(err.contains(QStringLiteral("Stopping after the current step")), qPrintable(err));
    // The stop came while the second folder was searched: the third was never started.
    QVERIFY2(!out.contains("Mailbox\\Archive\\"), out.constData());
    QCOMPARE(mailCount(), before);
}

void TestCli::runThatFailsSaysSo()
{
    const QString example = MakeExample();
    QVERIFY(!example.isEmpty());
    const QString home = example + QStringLiteral("/home");
    const QStringList env = {QStringLiteral("QUORVEL_HOME=") + home,
                             QStringLiteral("QUORVEL_PROFILE=") + example + QStringLiteral("/profile.ini")};

    // A task whose action is unknown is refused before anything is searched or changed.
    QVERIFY(
        WriteBytes(home + QStringLiteral("/TaskInfo/odd.DTSK"),
                   TaskLines({QStringLiteral("TASK_NAME Odd"), QStringLiteral("TO_IMPLIMENT_OPTION 7")})));
    // Standard output must stay empty: a refusal before the search prints no folder rows, only the
    // reason on the error output.
    const ST_RESULT odd = Run({QStringLiteral("run"), QStringLiteral("Odd")}, env);
    QCOMPARE(odd.exitCode, 1);
    QVERIFY(odd.out.isEmpty());
    QVERIFY(odd.err.contains(QStringLiteral("unknown (code 7)")));
    // A preview acts on nothing, so its action does not matter: it finds and reports.
    const ST_RESULT oddPreview =
        Run({QStringLiteral("run"), QStringLiteral("Odd"), QStringLiteral("--dry-run")}, env);
    QCOMPARE(oddPreview.exitCode, 0);
    QVERIFY(oddPreview.out.contains(QStringLiteral("Preview only")));

    // The store has gone: the run says what could not be done, and never that it was done.
    const QString gone = m_home->filePath(QStringLiteral("gone.ini"));
    // The profile is well formed and has a store of the right name, but its path does not exist.
    // The failure thus comes up during the run, when the store is opened, and not while the
    // profile is read.
    QVERIFY(WriteBytes(gone, "[store1]\nname=Mailbox\ntype=maildir\npath=" +
                                 QFile::encodeName(m_home->filePath(QStringLiteral("no-such-maildir"))) +
                                 "\n"));
    const QString json = m_home->filePath(QStringLiteral("failed.json"));
    // The same expectations hold for a real run and for a preview, so both go through the same
    // checks.
    for (const QStringList& options : {QStringList(), QStringList{QStringLiteral("--dry-run")}})
    {
        const ST_RESULT failed = Run(
            QStringList{QStringLiteral("run"), QStringLiteral("Example"), QStringLiteral("--json"), json} +
                options,
            {QStringLiteral("QUORVEL_HOME=") + home, QStringLiteral("QUORVEL_PROFILE=") + gone});
        QCOMPARE(failed.exitCode, 1);
        // Each row says why beside its status.
        QVERIFY(failed.out.contains(QStringLiteral(
            "Mailbox\\Inbox\\\tOpening Store fail... (the store \"Mailbox\" was not found)\t0\n")));
        // The example's three folders, Inbox, Work and Archive, are all in the store that is gone,
        // which gives the 3.
        QVERIFY(failed.out.contains(QStringLiteral("3 of the stores and folders could not be searched")));
        // Neither closing sentence of a success may appear, the real run's or the preview's;
        // otherwise a reader of the output would take the task for done.
        QVERIFY(!failed.out.contains(QStringLiteral("has been executed")));
        QVERIFY(!failed.out.contains(QStringLiteral("duplicates were found and reported")));
        // The log category appears on the error output only on request; the call with --verbose at
        // the end of this test checks the other case.
        QVERIFY(!failed.err.contains(QStringLiteral("quorvel.run")));
        // So does the JSON file, row by row.
        const QJsonObject run = QJsonDocument::fromJson(ReadBytes(json)).object();
        const QJsonObject first = run.value(QStringLiteral("folders")).toArray().at(0).toObject();
        QCOMPARE(first.value(QStringLiteral("Folder Name")).toString(), QStringLiteral("Mailbox\\Inbox\\"));
        QCOMPARE(first.value(QStringLiteral("Task Progress Status")).toString(),
                 QStringLiteral("Opening Store fail... (the store \"Mailbox\" was not found)"));
        QCOMPARE(run.value(QStringLiteral("duplicates")).toArray().size(), 0);
    }

    // --verbose logs the errors the run got past, with their category.
    const ST_RESULT verbose =
        Run({QStringLiteral("run"), QStringLiteral("Example"), QStringLiteral("--verbose")},
            {QStringLiteral("QUORVEL_HOME=") + home, QStringLiteral("QUORVEL_PROFILE=") + gone});
    QCOMPARE(verbose.exitCode, 1);
    QVERIFY2(verbose.err.contains(
                 QStringLiteral("quorvel.run: place: Opening Store fail... the store \"Mailbox\" was "
                                "not found")),
             qPrintable(verbose.err));
}

// Every duplicate a preview reports is a duplicate of its kept copy by explain's account too, and two
// mails that differ are not, with the criterion that tells them apart; a gone item is named.
void TestCli::explainAgreesWithTheRun()
{
    const QString example = MakeExample();
    QVERIFY(!example.isEmpty());
    const QStringList env = {QStringLiteral("QUORVEL_HOME=") + example + QStringLiteral("/home"),
                             QStringLiteral("QUORVEL_PROFILE=") + example + QStringLiteral("/profile.ini")};
    const QString json = m_home->filePath(QStringLiteral("run.json"));
    QCOMPARE(Run({QStringLiteral("run"), QStringLiteral("Example"), QStringLiteral("--dry-run"),
                  QStringLiteral("--json"), json},
                 env)
                 .exitCode,
             0);
    const QJsonArray rows =
        QJsonDocument::fromJson(ReadBytes(json)).object().value(QStringLiteral("duplicates")).toArray();
    QCOMPARE(rows.size(), 4);
    // Gives the reference text by which explain finds a mail again; which is "Item" for the
    // duplicate or "Duplicate of" for its kept copy. An absent key gives an empty text, with which
    // explain would not succeed.
    const auto ref = [&rows](int row, const char* which)
    {
        return rows.at(row)
            .toObject()
            .value(QLatin1String(which))
            .toObject()
            .value(QStringLiteral("Ref"))
            .toString();
    };
    for (int row = 0; row < rows.size(); ++row)
    {
        // The duplicate becomes item A and the kept copy item B. Exit code 0 is the verdict
        // "duplicates", so each row the run reported is confirmed on its own.
        const ST_RESULT explained = Run({QStringLiteral("explain"), QStringLiteral("example"),
                                         ref(row, "Item"), ref(row, "Duplicate of")},
                                        env);
        QVERIFY2(explained.exitCode == 0, qPrintable(explained.out + explained.err));
        QVERIFY(explained.out.contains(QStringLiteral("\nDuplicates: ")));
        QVERIFY(explained.out.contains(QStringLiteral("Period: A in, B in\n")));
    }
    // A Maildir message may be named by its file too.
    const QStringList inbox =
        QDir(example + QStringLiteral("/Maildir/cur")).entryList(QDir::Files, QDir::Name);
    QVERIFY(inbox.size() >= 2);
    // The first two files of the Inbox in name order are expected to be duplicates of each other,
    // so naming them by path must give exit code 0 like the references did.
    const ST_RESULT byFile = Run({QStringLiteral("explain"), QStringLiteral("Example"),
                                  example + QStringLiteral("/Maildir/cur/") + inbox.at(0),
                                  example + QStringLiteral("/Maildir/cur/") + inbox.at(1)},
                                 env);
    QVERIFY2(byFile.exitCode == 0, qPrintable(byFile.out + byFile.err));
    // profile.ini exists but is no message of the store, so naming it is a wrong call and gives
    // 64, not a verdict.
    QCOMPARE(Run({QStringLiteral("explain"), QStringLiteral("Example"),
                  example + QStringLiteral("/profile.ini"), ref(0, "Item")},
                 env)
                 .exitCode,
             64);

    // A quarterly report against a failed build of another folder: the body, first of the ticked
    // criteria, tells them apart.
    const ST_RESULT differ =
        Run({QStringLiteral("explain"), QStringLiteral("Example"), ref(0, "Item"), ref(3, "Item")}, env);
    // The verdict "not duplicates" uses exit code 1, so a script can tell it from a wrong call.
    QCOMPARE(differ.exitCode, 1);
    // The subject is reported as different even though the body has already settled the matter:
    // the account covers the criteria further down too, and only the last line names the one that
    // decided.
    QVERIFY(differ.out.contains(
        QStringLiteral("Subject: compared, DIFFER\n  A: Quarterly report\n  B: Build failed <main>\n")));
    QVERIFY2(differ.out.endsWith(QStringLiteral("Not duplicates: Body text differs.\n")),
             qPrintable(differ.out));

    // An item gone since the run is named; a text that is no reference is a wrong call.
    const QString gone = ref(3, "Item");
    // Takes everything after the second slash: for "a/b/c" that is "c". In a reference this part
    // is the message's name in percent encoding.
    const QString file = gone.section(QLatin1Char('/'), 2);
    for (const QFileInfo& info :
         QDir(example + QStringLiteral("/Maildir/.Archive/cur")).entryInfoList(QDir::Files))
    {
        // Compares only the beginning, because the name in the reference lacks the flags that the
        // file name carries after it.
        if (info.fileName().startsWith(QUrl::fromPercentEncoding(file.toLatin1())))
            QVERIFY(QFile::remove(info.filePath()));
    }
    const ST_RESULT vanished =
        Run({QStringLiteral("explain"), QStringLiteral("Example"), ref(3, "Duplicate of"), gone}, env);
    // A well-formed reference to a mail that has gone is a failure and gives 1. The text "nothing"
    // cannot be a reference at all and gives 64.
    QCOMPARE(vanished.exitCode, 1);
    // The deleted mail was passed as the second argument, so the message has to speak of item B.
    QVERIFY2(vanished.err.contains(QStringLiteral("Item B")), qPrintable(vanished.err));
    QCOMPARE(Run({QStringLiteral("explain"), QStringLiteral("Example"), QStringLiteral("nothing"), gone}, env)
                 .exitCode,
             64);
    // Both references point to the deleted mail, yet the code is 2: the unknown task name decides.
    QCOMPARE(Run({QStringLiteral("explain"), QStringLiteral("Nobody"), gone, gone}, env).exitCode, 2);
}

namespace
{
// One mail of a near-duplicate pair: the plain mail, or the plain mail with one part changed.
struct ST_NEAR_MAIL
{
    QByteArray From = "Ann Example <ann@example.org>";
    QByteArray To = "Bob <bob@example.org>";
    QByteArray Subject = "Plans for Friday";
    QByteArray Date = "Mon, 04 Mar 2024 10:20:30 +0000";
    // Only the part before the at sign; NearMail adds the domain and the angle brackets.
    QByteArray MessageId = "plans";
    // Inserted directly before the MIME-Version line, so a value has to end in a line break. Left
    // empty, it adds nothing.
    QByteArray ExtraHeader;
    // Has to end in a line break, since the boundary follows at once and a MIME boundary counts
    // only at the start of a line.
    QByteArray Body = "Let us meet on Friday.\nAt noon.\n";
    // Here NearMail adds the line break. The changed value used below, "fir5t", has the same five
    // characters of length, so a comparison by name and size alone would not notice the
    // difference.
    QByteArray Attachment = "first";
};

// Builds a complete message with a text part and one attachment, taking each part that a row may
// change from the struct. All the rest is constant, so two mails made from structs that differ in
// one field differ in nothing else.
QByteArray NearMail(const ST_NEAR_MAIL& mail)
{
    return "From: " + mail.From + "\nTo: " + mail.To + "\nDate: " + mail.Date + "\nMessage-ID: <" +
           mail.MessageId + "@example.org>\nSubject: " + mail.Subject + "\n" + mail.ExtraHeader +
           "MIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\n"
           "\n"
           "--b1\n"
           "Content-Type: text/plain; charset=us-ascii\n"
           "\n" +
           mail.Body +
           "--b1\n"
           "Content-Type: application/octet-stream; name=\"notes.bin\"\n"
           "Content-Disposition: attachment; filename=\"notes.bin\"\n"
           "\n" +
           mail.Attachment + "\n--b1--\n";
}

// The task file's key of each criterion, in the wizard's order.
const char* const kCriterionKeys[] = {
    "COMPAIR_TEXT",        "COMPAIR_SUB",        "COMPAIR_SENDER_EML",
    "COMPAIR_SENDER_NAME", "COMPAIR_R_NAME",     "COMPAIR_EML_HDR",
    "COMPAIR_SEND_DATE",   "COMPAIR_ATTACHMENT", "COMPAIR_IGNORE_BODY_FORMAT"};
} // namespace

// Makes the struct usable in a QVariant, which is how QtTest stores the cells of a data row. The
// macro must stand outside any namespace and after the full definition.
Q_DECLARE_METATYPE(ST_NEAR_MAIL)

void TestCli::explainMatchesTheRunOnNearDuplicates_data()
{
    // Each row gives the later mail, the one criterion it sets and the expected outcome for two
    // cases: each mail with its own Message-ID, and both with the same one.
    QTest::addColumn<ST_NEAR_MAIL>("later");    // the kept copy is the plain mail, stored first
    QTest::addColumn<int>("criterion");         // the criterion of the task file that the row sets
    QTest::addColumn<bool>("ticked");           // its value
    QTest::addColumn<QString>("line");          // what explain says of the part that differs
    QTest::addColumn<bool>("duplicates");       // with an own Message-ID each
    QTest::addColumn<bool>("duplicatesSameId"); // with the same Message-ID

    // One way in which the later mail can differ. Criterion is the index into kCriterionKeys, Line
    // the name explain uses for that part, and Change alters one part of a plain mail.
    struct ST_KIND
    {
        const char* Name;
        int Criterion;
        const char* Line;
        std::function<void(ST_NEAR_MAIL&)> Change;
        bool Ticked[2];   // duplicates when ticked, with an own id and with the same id
        // In the subject's entry this is {false, true}. With the subject not ticked, the
        // fingerprints agree, but the subjects still differ, so the pair falls under the second
        // rule, where only a shared Message-ID makes them duplicates. The body's entry is {true,
        // true}, because subject and sender address agree and no ticked criterion differs.
        bool Unticked[2]; // the same when not ticked
    };
    // By the rules of a folder's search: mails whose fingerprints (of the ticked criteria) differ are
    // never compared; of the same subject and sender address, every ticked criterion decides; else
    // they must share their Message-ID and agree in the ticked criteria of the envelope (subject,
    // sender, receivers, date).
    const ST_KIND kinds[] = {
        {"body",
         0,
         "Body text",
         [](ST_NEAR_MAIL& m) { m.Body = "Let us meet on Saturday.\nAt noon.\n"; },
         {false, false},
         {true, true}},
        {"subject",
         1,
         "Subject",
         [](ST_NEAR_MAIL& m) { m.Subject = "Plans for Saturday"; },
         {false, false},
         {false, true}},
        {"sender email",
         2,
         "Sender email",
         [](ST_NEAR_MAIL& m) { m.From = "Ann Example <ann@example.net>"; },
         {false, false},
         {false, true}},
        {"sender name",
         3,
         "Sender name",
         [](ST_NEAR_MAIL& m) { m.From = "Ann Other <ann@example.org>"; },
         {false, false},
         {true, true}},
        {"receivers",
         4,
         "Receiver name(s)",
         [](ST_NEAR_MAIL& m) { m.To = "Robert <bob@example.org>"; },
         {false, false},
         {true, true}},
        {"header",
         5,
         "Internet header",
         [](ST_NEAR_MAIL& m) { m.ExtraHeader = "X-Mailer: Another program\n"; },
         {false, false},
         {true, true}},
        {"sent date",
         6,
         "Date and time of sending",
         [](ST_NEAR_MAIL& m) { m.Date = "Mon, 04 Mar 2024 11:20:30 +0000"; },
         {false, false},
         {true, true}},
        {"attachments",
         7,
         "Attachment files",
         [](ST_NEAR_MAIL& m) { m.Attachment = "fir5t"; },
         {false, false},
         {true, true}},
    };
    // Turns each of the eight kinds into two rows, ticked and not ticked. With the two rows on
    // formatting below that makes 18, and the test runs each of them with both kinds of
    // Message-ID.
    for (const ST_KIND& kind : kinds)
    {
        // A fresh plain mail for each kind, so that one kind's change does not carry over to the
        // next.
        ST_NEAR_MAIL later;
        kind.Change(later);
        for (const bool ticked : {true, false})
        {
            const bool* expected = ticked ? kind.Ticked : kind.Unticked;
            QTest::addRow("%s, %s", kind.Name, ticked ? "ticked" : "not ticked")
                << later << kind.Criterion << ticked
                << QStringLiteral("%1: %2").arg(QLatin1String(kind.Line),
                                                ticked ? QStringLiteral("compared, DIFFER")
                                                       : QStringLiteral("not compared (they differ)"))
                << expected[0] << expected[1];
        }
    }
    // The body's formatting alone: equal when formatting is ignored.
    ST_NEAR_MAIL format;
    // The words are the same as in the plain body; only letter case, blanks and line breaks
    // differ. The rows set criterion 8, while the body itself stays ticked by default, so the body
    // is compared in both rows and only the manner changes.
    format.Body = "LET US  MEET\non Friday.\n\nAt noon.\n";
    QTest::newRow("format, ignored") << format << 8 << true
                                     << QStringLiteral("Body text (formatting ignored): compared, agree")
                                     << true << true;
    QTest::newRow("format, not ignored")
        << format << 8 << false << QStringLiteral("Body text: compared, DIFFER") << false << false;
}

// A folder with a mail and a near-duplicate of it that differs in one part: for each part, ticked
// or not, with an own Message-ID or the same, `explain` reaches the verdict a preview run reaches.
void TestCli::explainMatchesTheRunOnNearDuplicates()
{
    QFETCH(ST_NEAR_MAIL, later);
    QFETCH(int, criterion);
    QFETCH(bool, ticked);
    QFETCH(QString, line);
    QFETCH(bool, duplicates);
    QFETCH(bool, duplicatesSameId);

    // The returned text is a setting for the environment, not a path, and is passed to Run as it
    // stands.
    const QString profile = MakeStoreProfile();
    QVERIFY(!profile.isEmpty());
    const QString inbox = m_home->filePath(QStringLiteral("mail/cur/"));
    // The wizard's criteria (body, subject, sender address) with the row's one set as it says.
    QStringList criteria;
    for (int c = 0; c < 9; ++c)
    {
        // The condition covers all nine criteria: the row's own gets the value of the row, and the
        // others get the default, which is on for 0 to 2. Criterion 5 ticked gives four YES lines;
        // criterion 0 not ticked leaves only subject and sender address on.
        const bool on = c == criterion ? ticked : c < 3;
        criteria.append(QLatin1String(kCriterionKeys[c]) +
                        (on ? QStringLiteral(" YES") : QStringLiteral(" NO")));
    }
    // Action 1 deletes permanently, but the task is only run with --dry-run below, so both mails
    // are still there when explain reads them.
    QVERIFY(WriteBytes(
        Library() + QStringLiteral("taskInfo.DTSK"),
        TaskLines(
            QStringList{QStringLiteral("TASK_NAME Near"), QStringLiteral("TASK_DISCRIPTION Near-duplicates"),
                        QStringLiteral("FOLDER_COLLECTION YES"),
                        QStringLiteral("SELECTED_FOLDER Personal\\Inbox\\"), QStringLiteral("STORE_ID "),
                        QStringLiteral("ENTRY_ID "), QStringLiteral("STORE_NAME Personal"), QString(),
                        QStringLiteral("IF_PREDEFINED YES"), QStringLiteral("PREDIFINED_OPTION 0"),
                        QStringLiteral("Process : All"), QStringLiteral("TO_IMPLIMENT_OPTION 1"),
                        QStringLiteral("TO_IMPLIMENT_SUB_FOLDER "), QStringLiteral("TO_MAKE_SUB_FOLDER NO")} +
            criteria)));

    for (const bool sameId : {false, true})
    {
        const QString variant = sameId ? QStringLiteral("same Message-ID") : QStringLiteral("own Message-ID");
        // The second pass begins with an empty folder again, so no mail of the first pass can be
        // counted as a third message.
        for (const QString& file : QDir(inbox).entryList(QDir::Files))
            QVERIFY(QFile::remove(inbox + file));
        ST_NEAR_MAIL duplicate = later;
        // The kept mail always has the id "plans". The later one gets either the same id or
        // "plans-again".
        duplicate.MessageId = sameId ? ST_NEAR_MAIL().MessageId : QByteArray("plans-again");
        const QString keptFile = inbox + QStringLiteral("1700000000.1.near:2,S");
        const QString laterFile = inbox + QStringLiteral("1700000000.2.near:2,S");
        QVERIFY(WriteBytes(keptFile, NearMail(ST_NEAR_MAIL())));
        QVERIFY(WriteBytes(laterFile, NearMail(duplicate)));
        // The kept copy is the one stored first.
        const QDateTime stored(QDate(2024, 3, 4), QTime(12, 0));
        // Both files are written within moments of each other, so their times are set by hand:
        // 12:00 for the kept copy and 12:01 for the later one. Without this, which of the two
        // counts as stored first could vary.
        for (const auto& [file, minutes] : {std::pair{keptFile, 0}, std::pair{laterFile, 1}})
        {
            QFile handle(file);
            // setFileTime works only on an open file, and ReadWrite opens it without cutting off
            // its contents.
            QVERIFY(handle.open(QIODevice::ReadWrite));
            QVERIFY(handle.setFileTime(stored.addSecs(60 * minutes), QFileDevice::FileModificationTime));
        }

        const QString json = m_home->filePath(QStringLiteral("near.json"));
        const ST_RESULT run = Run({QStringLiteral("run"), QStringLiteral("Near"), QStringLiteral("--dry-run"),
                                   QStringLiteral("--json"), json},
                                  {profile});
        // The preview exits with 0 whether it finds a duplicate or not; the verdict is read from
        // the JSON file.
        QVERIFY2(run.exitCode == 0, qPrintable(variant + QLatin1Char('\n') + run.out + run.err));
        const QJsonArray rows =
            QJsonDocument::fromJson(ReadBytes(json)).object().value(QStringLiteral("duplicates")).toArray();
        // Of two mails, one is kept, so one duplicate is the most a run can report.
        QVERIFY2(rows.size() <= 1, qPrintable(variant));
        const bool runSaysDuplicates = rows.size() == 1;
        if (runSaysDuplicates)
        {
            const QJsonObject row = rows.at(0).toObject();
            // The id is the file name without the ":2,S" that holds the flags. The later file must
            // be the duplicate and the earlier one the kept copy, not the other way round.
            QCOMPARE(row.value(QStringLiteral("Item")).toObject().value(QStringLiteral("Id")).toString(),
                     QStringLiteral("1700000000.2.near"));
            QCOMPARE(
                row.value(QStringLiteral("Duplicate of")).toObject().value(QStringLiteral("Id")).toString(),
                QStringLiteral("1700000000.1.near"));
        }

        // The later mail is passed first, in the same roles as in the run's report.
        const ST_RESULT explained =
            Run({QStringLiteral("explain"), QStringLiteral("Near"), laterFile, keptFile}, {profile});
        // Both 0 and 1 are verdicts. Any other code means that no comparison took place, and this
        // is caught here, as it would otherwise pass for "not duplicates".
        QVERIFY2(explained.exitCode == 0 || explained.exitCode == 1,
                 qPrintable(variant + QLatin1Char('\n') + explained.out + explained.err));
        const QString said = variant + QLatin1Char('\n') + explained.out;
        // Two separate checks: first that explain and the run agree with each other, then that the
        // shared verdict is the one the table expects. The second catches the case in which both
        // are wrong in the same way.
        QVERIFY2((explained.exitCode == 0) == runSaysDuplicates, qPrintable(said));
        QVERIFY2(runSaysDuplicates == (sameId ? duplicatesSameId : duplicates), qPrintable(said));
        // The line must appear as a whole line, hence the line breaks around it. The first line of
        // the output has none before it, which the second alternative covers.
        QVERIFY2(explained.out.contains(QLatin1Char('\n') + line + QLatin1Char('\n')) ||
                     explained.out.startsWith(line + QLatin1Char('\n')),
                 qPrintable(said));
        QVERIFY2(explained.out.contains(runSaysDuplicates ? QStringLiteral("\nDuplicates: ")
                                                          : QStringLiteral("\nNot duplicates: ")),
                 qPrintable(said));
    }
}

// `cache` names the file and its size; `cache clear` forgets what the runs remembered.
void TestCli::cacheShowsAndEmpties()
{
    const QString example = MakeExample();
    QVERIFY(!example.isEmpty());
    const QString cacheHome = m_home->filePath(QStringLiteral("cache"));
    // The cache folder lies inside the test's home, so the run starts without remembered
    // fingerprints, and clearing it does not empty the cache of whoever runs the tests.
    const QStringList env = {QStringLiteral("QUORVEL_HOME=") + example + QStringLiteral("/home"),
                             QStringLiteral("QUORVEL_PROFILE=") + example + QStringLiteral("/profile.ini"),
                             QStringLiteral("XDG_CACHE_HOME=") + cacheHome};
    const QString json = m_home->filePath(QStringLiteral("run.json"));
    QCOMPARE(Run({QStringLiteral("run"), QStringLiteral("Example"), QStringLiteral("--dry-run"),
                  QStringLiteral("--json"), json},
                 env)
                 .exitCode,
             0);
    // The first reported duplicate supplies the store id and folder id under which its folder's
    // records are looked up.
    const QJsonObject item = QJsonDocument::fromJson(ReadBytes(json))
                                 .object()
                                 .value(QStringLiteral("duplicates"))
                                 .toArray()
                                 .at(0)
                                 .toObject()
                                 .value(QStringLiteral("Item"))
                                 .toObject();
    const QString folder = cacheHome + QStringLiteral("/quorvel");
    // Opens the cache in the test's own process, anew on each call, and counts the records kept
    // for that one folder. This looks at the stored data itself instead of trusting what the cache
    // command prints.
    const auto remembered = [&]
    {
        int count = 0;
        CFingerprintCache(folder).Visit(item.value(QStringLiteral("Store id")).toString(),
                                        item.value(QStringLiteral("Folder id")).toString(),
                                        [&count](QByteArrayView, const ST_CACHED_RECORD&) { ++count; });
        return count;
    };
    // QTRY_VERIFY repeats the check for a few seconds before it fails.
    QTRY_VERIFY(remembered() > 0); // written behind the run, at the latest when it ends

    const ST_RESULT shown = Run({QStringLiteral("cache")}, env);
    QCOMPARE(shown.exitCode, 0);
    // The output is a single line with the file's path and its size, separated by a tab.
    const QStringList cells = shown.out.trimmed().split(QLatin1Char('\t'));
    QCOMPARE(cells.size(), 2);
    QCOMPARE(cells.at(0), folder + QStringLiteral("/fingerprints.sqlite"));
    QVERIFY(cells.at(1).toLongLong() > 0);

    QCOMPARE(Run({QStringLiteral("cache"), QStringLiteral("clear")}, env).exitCode, 0);
    // Checks the records, not the file: clear may leave the database in place as long as nothing
    // is remembered in it.
    QCOMPARE(remembered(), 0);
    // A word other than clear after cache is a wrong call; it must not be taken for a plain cache
    // command.
    QCOMPARE(Run({QStringLiteral("cache"), QStringLiteral("empty")}, env).exitCode, 64);
}

// Creates an empty store and the profile that names it. The result is the setting
// "QUORVEL_PROFILE=" plus the path, ready for Run's extraEnv, or an empty text when the profile
// could not be opened for writing.
QString TestCli::MakeStoreProfile()
{
    const QString store = m_home->filePath(QStringLiteral("mail"));
    // A Maildir consists of the folders cur, new and tmp. In the Maildir++ layout a subfolder is a
    // directory beside them whose name starts with a dot, so .Work is the folder the tasks call
    // Personal\Work.
    for (const char* sub : {"/cur", "/new", "/tmp", "/.Work/cur", "/.Work/new", "/.Work/tmp"})
        QDir().mkpath(store + QLatin1String(sub));
    const QString profile = m_home->filePath(QStringLiteral("profile.ini"));
    QFile file(profile);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("[store1]\nname=Personal\ntype=maildir\nlayout=maildir++\npath=" + QFile::encodeName(store) +
               "\n");
    // The file object is destroyed on return, which flushes and closes the file, so the profile is
    // complete before a caller starts the program.
    return QStringLiteral("QUORVEL_PROFILE=") + profile;
}

void TestCli::createRefusals_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    // Options that together form an accepted call. A row that uses them breaks exactly one thing;
    // rows that need an option left out or changed spell out the whole call.
    const QStringList ok = {QStringLiteral("--description"), QStringLiteral("d"),
                            QStringLiteral("--folder"),      QStringLiteral("Personal\\Inbox\\"),
                            QStringLiteral("--action"),      QStringLiteral("delete")};
    // Puts the name in front and the extra words at the end. An option that is repeated there
    // therefore comes as a second one: "--folder" adds another folder, and "--action" gives the
    // action twice.
    const auto with = [&ok](const QString& name, std::initializer_list<const char*> more)
    {
        QStringList args = QStringList{QStringLiteral("create"), name} + ok;
        for (const char* word : more)
            args.append(QString::fromUtf8(word));
        return args;
    };
    // The wizard's checks, with its messages, in its order.
    QTest::newRow("empty name") << with(QString(), {})
                                << QStringLiteral("Please enter task name and then click Next button.");
    QTest::newRow("leading space") << with(QStringLiteral(" Weekly"), {})
                                   << QStringLiteral("The task name should not have space at the beginning");
    // This call lacks a folder as well. The message must be the one on the description, which
    // shows that the description is checked first.
    QTest::newRow("no description") << QStringList{QStringLiteral("create"), QStringLiteral("Weekly"),
                                                   QStringLiteral("--action"), QStringLiteral("none")}
                                    << QStringLiteral(
                                           "Please enter task description and then click Next button.");
    // The existing task is called "Existing", so this row also shows that letter case does not
    // make a name different.
    QTest::newRow("name exists") << with(QStringLiteral("EXISTING"), {})
                                 << QStringLiteral(
                                        "Please provide different task name , as task name already exist");
    // The name has 21 characters with its blanks and the exclamation mark, one more than allowed.
    // The next row does the same for the description, with 101 characters against a limit of 100.
    QTest::newRow("long name") << with(QStringLiteral("A name of 21 letters!"), {})
                               << QStringLiteral("task name cannot be more then 20 characters.");
    QTest::newRow("long description")
        << QStringList{QStringLiteral("create"),        QStringLiteral("Weekly"),
                       QStringLiteral("--description"), QString(101, QLatin1Char('d')),
                       QStringLiteral("--folder"),      QStringLiteral("Personal\\Inbox\\"),
                       QStringLiteral("--action"),      QStringLiteral("none")}
        << QStringLiteral("Task Description cannot be more then 100 characters");
    QTest::newRow("no folder") << QStringList{QStringLiteral("create"),        QStringLiteral("Weekly"),
                                              QStringLiteral("--description"), QStringLiteral("d"),
                                              QStringLiteral("--action"),      QStringLiteral("none")}
                               << QStringLiteral("Please select the folder(s) to search duplicates");
    // The first folder, from the shared options, is valid. One unknown folder beside it is enough
    // to refuse the call.
    QTest::newRow("unknown folder") << with(QStringLiteral("Weekly"), {"--folder", "Personal\\Nope\\"})
                                    << QStringLiteral("No folder \"Personal\\Nope\\\" in the mail stores");
    // Both dates are valid by themselves; only their order is wrong.
    QTest::newRow("range backwards") << with(QStringLiteral("Weekly"),
                                             {"--range", "2024-02-01", "2024-01-01"})
                                     << QStringLiteral(
                                            "The starting date cannot be greater than ending date");
    QTest::newRow("copy without target")
        << QStringList{QStringLiteral("create"),        QStringLiteral("Weekly"),
                       QStringLiteral("--description"), QStringLiteral("d"),
                       QStringLiteral("--folder"),      QStringLiteral("Personal\\Inbox\\"),
                       QStringLiteral("--action"),      QStringLiteral("copy")}
        << QStringLiteral("Please specify the folder name where you want to copy duplicate items.");
    // The target starts with a backslash, so it names no folder below the store; the message is
    // only checked up to the character it quotes.
    QTest::newRow("move target from the root")
        << QStringList{QStringLiteral("create"),        QStringLiteral("Weekly"),
                       QStringLiteral("--description"), QStringLiteral("d"),
                       QStringLiteral("--folder"),      QStringLiteral("Personal\\Inbox\\"),
                       QStringLiteral("--action"),      QStringLiteral("move"),
                       QStringLiteral("--target"),      QStringLiteral("\\Dups")}
        << QStringLiteral("Folder name can not start with");
    // Calls that are not well formed.
    QTest::newRow("no action") << QStringList{QStringLiteral("create"), QStringLiteral("Weekly"),
                                              QStringLiteral("--description"), QStringLiteral("d")}
                               << QStringLiteral("--action");
    QTest::newRow("unknown action") << QStringList{QStringLiteral("create"),        QStringLiteral("Weekly"),
                                                   QStringLiteral("--description"), QStringLiteral("d"),
                                                   QStringLiteral("--action"),      QStringLiteral("shred")}
                                    << QStringLiteral("Unknown action \"shred\"");
    QTest::newRow("action twice") << with(QStringLiteral("Weekly"), {"--action", "none"})
                                  << QStringLiteral("--action is given more than once");
    QTest::newRow("unknown period") << with(QStringLiteral("Weekly"), {"--period", "5w"})
                                    << QStringLiteral("Unknown period \"5w\"");
    QTest::newRow("period and range")
        << with(QStringLiteral("Weekly"), {"--period", "1w", "--range", "2024-01-01", "2024-02-01"})
        << QStringLiteral("either --period or --range");
    QTest::newRow("range of one date") << with(QStringLiteral("Weekly"), {"--range", "2024-01-01"})
                                       << QStringLiteral("--range needs a start and an end date");
    // Neither text is a date in the expected form: the first lacks the leading zeros, and the
    // second names a day that February does not have.
    QTest::newRow("range not a date") << with(QStringLiteral("Weekly"), {"--range", "2024-1-1", "2024-02-30"})
                                      << QStringLiteral("Not a date range");
    // The valid "body" before it shows that each word of the list is checked, not only the first.
    QTest::newRow("unknown criterion") << with(QStringLiteral("Weekly"), {"--criteria", "body,colour"})
                                       << QStringLiteral("Unknown criterion \"colour\"");
    // The shared options ask for delete, which uses no target folder, so giving one is refused
    // instead of ignored.
    QTest::newRow("target without copy") << with(QStringLiteral("Weekly"), {"--target", "Dups"})
                                         << QStringLiteral("--target and --create-target go with");
    QTest::newRow("two names") << with(QStringLiteral("Weekly"), {"Other"})
                               << QStringLiteral("one task name");
    QTest::newRow("unknown option") << with(QStringLiteral("Weekly"), {"--colour"})
                                    << QStringLiteral("Unknown option 'colour'");
}

void TestCli::createRefusals()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const QString profile = MakeStoreProfile();
    QVERIFY(!profile.isEmpty());
    // Makes the task that the row on an existing name clashes with. It also shows that the profile
    // and the options work, so a refusal below comes from the row's own arguments.
    QCOMPARE(Run({QStringLiteral("create"), QStringLiteral("Existing"), QStringLiteral("--description"),
                  QStringLiteral("d"), QStringLiteral("--folder"), QStringLiteral("Personal\\Inbox\\"),
                  QStringLiteral("--action"), QStringLiteral("none")},
                 {profile})
                 .exitCode,
             0);
    const QStringList before = QDir(Library()).entryList(QDir::Files);

    const ST_RESULT result = Run(args, {profile});
    // Refusals by the wizard's rules and calls that are not well formed share the code 64; the
    // message tells them apart.
    QCOMPARE(result.exitCode, 64);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    QVERIFY(result.out.isEmpty());
    // A refused call must leave no file behind, not even an empty one that was claimed for the new
    // task.
    QCOMPARE(QDir(Library()).entryList(QDir::Files), before);
}

void TestCli::createRunAndReplace()
{
    const QString profile = MakeStoreProfile();
    QVERIFY(!profile.isEmpty());
    // The first folder is given without its closing backslash and the second with it; the summary
    // below must show both with one. The folders stand in an order that is not alphabetical, to
    // show that it is kept.
    const QStringList first = {QStringLiteral("create"),        QStringLiteral("Weekly"),
                               QStringLiteral("--description"), QStringLiteral("Flag copies"),
                               QStringLiteral("--folder"),      QStringLiteral("Personal\\Work"),
                               QStringLiteral("--folder"),      QStringLiteral("Personal\\Inbox\\"),
                               QStringLiteral("--period"),      QStringLiteral("3m"),
                               QStringLiteral("--action"),      QStringLiteral("flag"),
                               QStringLiteral("--criteria"),    QStringLiteral("subject,sent-date")};
    const ST_RESULT made = Run(first, {profile});
    QCOMPARE(made.exitCode, 0);
    QCOMPARE(made.err, QString());
    // On success the command prints the path of the new file and nothing else, so a script can use
    // the output directly.
    const QString path = made.out.trimmed();
    QVERIFY(QFile::exists(path));
    QVERIFY(path.startsWith(Library()));

    const QString shown = Run({QStringLiteral("show"), QStringLiteral("Weekly")}, {profile}).out;
    // The criteria given replace the default set and are not added to it: body and sender address,
    // ticked by default, must be off, while subject and sent date are on.
    for (const char* line :
         {"Task Description : Flag copies", "Search in individual folder : Yes",
          "    Personal\\Work\\\n    Personal\\Inbox\\\n", "Operation : Just mark read and put flag",
          "Compare Text : No", "Compare Subject : Yes", "Compare Sender Email : No",
          "Compare Date and Time of Sending : Yes"})
        QVERIFY2(shown.contains(QString::fromUtf8(line)), line);
    // The task is run once to show that a file written by create is also accepted by run.
    QCOMPARE(Run({QStringLiteral("run"), QStringLiteral("Weekly"), QStringLiteral("--dry-run")}, {profile})
                 .exitCode,
             0);

    // The name is taken until --force, which replaces the task and leaves one file of that name.
    QCOMPARE(Run(first, {profile}).exitCode, 64);
    QStringList again = first;
    // Index 3 is the value after --description: the list begins with create, Weekly,
    // --description. The new text makes the replaced task recognisable in the list.
    again[3] = QStringLiteral("Across folders");
    again << QStringLiteral("--force") << QStringLiteral("--across-folders");
    const ST_RESULT replaced = Run(again, {profile});
    QCOMPARE(replaced.exitCode, 0);
    // The comparison covers the whole list, so a leftover file of the old task would show as a
    // second row.
    QCOMPARE(Run({QStringLiteral("tasks")}, {profile}).out, QStringLiteral("WEEKLY\tAcross folders\n"));
    // The option --across-folders turns off the search by single folders, so the summary now says
    // No where it said Yes before.
    QVERIFY(Run({QStringLiteral("show"), QStringLiteral("Weekly")}, {profile})
                .out.contains(QStringLiteral("Search in individual folder : No")));
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
