// The task file: the exact bytes written, the summary text, and how every kind of file reads back.

#include "TaskFileBytes.h"
#include "tasks/CTaskFile.h"
#include "tasks/CTaskInfo.h"

#include <QTemporaryDir>
#include <QtTest>

namespace
{
// Gives the tests that need a filled task the same starting point. It returns a new object on
// every call, so a test may change its copy. Criteria is left at its constructed values, which is
// why kCriteriaDefaultLines fits the file written from it.
CTaskInfo WeeklyClean()
{
    CTaskInfo task;
    task.FolderCollection = 1;
    task.SetNameAndDescription(QStringLiteral("Weekly clean"), QStringLiteral("Remove duplicate mails"));
    // One folder as path, store id, entry id and store name, the order in which the file writes
    // them. The four values differ from one another, so two swapped fields would show up in the
    // byte comparison.
    task.SelectedFolders = {{QStringLiteral("Mailbox\\Inbox\\"), QStringLiteral("st0001"),
                             QStringLiteral("INBOX"), QStringLiteral("Mailbox")}};
    // With IfPredefined at 1 the period is written as a label and not as date ranges. Option 1
    // gives "Letest 1 weak items".
    task.Period.IfPredefined = 1;
    task.Period.PredefinedOption = 1;
    // Code 3 is shown in the summary as "Move to deleted folder". It needs no target, so
    // ImplementSubFolder stays empty and its line ends right after the blank.
    task.Action.ImplementOption = 3;
    // A new task has 1 here, so 0 proves that the member's value is written and not a fixed word.
    task.Action.MakeSubFolder = 0;
    return task;
}

// The comparison lines of a task whose Criteria nobody touched, in file order: the first three
// YES, the other six NO. The spelling of the keys is part of the file format, so correcting a word
// here would make the byte comparison fail.
const QStringList kCriteriaDefaultLines = {
    QStringLiteral("COMPAIR_TEXT YES"),
    QStringLiteral("COMPAIR_SUB YES"),
    QStringLiteral("COMPAIR_SENDER_EML YES"),
    QStringLiteral("COMPAIR_SENDER_NAME NO"),
    QStringLiteral("COMPAIR_R_NAME NO"),
    QStringLiteral("COMPAIR_EML_HDR NO"),
    QStringLiteral("COMPAIR_SEND_DATE NO"),
    QStringLiteral("COMPAIR_ATTACHMENT NO"),
    QStringLiteral("COMPAIR_IGNORE_BODY_FORMAT NO"),
};
} // namespace

// Checks the task file from both sides. The writing tests compare BuildFileText, WriteTaskFile and
// the summary with lines spelled out by hand, the reading tests feed handmade bytes to
// ReadTaskFile and ReadTaskHeader, and roundTrip joins the two. The last two tests ask RunRefusal
// whether a task may run. Tests that touch the disk work in their own temporary folder, so none
// depends on another or on the order of the slots.
class TestTaskFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fileExampleIsByteExact();
    void summaryExample();
    // Qt Test pairs a slot with the slot of the same name plus _data: the _data slot fills the
    // table once, then the test runs once per row. Renaming one of the two without the other
    // breaks the pair.
    void sectionJoins_data();
    void sectionJoins();
    void labels();
    void reader_data();
    void reader();
    void header_data();
    void header();
    void toInt_data();
    void toInt();
    void roundTrip();
    void resetKeepsProgramFolder();
    void failedWriteLeavesNothing();
    void hugeFileLoads();
    void runRefusalOfActionCode_data();
    void runRefusalOfActionCode();
    void runRefusalOfTarget_data();
    void runRefusalOfTarget();
};

// Pins the whole file of one task, byte for byte. Key spelling, line order, blanks at line ends,
// CR LF and UTF-16LE are all part of the format, so a change in any of them fails here.
void TestTaskFile::fileExampleIsByteExact()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.DTSK"));
    QVERIFY(CTaskFile::WriteTaskFile(WeeklyClean(), path));

    // The empty line closes the folder section. The "Process : " line is readable text between the
    // key lines, and TO_IMPLIMENT_SUB_FOLDER keeps its blank although no value follows.
    QStringList lines = {
        QStringLiteral("TASK_NAME Weekly clean"),
        QStringLiteral("TASK_DISCRIPTION Remove duplicate mails"),
        QStringLiteral("FOLDER_COLLECTION YES"),
        QStringLiteral("SELECTED_FOLDER Mailbox\\Inbox\\"),
        QStringLiteral("STORE_ID st0001"),
        QStringLiteral("ENTRY_ID INBOX"),
        QStringLiteral("STORE_NAME Mailbox"),
        QString(),
        QStringLiteral("IF_PREDEFINED YES"),
        QStringLiteral("PREDIFINED_OPTION 1"),
        QStringLiteral("Process : Letest 1 weak items"),
        QStringLiteral("TO_IMPLIMENT_OPTION 3"),
        QStringLiteral("TO_IMPLIMENT_SUB_FOLDER "),
        QStringLiteral("TO_MAKE_SUB_FOLDER NO"),
    };
    lines += kCriteriaDefaultLines;
    // Checks the expectation itself: 14 lines from above plus 9 comparison lines. A line lost from
    // either list is reported here as a wrong count and not as a long byte difference.
    QCOMPARE(lines.size(), 23);
    const QByteArray written = ReadBytes(path);
    QCOMPARE(written, TaskLines(lines));
    // The comparison above already rules out a byte-order mark. This line states the rule by
    // itself: the writer puts none, although the readers accept one.
    QVERIFY(!written.startsWith("\xFF\xFE"));
}

// Pins the summary text and the way it is delivered. ShowSummary hands the text to a callback,
// which must have run by the time the call returns, because shown is compared right after it.
void TestTaskFile::summaryExample()
{
    // The summary is not the file in other words. It leaves out the folder ids and the
    // IF_PREDEFINED line, and it puts the body-format line second among the comparison lines,
    // where the file has it last. That line also says "NO" in capitals while its neighbours say
    // "No".
    const QStringList lines = {
        QStringLiteral("Task Name : Weekly clean"),
        QStringLiteral("Task Description : Remove duplicate mails"),
        QStringLiteral("Search in individual folder : Yes"),
        QStringLiteral("Selected Folder : "),
        QStringLiteral("    Mailbox\\Inbox\\"),
        QString(),
        QStringLiteral("Process : Letest 1 weak items"),
        QStringLiteral("Operation : Move to deleted folder"),
        QStringLiteral("Sub folder name : "),
        QStringLiteral("Make sub folder : No"),
        QStringLiteral("Compare Text : Yes"),
        QStringLiteral("Do not compair text formating : NO"),
        QStringLiteral("Compare Subject : Yes"),
        QStringLiteral("Compare Sender Email : Yes"),
        QStringLiteral("Compare Sender Name : No"),
        QStringLiteral("Compare Receiver Name(s) : No"),
        QStringLiteral("Compare Internet Header : No"),
        QStringLiteral("Compare Date and Time of Sending : No"),
        QStringLiteral("Compare Attachment : No"),
    };
    QString shown;
    CTaskFile::ShowSummary(WeeklyClean(), [&shown](const QString& text) { shown = text; });
    // join puts CR LF between the lines but not after the last one, so the final line end is added
    // by hand.
    QCOMPARE(shown, lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
}

// Each row: how the task differs from the example, and the file lines expected from line 3 up to
// the TO_IMPLIMENT_OPTION line.
void TestTaskFile::sectionJoins_data()
{
    // The column names and types must match the QFETCH lines of sectionJoins; a mismatch is found
    // when the test runs, not when it is built.
    QTest::addColumn<int>("variant");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("expectedSummary");

    // Without a folder the section shrinks to FOLDER_COLLECTION NO and its closing empty line.
    // Option 9 becomes "Letest 2 Year items" in both texts, and action 0 leaves "Operation : "
    // without a label.
    QTest::newRow("no folder, predefined")
        << 0
        << QStringList{QStringLiteral("FOLDER_COLLECTION NO"),
                       QString(),
                       QStringLiteral("IF_PREDEFINED YES"),
                       QStringLiteral("PREDIFINED_OPTION 9"),
                       QStringLiteral("Process : Letest 2 Year items"),
                       QStringLiteral("TO_IMPLIMENT_OPTION 0")}
        << QStringList{QStringLiteral("Search in individual folder : No"), QString(),
                       QStringLiteral("Process : Letest 2 Year items"), QStringLiteral("Operation : ")};
    // Option 4 is still written when IfPredefined is 0, but no label follows it. The empty line
    // after it closes a range list that has no entries. The summary therefore shows two empty
    // lines in a row, one from the folder section and one from the period.
    QTest::newRow("manual without ranges")
        << 1 << QStringList{QStringLiteral("FOLDER_COLLECTION NO"),
                            QString(),
                            QStringLiteral("IF_PREDEFINED NO"),
                            QStringLiteral("PREDIFINED_OPTION 4"),
                            QString(),
                            QStringLiteral("TO_IMPLIMENT_OPTION 5")}
        << QStringList{QStringLiteral("Search in individual folder : No"), QString(), QString(),
                       QStringLiteral("Operation : Copy to sub folder")};
    // Ranges are written pair by pair, start then end, and not as all starts followed by all ends.
    // An empty line closes the list. The summary puts a heading first and joins each pair with a
    // backslash. The second range starts and ends on the same day and is kept.
    QTest::newRow("manual with two ranges") << 2
                                            << QStringList{QStringLiteral("FOLDER_COLLECTION NO"),
                                                           QString(),
                                                           QStringLiteral("IF_PREDEFINED NO"),
                                                           QStringLiteral("PREDIFINED_OPTION 0"),
                                                           QStringLiteral("START_DATE 2024-01-01"),
                                                           QStringLiteral("END_DATE 2024-01-31"),
                                                           QStringLiteral("START_DATE 2023-05-02"),
                                                           QStringLiteral("END_DATE 2023-05-02"),
                                                           QString(),
                                                           QStringLiteral("TO_IMPLIMENT_OPTION 6")}
                                            << QStringList{QStringLiteral("Search in individual folder : No"),
                                                           QString(),
                                                           QStringLiteral("Start Date\\End date"),
                                                           QStringLiteral("2024-01-01\\2024-01-31"),
                                                           QStringLiteral("2023-05-02\\2023-05-02"),
                                                           QString(),
                                                           QStringLiteral("Operation : Move to sub folder")};
    // The task of this row has a date range, yet neither text shows it: once IfPredefined is 1,
    // the label of option 0, "All", takes its place.
    QTest::newRow("predefined drops its ranges")
        << 3 << QStringList{QStringLiteral("FOLDER_COLLECTION NO"), QString(),
                            QStringLiteral("IF_PREDEFINED YES"),    QStringLiteral("PREDIFINED_OPTION 0"),
                            QStringLiteral("Process : All"),        QStringLiteral("TO_IMPLIMENT_OPTION 1")}
        << QStringList{QStringLiteral("Search in individual folder : No"), QString(),
                       QStringLiteral("Process : All"), QStringLiteral("Operation : Delete permanently")};
}

// Builds a task with a name and a description, applies the variant of the row and compares a
// window of lines in both texts. The window starts at the third line, because the first two are
// the name and the description in every row.
void TestTaskFile::sectionJoins()
{
    QFETCH(int, variant);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, expectedSummary);

    CTaskInfo task;
    task.SetNameAndDescription(QStringLiteral("N"), QStringLiteral("D"));
    // A case sets just the members in which its row differs; the rest keep their constructed
    // values. That is why row 0 expects action 0 and row 2 expects option 0.
    switch (variant)
    {
    case 0:
        task.Period.IfPredefined = 1;
        task.Period.PredefinedOption = 9;
        break;
    case 1:
        task.Period.PredefinedOption = 4;
        task.Action.ImplementOption = 5;
        // Gives the copy action a target as a real task would have. The compared lines end before
        // the sub folder line, so the value itself is not checked here.
        task.Action.ImplementSubFolder = QStringLiteral("Dups\\");
        break;
    case 2:
        // StartDates and EndDates are parallel lists: entry 0 of one belongs to entry 0 of the
        // other. Here that gives 2024-01-01 with 2024-01-31, then 2023-05-02 with itself.
        task.Period.StartDates = {QStringLiteral("2024-01-01"), QStringLiteral("2023-05-02")};
        task.Period.EndDates = {QStringLiteral("2024-01-31"), QStringLiteral("2023-05-02")};
        task.Action.ImplementOption = 6;
        break;
    case 3:
        task.Period.IfPredefined = 1;
        // The range is set on purpose beside IfPredefined 1, so that there is something to drop.
        task.Period.StartDates = {QStringLiteral("2024-01-01")};
        task.Period.EndDates = {QStringLiteral("2024-01-31")};
        task.Action.ImplementOption = 1;
        break;
    }
    // Splitting at CR LF turns a text into its lines, and a text that ends in CR LF gives one
    // more, empty entry at the end. If the text is too short, mid returns fewer lines and the
    // comparison fails without reading past the end.
    const QStringList fileLines = CTaskFile::BuildFileText(task).split(QStringLiteral("\r\n"));
    QCOMPARE(fileLines.mid(2, expected.size()), expected);
    QCOMPARE(fileLines.last(), QString()); // the last line is ended too

    const QStringList summaryLines = CTaskFile::BuildSummaryText(task).split(QStringLiteral("\r\n"));
    QCOMPARE(summaryLines.mid(2, expectedSummary.size()), expectedSummary);
}

// Pins both ends of the two label tables: period codes 0 to 10 and action codes 1 to 6 have a
// text. A code outside, such as 11, -1 or 7, gives an empty string, so a summary can be built from
// whatever number a file holds.
void TestTaskFile::labels()
{
    QCOMPARE(CTaskInfo::GetPeriodLabel(0), QStringLiteral("All"));
    QCOMPARE(CTaskInfo::GetPeriodLabel(9), QStringLiteral("Letest 2 Year items"));
    QCOMPARE(CTaskInfo::GetPeriodLabel(10), QStringLiteral("Letest 3 Year items"));
    QCOMPARE(CTaskInfo::GetPeriodLabel(11), QString());
    QCOMPARE(CTaskInfo::GetPeriodLabel(-1), QString());
    // 0 is the action of a new task and has no label, unlike period 0, which is "All".
    QCOMPARE(CTaskInfo::GetActionLabel(0), QString());
    QCOMPARE(CTaskInfo::GetActionLabel(4), QStringLiteral("Just mark read and put flag"));
    QCOMPARE(CTaskInfo::GetActionLabel(7), QString());
}

// Each row: raw file bytes, then the members that must result, as "member=value" texts.
void TestTaskFile::reader_data()
{
    // The rows go in as raw bytes and not as text, because several of them are about the encoding
    // itself: the byte-order mark, an odd length, and line ends other than CR LF.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("expected");

    // YES is compared with its case, so "yes" does not switch the folder mode on.
    QTest::newRow("lower-case yes reads as no")
        << TaskLines({QStringLiteral("FOLDER_COLLECTION yes")}) << QStringList{QStringLiteral("mode=0")};
    // The number ends at the first character that is not a digit, as toInt_data shows for ToInt.
    QTest::newRow("number with trailing letter")
        << TaskLines({QStringLiteral("PREDIFINED_OPTION 3x")}) << QStringList{QStringLiteral("period=3")};
    // The key ends at the first blank and whatever follows is the value. The second blank
    // therefore stays: the name is " Spaced", not "Spaced".
    QTest::newRow("two blanks keep one in the value")
        << TaskLines({QStringLiteral("TASK_NAME  Spaced")}) << QStringList{QStringLiteral("name= Spaced")};
    // Keys must match in case here. ReadTaskHeader is more lenient: header_data gives it the same
    // bytes and gets the name MIXED.
    QTest::newRow("mixed-case key is ignored")
        << TaskLines({QStringLiteral("Task_Name Mixed"), QStringLiteral("TASK_DISCRIPTION d")})
        << QStringList{QStringLiteral("name="), QStringLiteral("description=d")};
    // The length 2 is given explicitly for the two mark bytes. If the mark were not skipped, it
    // would become part of the first key, TASK_NAME would not match and the name would be lost.
    QTest::newRow("byte-order mark is read past")
        << QByteArray("\xFF\xFE", 2) +
               TaskLines({QStringLiteral("TASK_NAME Bom"), QStringLiteral("COMPAIR_SUB NO")})
        << QStringList{QStringLiteral("name=Bom"), QStringLiteral("subject=0")};
    // Inside the file the same character is ordinary text. It makes the second key unknown, so
    // COMPAIR_SUB NO is not applied and the subject flag keeps its default of 1.
    QTest::newRow("only a leading byte-order mark is read past")
        << TaskLines(
               {QStringLiteral("TASK_NAME A"), QString(QChar(0xFEFF)) + QStringLiteral("COMPAIR_SUB NO")})
        << QStringList{QStringLiteral("name=A"), QStringLiteral("subject=1")};
    // A line counts when it has a key before its first blank. The first and third lines have no
    // blank, and the second has it at position 0, so its key would be empty.
    QTest::newRow("lines without blank or starting with one")
        << TaskLines({QStringLiteral("TASK_NAME"), QStringLiteral(" TASK_DISCRIPTION x"),
                      QStringLiteral("GARBAGE")})
        << QStringList{QStringLiteral("name="), QStringLiteral("description=")};
    // LF ends a line and a CR is dropped wherever it stands, so "A", CR, "B" reads as AB. The
    // backslash at the end of the folder value is kept.
    QTest::newRow("lone CR inside a value is removed")
        << Utf16Le(QStringLiteral("TASK_NAME A\rB\r\nTO_IMPLIMENT_SUB_FOLDER X\\\r\n"))
        << QStringList{QStringLiteral("name=AB"), QStringLiteral("subfolder=X\\")};
    QTest::newRow("LF-only line ends and no final line end")
        << Utf16Le(QStringLiteral("TASK_NAME Lf\nCOMPAIR_ATTACHMENT YES"))
        << QStringList{QStringLiteral("name=Lf"), QStringLiteral("attachment=1")};
    // "TASK_NAME Odd" is 13 characters, or 26 bytes, and the extra byte makes 27. Half a code unit
    // gives no character, so the name stays Odd and the read still succeeds.
    QTest::newRow("odd length drops the cut code unit")
        << Utf16Le(QStringLiteral("TASK_NAME Odd")) + QByteArray("A", 1)
        << QStringList{QStringLiteral("name=Odd")};
    // The writer puts empty lines after the folder section and after date ranges, so a reader that
    // stopped at the first one would miss the action and the comparison lines.
    QTest::newRow("empty lines do not end the reading")
        << TaskLines(
               {QStringLiteral("TASK_NAME E"), QString(), QString(), QStringLiteral("TO_IMPLIMENT_OPTION 4")})
        << QStringList{QStringLiteral("name=E"), QStringLiteral("action=4")};
    // A later TASK_NAME replaces the earlier one, while each SELECTED_FOLDER adds an entry. The
    // lines of one folder list may therefore stand apart, with other keys between them.
    QTest::newRow("repeated keys: scalars take the last, arrays take all")
        << TaskLines({QStringLiteral("TASK_NAME First"), QStringLiteral("SELECTED_FOLDER a\\"),
                      QStringLiteral("TASK_NAME Second"), QStringLiteral("SELECTED_FOLDER b\\")})
        << QStringList{QStringLiteral("name=Second"), QStringLiteral("folders=a\\|b\\")};
    // Each id key is counted on its own: the second STORE_ID goes to the second folder even though
    // the first folder's ids stand between. Folder b gets no entry id and no store name, hence the
    // two slashes at the end.
    QTest::newRow("ids belong to the folder of the same position")
        << TaskLines({QStringLiteral("SELECTED_FOLDER a\\"), QStringLiteral("SELECTED_FOLDER b\\"),
                      QStringLiteral("STORE_ID s1"), QStringLiteral("ENTRY_ID e1"),
                      QStringLiteral("STORE_NAME A"), QStringLiteral("STORE_ID s2")})
        << QStringList{QStringLiteral("ids=a\\/s1/e1/A|b\\/s2//")};
    // Position decides, not the order of the lines. s0 is the first STORE_ID and goes to folder a,
    // although it comes before the folder. s1 and e2 are the second of their kind, there is no
    // second folder, and they are dropped.
    QTest::newRow("ids without a folder are ignored")
        << TaskLines({QStringLiteral("STORE_ID s0"), QStringLiteral("SELECTED_FOLDER a\\"),
                      QStringLiteral("STORE_ID s1"), QStringLiteral("ENTRY_ID e1"),
                      QStringLiteral("ENTRY_ID e2")})
        << QStringList{QStringLiteral("ids=a\\/s0/e1/")};
    QTest::newRow("empty sub folder value") << TaskLines({QStringLiteral("TO_IMPLIMENT_SUB_FOLDER ")})
                                            << QStringList{QStringLiteral("subfolder=")};
    // An empty file is read successfully and changes nothing: the text comparison and
    // MakeSubFolder stay at 1. Callers can't take a true result as proof that the file held a
    // task.
    QTest::newRow("empty file keeps the defaults")
        << QByteArray()
        << QStringList{QStringLiteral("text=1"), QStringLiteral("makesub=1"), QStringLiteral("name=")};
    // The length 14 is passed because the first byte is NUL, which would end the string at once.
    // Unknown content is skipped line by line and is not reported as an error.
    QTest::newRow("not a task file at all")
        << QByteArray("\x00\x01\x02garbage\n\r\n\xFF", 14) << QStringList{QStringLiteral("subject=1")};
}

// Writes the bytes of the row to a file, reads them into a new task and checks the members the row
// names. ReadTaskFile must return true for every row, because strange content is no failure to
// read.
void TestTaskFile::reader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.DTSK"));
    QVERIFY(WriteBytes(path, bytes));
    CTaskInfo task;
    QVERIFY(CTaskFile::ReadTaskFile(task, path));
    for (const QString& item : expected)
    {
        // Splits at the first equals sign and keeps the rest whole, blanks included: "name=
        // Spaced" gives the member "name" and the value " Spaced". A member name that no branch
        // knows fails the test, so a misspelled row can't pass unnoticed.
        const QString member = item.section(QLatin1Char('='), 0, 0);
        const QString value = item.section(QLatin1Char('='), 1);
        QString actual;
        if (member == QLatin1String("mode"))
            actual = QString::number(task.FolderCollection);
        else if (member == QLatin1String("period"))
            actual = QString::number(task.Period.PredefinedOption);
        else if (member == QLatin1String("name"))
            actual = task.TaskName;
        else if (member == QLatin1String("description"))
            actual = task.TaskDescription;
        else if (member == QLatin1String("subject"))
            actual = QString::number(task.Criteria.CompareSubject);
        else if (member == QLatin1String("text"))
            actual = QString::number(task.Criteria.CompareText);
        else if (member == QLatin1String("attachment"))
            actual = QString::number(task.Criteria.CompareAttachment);
        else if (member == QLatin1String("subfolder"))
            actual = task.Action.ImplementSubFolder;
        else if (member == QLatin1String("action"))
            actual = QString::number(task.Action.ImplementOption);
        else if (member == QLatin1String("makesub"))
            actual = QString::number(task.Action.MakeSubFolder);
        else if (member == QLatin1String("folders"))
            actual = task.FolderPaths().join(QLatin1Char('|'));
        else if (member == QLatin1String("ids"))
        {
            // Joins the four fields with slashes and the folders with bars. An empty field leaves
            // its slash standing, so a missing id can be told from one that slipped into the next
            // field.
            QStringList folders;
            for (const ST_TASK_FOLDER& folder : task.SelectedFolders)
                folders.append(
                    QStringList{folder.Path, folder.StoreId, folder.EntryId, folder.StoreName}.join(
                        QLatin1Char('/')));
            actual = folders.join(QLatin1Char('|'));
        }
        else
            QFAIL(qPrintable(QStringLiteral("unknown member ") + member));
        QCOMPARE(actual, value);
    }
}

// ReadTaskHeader looks at the first two lines: the first gives the upper-cased name, the second
// the description in its own case. "(unchanged)" in a row means that the caller's description must
// be left as it was.
void TestTaskFile::header_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");

    QTest::newRow("normal") << TaskLines({QStringLiteral("TASK_NAME Weekly clean"),
                                          QStringLiteral("TASK_DISCRIPTION Keep it")})
                            << QStringLiteral("WEEKLY CLEAN") << QStringLiteral("Keep it");
    // The marker is found in any case here, while ReadTaskFile ignores such a key. A file like
    // this is listed as MIXED but loads with an empty name.
    QTest::newRow("mixed-case marker still names the task")
        << TaskLines({QStringLiteral("Task_Name Mixed"), QStringLiteral("TASK_DISCRIPTION d")})
        << QStringLiteral("MIXED") << QStringLiteral("d");
    // The lines end in LF alone on purpose. With CR LF the CR would stay in the name, as
    // listingOrderAndRows in the library test expects.
    QTest::newRow("no marker gives the whole upper-cased line")
        << Utf16Le(QStringLiteral("hello world\nTASK_DISCRIPTION x\n")) << QStringLiteral("HELLO WORLD")
        << QStringLiteral("x");
    // Upper-casing covers a to z and nothing else. A full Unicode conversion would turn ß into SS
    // and ä into Ä, and names compared in upper case would come out differently. The second line
    // lacks its marker, so the description is not touched.
    QTest::newRow("only non-ASCII letters keep their case")
        << TaskLines({QStringLiteral("TASK_NAME straße ä"), QStringLiteral("other")})
        << QStringLiteral("STRAßE ä") << QStringLiteral("(unchanged)");
    QTest::newRow("byte-order mark") << QByteArray("\xFF\xFE", 2) +
                                            TaskLines({QStringLiteral("TASK_NAME b"),
                                                       QStringLiteral("TASK_DISCRIPTION d")})
                                     << QStringLiteral("B") << QStringLiteral("d");
    // An empty name is how the caller learns that a file is no task; the library list leaves such
    // files out.
    QTest::newRow("empty file is no task") << QByteArray() << QString() << QStringLiteral("(unchanged)");
    QTest::newRow("single line without description")
        << Utf16Le(QStringLiteral("TASK_NAME only")) << QStringLiteral("ONLY")
        << QStringLiteral("(unchanged)");
}

// Checks the returned name and the description argument together, then repeats the call with a
// path that does not exist.
void TestTaskFile::header()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(QString, description);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.DTSK"));
    QVERIFY(WriteBytes(path, bytes));
    // A text that occurs in no row's file, so the comparison below can tell "left alone" from "set
    // to empty".
    QString actualDescription = QStringLiteral("(unchanged)");
    QCOMPARE(CTaskFile::ReadTaskHeader(path, actualDescription), name);
    QCOMPARE(actualDescription, description);

    QString untouched = QStringLiteral("(unchanged)");
    // A missing file gives the same answer as an empty one: no name, and the description
    // untouched.
    QCOMPARE(CTaskFile::ReadTaskHeader(dir.filePath(QStringLiteral("missing.DTSK")), untouched), QString());
    QCOMPARE(untouched, QStringLiteral("(unchanged)"));
}

// ToInt gives a value for every text and reports no error: 0 where there is no number, the nearest
// limit where the number does not fit in an int.
void TestTaskFile::toInt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << QStringLiteral("42") << 42;
    // A space and a tab are skipped before the sign, then 17 is read and negated.
    QTest::newRow("leading blanks and sign") << QStringLiteral(" \t-17") << -17;
    QTest::newRow("plus") << QStringLiteral("+5") << 5;
    QTest::newRow("stops at a letter") << QStringLiteral("3x9") << 3;
    QTest::newRow("no digits") << QStringLiteral("abc") << 0;
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("sign alone") << QStringLiteral("-") << 0;
    // 99999999999 needs more than 32 bits. Cut to 32 bits it would be 1215752191, a plausible but
    // wrong number, so the limit is returned instead.
    QTest::newRow("too large clamps") << QStringLiteral("99999999999") << INT_MAX;
    QTest::newRow("too small clamps") << QStringLiteral("-99999999999") << INT_MIN;
    // The character is the Arabic-Indic digit three, which Qt's isDigit accepts. Only 0 to 9 may
    // count, so the text holds no number.
    QTest::newRow("non-ASCII digits are not digits") << QStringLiteral("٣") << 0;
}

void TestTaskFile::toInt()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(CTaskFile::ToInt(text), value);
}

// Writes a task in which most members differ from their defaults, reads it back and compares. A
// member missing on the way falls back to its default and shows up as a difference.
void TestTaskFile::roundTrip()
{
    QTemporaryDir dir;
    CTaskInfo task;
    // Letters outside ASCII, a backslash and quotes must come back as they are. The format has no
    // escapes, so nothing may treat them specially.
    task.SetNameAndDescription(QStringLiteral("Ünïcode ✓ name"),
                               QStringLiteral("with \\ backslash and 'quote'"));
    // Two folders with different ids show that the ids return to their own folder. The entry id "e
    // 2 with blanks" shows that a value runs to the end of its line.
    task.SelectedFolders = {
        {QStringLiteral("A\\Inbox\\"), QStringLiteral("s1"), QStringLiteral("e1"), QStringLiteral("A")},
        {QStringLiteral("B\\Sent\\Old\\"), QStringLiteral("s2"), QStringLiteral("e 2 with blanks"),
         QStringLiteral("B")}};
    task.Period.StartDates = {QStringLiteral("2020-02-29")};
    task.Period.EndDates = {QStringLiteral("2021-03-01")};
    // Moves to a sub folder, names a nested target and sets MakeSubFolder to 0 where a new task
    // has 1. The values go in by position, so a change in the order of the members changes what
    // this line means.
    task.Action = {6, QStringLiteral("Dups\\Old\\"), 0};
    // Seven of the nine flags are 1, while a new task has three, so at least four of them can come
    // from nowhere but the file.
    task.Criteria = {0, 1, 0, 1, 1, 1, 1, 1, 1};

    const QString path = dir.filePath(QStringLiteral("rt.DTSK"));
    QVERIFY(CTaskFile::WriteTaskFile(task, path));
    CTaskInfo back;
    back.Reset();
    QVERIFY(CTaskFile::ReadTaskFile(back, path));
    // Comparing the built texts covers what the file holds in one step. It can't notice a member
    // that the writer leaves out, so some members are also compared directly below.
    QCOMPARE(CTaskFile::BuildFileText(back), CTaskFile::BuildFileText(task));
    QCOMPARE(back.SelectedFolders, task.SelectedFolders);
    QCOMPARE(back.Criteria.CompareText, 0);
    QCOMPARE(back.Criteria.IgnoreBodyFormat, 1);

    // A predefined period loses its ranges on the way through the file.
    task.Period.IfPredefined = 1;
    QVERIFY(CTaskFile::WriteTaskFile(task, path));
    // A new task is needed here: back already holds the date range from the first read and would
    // blur whether the second file contains one.
    CTaskInfo predefined;
    QVERIFY(CTaskFile::ReadTaskFile(predefined, path));
    QVERIFY(predefined.Period.StartDates.isEmpty());
    QCOMPARE(predefined.Period.IfPredefined, 1);
}

// Reset must return a used task to the state of a new one, except for ProgramFolder. That folder
// says where the library is, so clearing it would leave the program unable to find its tasks after
// a reset.
void TestTaskFile::resetKeepsProgramFolder()
{
    CTaskInfo task = WeeklyClean();
    task.ProgramFolder = QStringLiteral("/some/where/");
    task.Criteria.CompareText = 0;
    task.Period.StartDates = {QStringLiteral("x")};
    task.Reset();
    QCOMPARE(task.ProgramFolder, QStringLiteral("/some/where/"));
    // The program folder is not part of the file text, so a task that kept its folder can still
    // equal a newly built one here.
    QCOMPARE(CTaskFile::BuildFileText(task), CTaskFile::BuildFileText(CTaskInfo()));
    QCOMPARE(task.Action.MakeSubFolder, 1);
    QCOMPARE(task.Criteria.CompareText, 1);
}

// WriteTaskFile must report a failure through its result, and a successful write must leave one
// complete file and nothing beside it.
void TestTaskFile::failedWriteLeavesNothing()
{
    QTemporaryDir dir;
    // A folder where the file should be: the write fails and says so.
    const QString path = dir.filePath(QStringLiteral("blocked.DTSK"));
    // The inner folder keeps the blocking folder from being empty, so it can't simply be removed
    // to make room for the file.
    QVERIFY(QDir().mkpath(path + QStringLiteral("/inner")));
    QVERIFY(!CTaskFile::WriteTaskFile(WeeklyClean(), path));
    // Missing parent folders are not created; the write fails.
    QVERIFY(!CTaskFile::WriteTaskFile(WeeklyClean(), dir.filePath(QStringLiteral("no/such/folder/x.DTSK"))));

    // An existing task is replaced whole or not at all.
    const QString good = dir.filePath(QStringLiteral("good.DTSK"));
    QVERIFY(CTaskFile::WriteTaskFile(WeeklyClean(), good));
    const QByteArray before = ReadBytes(good);
    CTaskInfo other;
    other.SetNameAndDescription(QStringLiteral("Other"), QStringLiteral("x"));
    // WriteTaskFile does replace an existing file. Choosing a free name, so that no saved task is
    // lost, is the work of CTaskLibrary::SaveTask.
    QVERIFY(CTaskFile::WriteTaskFile(other, good));
    QVERIFY(ReadBytes(good) != before);
    // QDir::Files leaves out the folder blocked.DTSK, so good.DTSK is the one entry expected.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1); // no temporary left behind
}

// A very long line must neither stop the reader nor be kept whole, and the lines after it must
// still count.
void TestTaskFile::hugeFileLoads()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.DTSK"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(Utf16Le(QStringLiteral("TASK_NAME Huge\r\nTASK_DISCRIPTION ")));
    // 4096 characters are 8192 bytes in UTF-16. Written 2048 times they make 16777216 bytes, or
    // 8388608 characters, without the test holding the whole line in memory.
    const QByteArray block = Utf16Le(QString(4096, QLatin1Char('x')));
    for (int i = 0; i < 2048; ++i) // an 8-million-character line
        file.write(block);
    // The subject flag is 1 by default, so reading 0 below proves that the reader found the line
    // after the long one.
    file.write(Utf16Le(QStringLiteral("\r\nCOMPAIR_SUB NO\r\n")));
    // Closing writes out what QFile still buffers; without it the reader could see a file that
    // lacks its last lines.
    file.close();

    CTaskInfo task;
    QVERIFY(CTaskFile::ReadTaskFile(task, path));
    QCOMPARE(task.TaskName, QStringLiteral("Huge"));
    QCOMPARE(task.Criteria.CompareSubject, 0);
    // Of the 8388608 characters at most 1048576 are kept. Reading succeeds all the same, so an
    // overlong description is cut and not refused.
    QVERIFY(task.TaskDescription.size() <= (1 << 20));
    QString description;
    QCOMPARE(CTaskFile::ReadTaskHeader(path, description), QStringLiteral("HUGE"));
}

// Each row: the action lines of a task file as written by hand, and the refusal that must result.
void TestTaskFile::runRefusalOfActionCode_data()
{
    // The refusal column is the full message, and an empty text means that the task may run.
    QTest::addColumn<QStringList>("actionLines");
    QTest::addColumn<QString>("refusal");

    const QString unknown =
        QStringLiteral("The action of task \"Odd\" is unknown (code %1); the task was not run.");
    // Codes 1 to 6 are the known actions. The valid target is there for 5 and 6, which would be
    // refused without one; the others ignore it.
    for (int code = 1; code <= 6; ++code)
        QTest::addRow("code %d runs", code) << QStringList{QStringLiteral("TO_IMPLIMENT_OPTION %1").arg(code),
                                                           QStringLiteral("TO_IMPLIMENT_SUB_FOLDER Dups\\")}
                                            << QString();
    QTest::newRow("no action chosen")
        << QStringList{QStringLiteral("TO_IMPLIMENT_OPTION 0")} << unknown.arg(0);
    QTest::newRow("one past the last")
        << QStringList{QStringLiteral("TO_IMPLIMENT_OPTION 7")} << unknown.arg(7);
    QTest::newRow("negative") << QStringList{QStringLiteral("TO_IMPLIMENT_OPTION -1")} << unknown.arg(-1);
    // The number is limited to INT_MAX on reading, so the message shows 2147483647 and not the
    // digits of the file. The limit lies outside 1 to 6, so a huge number can't turn into a valid
    // action.
    QTest::newRow("huge number") << QStringList{QStringLiteral("TO_IMPLIMENT_OPTION 99999999999")}
                                 << unknown.arg(INT_MAX);
    // A word reads as 0, which is no action. This is why 0 must be refused and not treated as a
    // default action.
    QTest::newRow("not a number") << QStringList{QStringLiteral("TO_IMPLIMENT_OPTION delete")}
                                  << unknown.arg(0);
    QTest::newRow("file cut short before the action") << QStringList() << unknown.arg(0);
    QTest::newRow("a bad target does not matter to other actions")
        << QStringList{QStringLiteral("TO_IMPLIMENT_OPTION 1"),
                       QStringLiteral("TO_IMPLIMENT_SUB_FOLDER ..\\")}
        << QString();
    QTest::newRow("copy with a target outside the store")
        << QStringList{QStringLiteral("TO_IMPLIMENT_OPTION 5"),
                       QStringLiteral("TO_IMPLIMENT_SUB_FOLDER ..\\")}
        << QStringLiteral(
               "The target folder \"..\\\" of task \"Odd\" is not a folder below the store; the task "
               "was not run.");
    // An empty target has its own message, because there is no folder name to quote.
    QTest::newRow("move without a target")
        << QStringList{QStringLiteral("TO_IMPLIMENT_OPTION 6"), QStringLiteral("TO_IMPLIMENT_SUB_FOLDER ")}
        << QStringLiteral("Task \"Odd\" names no target folder; the task was not run.");
}

// Goes through a real file, so the conversion of the number and the defaults for missing lines are
// tested together with RunRefusal.
void TestTaskFile::runRefusalOfActionCode()
{
    QFETCH(QStringList, actionLines);
    QFETCH(QString, refusal);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.DTSK"));
    QVERIFY(WriteBytes(
        path, TaskLines(QStringList{QStringLiteral("TASK_NAME Odd"), QStringLiteral("TASK_DISCRIPTION d")} +
                        actionLines)));
    CTaskInfo task;
    task.Reset();
    QVERIFY(CTaskFile::ReadTaskFile(task, path));
    QCOMPARE(task.RunRefusal(), refusal);
    // The summary still shows the task as it is.
    QVERIFY(CTaskFile::BuildSummaryText(task).startsWith(QStringLiteral("Task Name : Odd")));
}

// The target is a path below the store, split at backslashes. A row passes when every part is a
// real name; one backslash at the end is allowed.
void TestTaskFile::runRefusalOfTarget_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("runs");

    QTest::newRow("one folder") << QStringLiteral("Dups\\") << true;
    QTest::newRow("nested folders") << QStringLiteral("Personal\\Old\\Dups\\") << true;
    QTest::newRow("no final backslash") << QStringLiteral("Dups") << true;
    // Dots count only when they are the whole part. "My dups..." and ".hidden" are ordinary names,
    // while "." and ".." are refused in the rows below.
    QTest::newRow("blanks and dots inside names") << QStringLiteral("My dups...\\.hidden\\") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("parent") << QStringLiteral("..\\") << false;
    QTest::newRow("parent without backslash") << QStringLiteral("..") << false;
    QTest::newRow("parent in the middle") << QStringLiteral("A\\B\\..\\C\\") << false;
    QTest::newRow("current folder") << QStringLiteral(".\\") << false;
    // The leading backslash leaves an empty first part, which is refused like the empty part in
    // the middle of A\\B\.
    QTest::newRow("absolute") << QStringLiteral("\\Dups\\") << false;
    QTest::newRow("backslash alone") << QStringLiteral("\\") << false;
    QTest::newRow("empty component") << QStringLiteral("A\\\\B\\") << false;
    // One final backslash just ends the last name. The second one adds an empty part.
    QTest::newRow("two final backslashes") << QStringLiteral("A\\\\") << false;
    // Split at backslashes alone, "A/../../B" would look like one harmless name, so a slash is
    // refused wherever it stands.
    QTest::newRow("slash") << QStringLiteral("A/../../B\\") << false;
    // The NUL is added as a QChar so that it becomes a real character of the string and not its
    // end.
    QTest::newRow("NUL") << (QStringLiteral("A") + QChar(0) + QStringLiteral("B\\")) << false;
    QTest::newRow("CR") << QStringLiteral("A\rB\\") << false;
    QTest::newRow("LF") << QStringLiteral("A\\\nB\\") << false;
}

void TestTaskFile::runRefusalOfTarget()
{
    QFETCH(QString, target);
    QFETCH(bool, runs);

    // Copy (5) and move (6) both use the target and must judge it alike.
    for (int action : {5, 6})
    {
        CTaskInfo task;
        task.SetNameAndDescription(QStringLiteral("T"), QStringLiteral("d"));
        task.Action.ImplementOption = action;
        // Set directly and not through a file: the reader drops a CR and ends the line at an LF,
        // so those two rows would never reach RunRefusal as written.
        task.Action.ImplementSubFolder = target;
        const QString refusal = task.RunRefusal();
        QCOMPARE(refusal.isEmpty(), runs);
        // The empty target is left out because its message is a different one, which
        // runRefusalOfActionCode checks.
        if (!runs && !target.isEmpty())
            QCOMPARE(refusal,
                     QStringLiteral("The target folder \"%1\" of task \"T\" is not a folder below the "
                                    "store; the task was not run.")
                         .arg(target));
    }
}

// Supplies main with a core application and no GUI, so the test needs no display. The moc include
// below is required because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestTaskFile)
#include "tst_taskfile.moc"
