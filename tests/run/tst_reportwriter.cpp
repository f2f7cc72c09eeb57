// The HTML report: its exact bytes, the escaping of cell texts, the naming of report files and the
// failures of saving one.

#include "ReportBytes.h"
#include "run/CReportWriter.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Drives CReportWriter from both ends: table data through BuildReportText and EncodeReport to
// bytes, and SaveReport and CheckReportFolder against real folders. A slot ending in _data fills a
// table of rows, and Qt Test calls the slot of the same name once per row, which reads the values
// with QFETCH. Expected bytes come mostly from ReportBytes, which encodes the lines without the
// writer, so an encoding error cannot hide in the expectation. The tests that touch the disk make
// their own temporary folders and share no state, so the order of the tests does not matter.
class TestReportWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reportBytes_data();
    void reportBytes();
    void savedFileHoldsTheReport();
    void freeName_data();
    void freeName();
    void twoSavesIntoOneFolder();
    void saveFails_data();
    void saveFails();
    void checkReportFolder_data();
    void checkReportFolder();
};

void TestReportWriter::reportBytes_data()
{
    // Names and types must match the QFETCH lines of reportBytes. The expected lines stand without
    // their line ends, which ReportBytes adds.
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::addColumn<QStringList>("lines");

    const QStringList progressCaptions{QStringLiteral("Folder Name"), QStringLiteral("Task Progress Status"),
                                       QStringLiteral("Duplicate Item(s) Found")};
    // The empty third cell must come out as &nbsp;. The closing tag of the header row has no
    // leading space while those of the data rows have one; the bytes are compared exactly, so this
    // uneven indentation is part of the expected output.
    QTest::newRow("rows, one empty cell") << progressCaptions
                                          << QList<QStringList>{{QStringLiteral("Personal\\Inbox\\"),
                                                                 QStringLiteral("Done"), QStringLiteral("3")},
                                                                {QStringLiteral("Comparing two folders"),
                                                                 QStringLiteral("Processing..."), QString()}}
                                          << QStringList{QStringLiteral("<TABLE BORDER=1>"),
                                                         QStringLiteral(" <TR>"),
                                                         QStringLiteral("  <TH>Folder Name</TH>"),
                                                         QStringLiteral("  <TH>Task Progress Status</TH>"),
                                                         QStringLiteral("  <TH>Duplicate Item(s) Found</TH>"),
                                                         QStringLiteral("</TR>"),
                                                         QStringLiteral(" <TR>"),
                                                         QStringLiteral("  <TD>Personal\\Inbox\\</TD>"),
                                                         QStringLiteral("  <TD>Done</TD>"),
                                                         QStringLiteral("  <TD>3</TD>"),
                                                         QStringLiteral(" </TR>"),
                                                         QStringLiteral(" <TR>"),
                                                         QStringLiteral("  <TD>Comparing two folders</TD>"),
                                                         QStringLiteral("  <TD>Processing...</TD>"),
                                                         QStringLiteral("  <TD>&nbsp;</TD>"),
                                                         QStringLiteral(" </TR>"),
                                                         QStringLiteral("</TABLE>")};

    // Without rows the closing table tag follows the header row directly, and the table is still
    // complete.
    QTest::newRow("no rows: table and header row only")
        << QStringList{QStringLiteral("Store Name"), QStringLiteral("Icon")} << QList<QStringList>{}
        << QStringList{QStringLiteral("<TABLE BORDER=1>"),
                       QStringLiteral(" <TR>"),
                       QStringLiteral("  <TH>Store Name</TH>"),
                       QStringLiteral("  <TH>Icon</TH>"),
                       QStringLiteral("</TR>"),
                       QStringLiteral("</TABLE>")};

    // Captions are written as they are; cell texts escape &, < and >, each occurrence, in any order.
    QTest::newRow("escaping")
        << QStringList{QStringLiteral("A<&>B")}
        << QList<QStringList>{{QStringLiteral("<b>Tom & Jerry</b> &amp; >>")}, {QStringLiteral("&")}}
        << QStringList{QStringLiteral("<TABLE BORDER=1>"),
                       QStringLiteral(" <TR>"),
                       QStringLiteral("  <TH>A<&>B</TH>"),
                       QStringLiteral("</TR>"),
                       QStringLiteral(" <TR>"),
                       QStringLiteral("  <TD>&lt;b&gt;Tom &amp; Jerry&lt;/b&gt; &amp;amp; &gt;&gt;</TD>"),
                       QStringLiteral(" </TR>"),
                       QStringLiteral(" <TR>"),
                       QStringLiteral("  <TD>&amp;</TD>"),
                       QStringLiteral(" </TR>"),
                       QStringLiteral("</TABLE>")};

    // A row without cells (a group row) writes nothing; non-Latin text keeps its code units.
    QTest::newRow("group row and non-Latin text")
        << QStringList{QStringLiteral("Subject")}
        << QList<QStringList>{{}, {QString::fromUtf8("Grüße \xF0\x9F\x93\xA7")}, {}}
        << QStringList{QStringLiteral("<TABLE BORDER=1>"),
                       QStringLiteral(" <TR>"),
                       QStringLiteral("  <TH>Subject</TH>"),
                       QStringLiteral("</TR>"),
                       QStringLiteral(" <TR>"),
                       QString::fromUtf8("  <TD>Grüße \xF0\x9F\x93\xA7</TD>"),
                       QStringLiteral(" </TR>"),
                       QStringLiteral("</TABLE>")};
}

// Compares encoded bytes rather than strings, so the byte-order mark, the low-byte-first order and
// the CR LF after the last line are checked too. A single line "A" would be expected as FF FE 41
// 00 0D 00 0A 00.
void TestReportWriter::reportBytes()
{
    QFETCH(QStringList, captions);
    QFETCH(QList<QStringList>, rows);
    QFETCH(QStringList, lines);

    const ST_REPORT_TABLE table{captions, rows};
    // In the escaping row the cell text &amp; is expected as &amp;amp;, since text that already
    // looks escaped is escaped again. Replacements done one after another must therefore take &
    // before < and >, or the & of a fresh &lt; would be escaped a second time. The envelope
    // character is a surrogate pair, D83D DCE7, and so gives the four bytes 3D D8 E7 DC.
    QCOMPARE(CReportWriter::EncodeReport(CReportWriter::BuildReportText(table)), ReportBytes(lines));
}

void TestReportWriter::savedFileHoldsTheReport()
{
    QTemporaryDir dir;
    const ST_REPORT_TABLE table{{QStringLiteral("Size")}, {{QStringLiteral("12")}}};
    const ST_REPORT_SAVE saved = CReportWriter::SaveReport(dir.path(), table);
    QVERIFY2(saved.Ok(), qPrintable(saved.Error));
    QCOMPARE(saved.Path, dir.filePath(QStringLiteral("HtmlReport.html")));

    const QByteArray bytes = ReadBytes(saved.Path);
    // Written out by hand as a check on ReportBytes itself: the mark, then < and T with two bytes
    // each. The length 6 must be given because the literal holds zero bytes, and without it the
    // array would end at the first of them.
    QCOMPARE(bytes.left(6), QByteArray("\xFF\xFE<\0T\0", 6));
    QCOMPARE(bytes, ReportBytes({QStringLiteral("<TABLE BORDER=1>"), QStringLiteral(" <TR>"),
                                 QStringLiteral("  <TH>Size</TH>"), QStringLiteral("</TR>"),
                                 QStringLiteral(" <TR>"), QStringLiteral("  <TD>12</TD>"),
                                 QStringLiteral(" </TR>"), QStringLiteral("</TABLE>")}));
}

// Each row lists what already lies in the folder and the name the next save must choose. The plain
// name comes first, then a counter that starts at 0, so a second report is HtmlReport(0).html.
void TestReportWriter::freeName_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("links"); // dangling symbolic links
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty folder") << QStringList() << QStringList() << QStringList()
                                  << QStringLiteral("HtmlReport.html");
    QTest::newRow("file taken") << QStringList{QStringLiteral("HtmlReport.html")} << QStringList()
                                << QStringList() << QStringLiteral("HtmlReport(0).html");
    QTest::newRow("a folder takes the name")
        << QStringList() << QStringList{QStringLiteral("HtmlReport.html")} << QStringList()
        << QStringLiteral("HtmlReport(0).html");
    // Files and folders count alike: files hold the plain name and (0), a folder holds (1), so (2)
    // is the first free name.
    QTest::newRow("counter goes on") << QStringList{QStringLiteral("HtmlReport.html"),
                                                    QStringLiteral("HtmlReport(0).html")}
                                     << QStringList{QStringLiteral("HtmlReport(1).html")} << QStringList()
                                     << QStringLiteral("HtmlReport(2).html");
    // The lowest free number wins, not the one after the highest: (1) exists, yet (0) is expected.
    QTest::newRow("first gap is taken")
        << QStringList{QStringLiteral("HtmlReport.html"), QStringLiteral("HtmlReport(1).html")}
        << QStringList() << QStringList() << QStringLiteral("HtmlReport(0).html");
    // Writing through a link would create a file wherever the link points.
    QTest::newRow("a dangling link takes the name")
        << QStringList() << QStringList() << QStringList{QStringLiteral("HtmlReport.html")}
        << QStringLiteral("HtmlReport(0).html");
}

// Builds the folder from the data row, saves one table into it, then checks the chosen name and
// that the files already there kept their content.
void TestReportWriter::freeName()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, links);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    // The links point into a second folder, so a file created through one of them would appear
    // there and not among the names under test.
    QTemporaryDir elsewhere;
    for (const QString& name : files)
    {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The content is a marker by which the end of the test tells an untouched file from an
        // overwritten one. The file is flushed and closed when it goes out of scope at the end of
        // the pass.
        file.write("keep");
    }
    for (const QString& name : folders)
        QVERIFY(QDir(dir.path()).mkdir(name));
    const QString target = elsewhere.filePath(QStringLiteral("target.html"));
    // The target is not created, so the link dangles. QFileInfo::exists follows links and answers
    // false for such a link, so that call alone would take the name for free.
    for (const QString& name : links)
        QVERIFY(QFile::link(target, dir.filePath(name)));

    const ST_REPORT_SAVE saved =
        CReportWriter::SaveReport(dir.path(), ST_REPORT_TABLE{{QStringLiteral("A")}, {}});
    QVERIFY2(saved.Ok(), qPrintable(saved.Error));
    QCOMPARE(saved.Path, dir.filePath(expected));
    for (const QString& name : files)
        QCOMPARE(ReadBytes(dir.filePath(name)), QByteArray("keep"));
    QVERIFY(!QFileInfo::exists(target));
}

// The second save must find the first file on disk and give way to it. The folder is given once
// without and once with a trailing slash, and both forms must lead to the same place.
void TestReportWriter::twoSavesIntoOneFolder()
{
    QTemporaryDir dir;
    const ST_REPORT_TABLE first{{QStringLiteral("A")}, {{QStringLiteral("first")}}};
    const ST_REPORT_TABLE second{{QStringLiteral("A")}, {{QStringLiteral("second")}}};

    const ST_REPORT_SAVE one = CReportWriter::SaveReport(dir.path(), first);
    const ST_REPORT_SAVE two = CReportWriter::SaveReport(dir.path() + QLatin1Char('/'), second);
    // Comparing the file names alone keeps the check independent of how the trailing slash is
    // joined into the path.
    QCOMPARE(QFileInfo(one.Path).fileName(), QStringLiteral("HtmlReport.html"));
    QCOMPARE(QFileInfo(two.Path).fileName(), QStringLiteral("HtmlReport(0).html"));
    // The first file is read after the second save, so an overwrite would be seen.
    QCOMPARE(ReadBytes(one.Path), CReportWriter::EncodeReport(CReportWriter::BuildReportText(first)));
    QCOMPARE(ReadBytes(two.Path), CReportWriter::EncodeReport(CReportWriter::BuildReportText(second)));
}

void TestReportWriter::saveFails_data()
{
    QTest::addColumn<QString>("folder"); // below the temporary folder; empty for none at all

    QTest::newRow("missing folder") << QStringLiteral("missing");
    // Neither missing level may be created on the way; the folder listing at the end of saveFails
    // would show it.
    QTest::newRow("missing parent") << QStringLiteral("missing/deeper");
    QTest::newRow("a file, not a folder") << QStringLiteral("plain.txt");
    QTest::newRow("no folder given") << QString();
}

// A failed save is expected to show three marks together: Ok is false, Path is empty and Error has
// a text, whose wording is left open here.
void TestReportWriter::saveFails()
{
    QFETCH(QString, folder);

    QTemporaryDir dir;
    QFile plain(dir.filePath(QStringLiteral("plain.txt")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    // An empty name must not be joined to the temporary folder: that would give the folder itself,
    // where a save succeeds.
    const QString path = folder.isEmpty() ? QString() : dir.filePath(folder);

    const ST_REPORT_SAVE saved = CReportWriter::SaveReport(path, ST_REPORT_TABLE{{QStringLiteral("A")}, {}});
    QVERIFY(!saved.Ok());
    QVERIFY(saved.Path.isEmpty());
    QVERIFY(!saved.Error.isEmpty());
    // Hidden entries are listed too, so a partly written or temporary file left behind would be
    // found. The test itself makes plain.txt for every row, so exactly that name must remain.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("plain.txt")});
}

// Each row: what the report folder is, and a part of the refusal (empty when the folder may be used).
void TestReportWriter::checkReportFolder_data()
{
    // The kind picks the setup in checkReportFolder. The refusal is matched as a part of the
    // answer, because the full path of the temporary folder differs from run to run.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("writable folder") << QStringLiteral("folder") << QString();
    QTest::newRow("missing") << QStringLiteral("missing") << QStringLiteral(" does not exist.");
    QTest::newRow("a file, not a folder") << QStringLiteral("file") << QStringLiteral(" is not a folder");
    QTest::newRow("no write permission")
        << QStringLiteral("mode") << QStringLiteral("No report can be saved in ");
    QTest::newRow("read-only mount") << QStringLiteral("mount") << CReportWriter::ReadOnlyFolderMessage();
}

// Brings the folder into the state named by kind, asks CheckReportFolder, undoes the mount and the
// mode, and compares last. A failing QVERIFY or QCOMPARE returns at once, so cleanup placed after
// the comparisons would be skipped.
void TestReportWriter::checkReportFolder()
{
    QFETCH(QString, kind);
    QFETCH(QString, refusal);

    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("reports"));
    if (kind == QLatin1String("file"))
    {
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    else if (kind != QLatin1String("missing"))
    {
        QVERIFY(QDir().mkpath(folder));
    }
    if (kind == QLatin1String("mode"))
    {
        // Mode 0505 on Unix: the folder can be listed and entered but takes no new entry. The bits
        // for others serve the child process below, which is not the owner.
        const QFile::Permissions readOnly =
            QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
        QVERIFY(QFile::setPermissions(folder, readOnly));
        if (::geteuid() == 0)
        {
            // Root may write into a folder whatever its mode: a child that becomes nobody meets the
            // folder as a user does.
            QVERIFY(QFile::setPermissions(dir.path(), readOnly | QFile::WriteOwner));
            // The temporary folder is made for its owner alone, hence the wider mode set just
            // above; otherwise the child could not reach the folder at all. The change of user has
            // to happen in a separate process because root could not be regained here.
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0)
            {
                // The group goes first, since setgid is no longer permitted once setuid has given
                // up root. Exit code 2 marks a failed switch, 1 a wrong answer.
                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(2);
                // The child answers by exit code and leaves through _exit, which runs no
                // destructors. Its copy of the QTemporaryDir would otherwise try to remove the
                // folder that the parent still uses.
                const QString answer = CReportWriter::CheckReportFolder(folder);
                ::_exit(answer.contains(refusal) && answer.contains(folder) ? 0 : 1);
            }
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            // The exit code is meaningful only if the child ended by itself and not by a signal.
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 0);
            return;
        }
    }
    bool mounted = false;
    if (kind == QLatin1String("mount"))
    {
        // A read-only file system refuses writes even to root, which mode bits do not. Mounting
        // needs privileges, so without them the row is skipped rather than failed; QSKIP returns
        // while nothing is mounted.
        if (::mount("quorvel-test", QFile::encodeName(folder).constData(), "tmpfs", MS_RDONLY, nullptr) != 0)
            QSKIP("a read-only file system cannot be mounted here");
        mounted = true;
    }
    const QString answer = CReportWriter::CheckReportFolder(folder);
    if (mounted)
        ::umount(QFile::encodeName(folder).constData());
    // Gives the owner full rights again before the folder is removed. The result is not checked,
    // since for the missing kind there is nothing to change.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Every string contains the empty one, so a usable folder needs its own comparison: the answer
    // must be empty.
    if (refusal.isEmpty())
    {
        QCOMPARE(answer, QString());
        return;
    }
    QVERIFY2(answer.contains(refusal), qPrintable(answer));
    // The read-only message is obtained without any path, so it is the one refusal not required to
    // name the folder.
    if (refusal != CReportWriter::ReadOnlyFolderMessage())
        QVERIFY2(answer.contains(folder), qPrintable(answer));
}

// Supplies a main function with a QCoreApplication, so no display is needed. The moc file is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestReportWriter)
#include "tst_reportwriter.moc"
