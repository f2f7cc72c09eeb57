// The grid models of a run: columns, displayed texts and values, colours, batch insertion, group
// captions, and the report a view of them saves.

#include "ReportBytes.h"
#include "run/CProgressGridModel.h"
#include "run/CResultGridModel.h"

#include <QAbstractItemModelTester>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
// Sender and recipients are fixed, so a test passes the values it is about. Dates go through
// COleDateTime::Parse, and a text such as "not a date" is how the tests get a row with an invalid
// time. The kept copy is not touched here; tests that need one set it afterwards.
ST_RESULT_ROW MakeRow(const QString& location, const QString& subject, const QString& created,
                      const QString& received, int size = 1234, bool hasAttachments = false, int icon = 0)
{
    ST_RESULT_ROW row;
    row.Location = location;
    row.IconIndex = icon;
    row.Sender = QStringLiteral("ann@example.org");
    row.Recipients = QStringLiteral("Bob; carl@example.org");
    row.Subject = subject;
    row.Created = COleDateTime::Parse(created);
    row.Received = COleDateTime::Parse(received);
    row.Size = size;
    row.HasAttachments = hasAttachments;
    return row;
}

// Reads a row through index and data, as a view does, in model column order. A cell without a
// display value gives an empty string, so the result cannot tell it from a cell with an empty
// text.
QStringList DisplayTexts(const QAbstractItemModel& model, int row)
{
    QStringList texts;
    for (int column = 0; column < model.columnCount(); ++column)
        texts.append(model.index(row, column).data(Qt::DisplayRole).toString());
    return texts;
}

// Without a role headerData answers for the display role, so these are the visible captions.
QStringList Captions(const QAbstractItemModel& model)
{
    QStringList captions;
    for (int column = 0; column < model.columnCount(); ++column)
        captions.append(model.headerData(column, Qt::Horizontal).toString());
    return captions;
}

// A missing value turns into 0 through toInt, so a 0 in the result may stand for either.
QList<int> HeaderInts(const QAbstractItemModel& model, int role)
{
    QList<int> values;
    for (int column = 0; column < model.columnCount(); ++column)
        values.append(model.headerData(column, Qt::Horizontal, role).toInt());
    return values;
}

// A cell's text colour as 0xRRGGBB, -1 when the cell keeps the view's own colour.
qint64 TextColour(const QModelIndex& index)
{
    // The unsigned value is widened to 64 bits, so no colour can turn into the -1 that stands for
    // none.
    const QVariant value = index.data(CRunGridModel::TextColourRole);
    return value.isValid() ? qint64(value.toUInt()) : -1;
}
} // namespace

// Fills CProgressGridModel and CResultGridModel with rows and reads them back through the ordinary
// model interface, where separate roles give text, sort value, group key, colour and image index.
// The report tests go on to ReportTable, and headlessReportBytes follows its result through
// CReportWriter down to the bytes on disk. The tests build their own models; what they share is
// the default locale, which must be set before any group caption with a date is made.
class TestRunGridModels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void progressRows();
    void resultColumns();
    void resultCells();
    void dateTexts_data();
    void dateTexts();
    void batchInsertion();
    void reportOfView();
    void headlessReportBytes();
    void groupCaptions_data();
    void groupCaptions();
    void dateGroupsAreCalendarDays();
};

// Qt Test recognizes this slot by its name and calls it once before the first test. The default
// holds for the whole process, whatever locale the machine has.
void TestRunGridModels::initTestCase()
{
    // Group captions show dates in the user's locale; fix it so that the texts are known.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// Follows two progress rows from insertion through changes of status and count to the report
// table.
void TestRunGridModels::progressRows()
{
    CProgressGridModel model;
    // The tester listens to the model's signals, checks its consistency on changes and reports
    // violations as failures of this test. It is attached while the model is still empty, so that
    // it sees the insertions as well.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

    // The parentheses around the braced list are needed: the preprocessor does not treat braces as
    // grouping and would split the macro's arguments at the commas inside.
    QCOMPARE(Captions(model),
             (QStringList{QStringLiteral("Folder Name"), QStringLiteral("Task Progress Status"),
                          QStringLiteral("Duplicate Item(s) Found")}));
    QCOMPARE(HeaderInts(model, CRunGridModel::ColumnWidthRole), (QList<int>{500, 500, 500}));

    // The returned number is the index of the new row, which the status and count setters take to
    // address it.
    QCOMPARE(model.AddProgressRow(QStringLiteral("Personal\\Inbox\\")), 0);
    QCOMPARE(model.AddProgressRow(QStringLiteral("Comparing two folders")), 1);
    // Until the run sets them, status and count are empty.
    QCOMPARE(DisplayTexts(model, 1),
             (QStringList{QStringLiteral("Comparing two folders"), QString(), QString()}));

    // Made after the rows are in, so that it records the cell changes alone.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.SetProgressStatus(0, QStringLiteral("Processing..."), RUN_COLOUR_BLUE);
    model.SetProgressCount(0, 0, RUN_COLOUR_RED);
    model.SetProgressCount(0, 7, RUN_COLOUR_RED);
    model.SetProgressStatus(0, QStringLiteral("Done"), RUN_COLOUR_GREEN);
    model.SetProgressStatus(1, QStringLiteral("Error"), RUN_COLOUR_RED);
    // There is no row 5. The call must be ignored without a signal, which is why six calls give
    // five signals.
    model.SetProgressStatus(5, QStringLiteral("no such row"), RUN_COLOUR_RED);
    QCOMPARE(changed.count(), 5);
    // The fourth signal, at position 3, comes from the change to "Done". Its first argument is the
    // top left changed cell, which must be the status cell of row 0.
    QCOMPARE(changed.at(3).at(0).toModelIndex(), model.index(0, CProgressGridModel::COL_STATUS));

    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(DisplayTexts(model, 0),
             (QStringList{QStringLiteral("Personal\\Inbox\\"), QStringLiteral("Done"), QStringLiteral("7")}));
    // The sort value is the number itself and not its text; as texts, "10" would come before "7".
    QCOMPARE(model.index(0, CProgressGridModel::COL_DUPLICATES).data(CRunGridModel::SortRole), QVariant(7));
    // The name cell has no colour of its own, so the helper gives -1. The status shows the colour
    // set last, green after blue.
    QCOMPARE(TextColour(model.index(0, CProgressGridModel::COL_FOLDER_NAME)), qint64(-1));
    QCOMPARE(TextColour(model.index(0, CProgressGridModel::COL_STATUS)), qint64(0x008000));
    QCOMPARE(TextColour(model.index(0, CProgressGridModel::COL_DUPLICATES)), qint64(0xFF0000));
    QCOMPARE(TextColour(model.index(1, CProgressGridModel::COL_STATUS)), qint64(0xFF0000));

    // Without arguments the progress report holds the same captions and texts as the grid, row by
    // row.
    const ST_REPORT_TABLE table = model.ReportTable();
    QCOMPARE(table.Captions, Captions(model));
    QCOMPARE(table.Rows, (QList<QStringList>{DisplayTexts(model, 0), DisplayTexts(model, 1)}));
}

// Pins captions, widths and header images by position, one entry per column, so adding or moving a
// column means changing all three lists.
void TestRunGridModels::resultColumns()
{
    CResultGridModel model;
    QCOMPARE(Captions(model),
             (QStringList{QStringLiteral("Store Name"), QStringLiteral("Icon"), QStringLiteral("Attachment"),
                          QStringLiteral("From"), QStringLiteral("Subject"), QStringLiteral("To"),
                          QStringLiteral("Created"), QStringLiteral("Received"), QStringLiteral("Size"),
                          QStringLiteral("Duplicate of")}));
    QCOMPARE(HeaderInts(model, CRunGridModel::ColumnWidthRole),
             (QList<int>{0, 20, 20, 150, 150, 140, 130, 130, 80, 220}));
    // HeaderInts reads a missing value as 0, so the -1 entries show that these columns do answer
    // the role.
    QCOMPARE(HeaderInts(model, CRunGridModel::HeaderImageRole),
             (QList<int>{0, 0, 2, -1, -1, -1, -1, -1, -1, -1}));
    // Only the kept copy's column waits until the user shows it.
    for (int column = 0; column < CResultGridModel::COLUMN_COUNT; ++column)
        QCOMPARE(model.IsShownByDefault(column), column != CResultGridModel::COL_DUPLICATE_OF);
}

// Two rows cover the kinds of cell. The first has valid times, attachments and a kept copy; the
// second has an empty subject, an unreadable creation time, a size of -1 and no attachments.
void TestRunGridModels::resultCells()
{
    CResultGridModel model;
    // The creation time carries seconds. The text drops them, 10:20:30 showing as 10:20, while the
    // sort value keeps them.
    ST_RESULT_ROW first =
        MakeRow(QStringLiteral("Personal\\Inbox\\"), QStringLiteral("Hello"),
                QStringLiteral("2024-03-01 10:20:30"), QStringLiteral("2024-02-29 23:59"), 70000, true, 1);
    first.KeptCopy.Folder = QStringLiteral("Personal\\Archive\\");
    first.KeptCopy.Received = COleDateTime::Parse(QStringLiteral("2024-02-28 08:00"));
    model.AppendRows({first, MakeRow(QStringLiteral("Work\\Sent\\"), QString(), QStringLiteral("not a date"),
                                     QStringLiteral("2024-03-02 00:00"), -1)});

    // Texts in column order; the recipients arrive before the subject but show after it; the kept
    // copy is told by its folder and received time.
    QCOMPARE(DisplayTexts(model, 0),
             (QStringList{QStringLiteral("Personal\\Inbox\\"), QString(), QString(),
                          QStringLiteral("ann@example.org"), QStringLiteral("Hello"),
                          QStringLiteral("Bob; carl@example.org"), QStringLiteral("2024-03-01 10:20"),
                          QStringLiteral("2024-02-29 23:59"), QStringLiteral("70000"),
                          QStringLiteral("Personal\\Archive\\ 2024-02-28 08:00")}));
    // An invalid time shows as an empty text, whereas a negative size is shown as it stands.
    QCOMPARE(model.index(1, CResultGridModel::COL_CREATED).data().toString(), QString());
    QCOMPARE(model.index(1, CResultGridModel::COL_SIZE).data().toString(), QStringLiteral("-1"));

    // Image-only cells carry their image index.
    QCOMPARE(model.index(0, CResultGridModel::COL_ICON).data(CRunGridModel::ImageIndexRole), QVariant(1));
    QCOMPARE(model.index(1, CResultGridModel::COL_ICON).data(CRunGridModel::ImageIndexRole), QVariant(0));
    // The attachment cell answers in both cases, with 5 for attachments and -1 for none. A text
    // cell such as the subject gives no image index at all, which is an invalid variant and not
    // -1.
    QCOMPARE(model.index(0, CResultGridModel::COL_ATTACHMENT).data(CRunGridModel::ImageIndexRole),
             QVariant(5));
    QCOMPARE(model.index(1, CResultGridModel::COL_ATTACHMENT).data(CRunGridModel::ImageIndexRole),
             QVariant(-1));
    QVERIFY(!model.index(0, CResultGridModel::COL_SUBJECT).data(CRunGridModel::ImageIndexRole).isValid());

    // Values sort as numbers and dates, not as their texts.
    QCOMPARE(model.index(0, CResultGridModel::COL_SIZE).data(CRunGridModel::SortRole), QVariant(70000));
    // GetDate gives days since 1899-12-30 with the time of day as the fraction, so times compare
    // as plain doubles.
    QCOMPARE(model.index(0, CResultGridModel::COL_CREATED).data(CRunGridModel::SortRole),
             QVariant(COleDateTime::Parse(QStringLiteral("2024-03-01 10:20:30")).GetDate()));
    QVERIFY(model.index(1, CResultGridModel::COL_RECEIVED).data(CRunGridModel::SortRole).toDouble() >
            model.index(0, CResultGridModel::COL_RECEIVED).data(CRunGridModel::SortRole).toDouble());
    // No value at all rather than 0, since 0 is a real date on this scale, the origin.
    QVERIFY(!model.index(1, CResultGridModel::COL_CREATED).data(CRunGridModel::SortRole).isValid());

    // All cells of a result row are red, whatever their column.
    for (int column = 0; column < CResultGridModel::COLUMN_COUNT; ++column)
        QCOMPARE(TextColour(model.index(1, column)), qint64(0xFF0000));
}

// The values count days from 1899-12-30, with the time of day in the fraction. In the row before
// the origin, -1.25 means day -1 and a quarter of a day forward, 1899-12-29 06:00; plain
// subtraction would give 18:00 on the 28th. In the rounding row, 45352 is 2024-03-01 and the value
// lies about a microsecond before it, so rounding has to carry into the date as well as the time.
void TestRunGridModels::dateTexts_data()
{
    QTest::addColumn<COleDateTime>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDate>("day");

    // Seconds are cut off and not rounded to the minute: 15:04:59 shows as 15:04.
    QTest::newRow("afternoon") << COleDateTime::Parse(QStringLiteral("2024-03-01 15:04:59"))
                               << QStringLiteral("2024-03-01 15:04") << QDate(2024, 3, 1);
    // Zero is a valid date and must not be taken for a missing one.
    QTest::newRow("origin") << COleDateTime(0.0) << QStringLiteral("1899-12-30 00:00") << QDate(1899, 12, 30);
    // Before the origin the day counts back and the fraction still forward from midnight.
    QTest::newRow("before the origin")
        << COleDateTime(-1.25) << QStringLiteral("1899-12-29 06:00") << QDate(1899, 12, 29);
    // A hair before midnight rounds to the next day, not to "24:00".
    QTest::newRow("rounds into the next day")
        << COleDateTime(45351.99999999999) << QStringLiteral("2024-03-01 00:00") << QDate(2024, 3, 1);
    QTest::newRow("invalid") << COleDateTime::Invalid() << QString() << QDate();
    // A finite number can still be no date: 1e300 days fits no integer day count. It is expected
    // to give the same empty text and null day as an invalid value.
    QTest::newRow("beyond any calendar") << COleDateTime(1e300) << QString() << QDate();
}

// Checks one value in three ways: the text of the cell, the static formatter and the group key
// must agree on it.
void TestRunGridModels::dateTexts()
{
    QFETCH(COleDateTime, value);
    QFETCH(QString, text);
    QFETCH(QDate, day);

    ST_RESULT_ROW row;
    row.Created = value;
    CResultGridModel model;
    model.AddResultRow(row);
    QCOMPARE(model.index(0, CResultGridModel::COL_CREATED).data().toString(), text);
    QCOMPARE(CResultGridModel::FormatDateTime(value), text);
    // For a value without a date toDate gives a null QDate, which equals the QDate() in the data
    // row.
    QCOMPARE(model.index(0, CResultGridModel::COL_CREATED).data(CRunGridModel::GroupKeyRole).toDate(), day);
}

// A batch must arrive as a single insertion. With a signal per row, an attached view or proxy
// would have to react 5000 times.
void TestRunGridModels::batchInsertion()
{
    CResultGridModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    const ST_RESULT_ROW pattern =
        MakeRow(QStringLiteral("F\\"), QString(), QStringLiteral("2024-03-01"), QStringLiteral("2024-03-01"));
    // All rows start as copies of one pattern; the subject then holds the row's own number, so a
    // row in the wrong place would be noticed.
    QList<ST_RESULT_ROW> batch(5000, pattern);
    for (int i = 0; i < batch.size(); ++i)
        batch[i].Subject = QString::number(i);
    model.AppendRows(batch);
    // An empty batch must stay silent, because there is no valid row range to announce for it.
    model.AppendRows({});
    model.AddResultRow(MakeRow(QStringLiteral("G\\"), QStringLiteral("last"), QStringLiteral("2024-03-01"),
                               QStringLiteral("2024-03-01")));

    // One signal for the batch, none for the empty list and one for the single row. Arguments 1
    // and 2 are the first and last new row, both inclusive: 0 to 4999, then 5000 to 5000.
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(inserted.at(0).at(1).toInt(), 0);
    QCOMPARE(inserted.at(0).at(2).toInt(), 4999);
    QCOMPARE(inserted.at(1).at(1).toInt(), 5000);
    QCOMPARE(inserted.at(1).at(2).toInt(), 5000);
    // A layout change or a reset would make views work out all their rows again instead of adding
    // the new ones.
    QCOMPARE(layout.count(), 0);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(model.rowCount(), 5001);
    QCOMPARE(model.index(4321, CResultGridModel::COL_SUBJECT).data().toString(), QStringLiteral("4321"));
    QCOMPARE(model.index(5000, CResultGridModel::COL_STORE_NAME).data().toString(), QStringLiteral("G\\"));
}

// Covers both forms of ReportTable: without arguments it takes the default columns and the model's
// own order, with arguments it follows the columns, grouping and rows of a view.
void TestRunGridModels::reportOfView()
{
    CResultGridModel model;
    model.AppendRows({MakeRow(QStringLiteral("A\\"), QStringLiteral("one"),
                              QStringLiteral("2024-03-01 09:00"), QStringLiteral("2024-03-01 09:05"), 10),
                      MakeRow(QStringLiteral("B\\"), QStringLiteral("two"),
                              QStringLiteral("2024-03-02 09:00"), QStringLiteral("2024-03-02 09:05"), 20)});

    // Headless: every column shown by default (all but the kept copy's, the last), every row, in model
    // order.
    const ST_REPORT_TABLE all = model.ReportTable();
    // Taking the first COL_DUPLICATE_OF entries drops exactly that column as long as it stays the
    // last one.
    QCOMPARE(all.Captions, Captions(model).mid(0, CResultGridModel::COL_DUPLICATE_OF));
    QCOMPARE(all.Rows,
             (QList<QStringList>{DisplayTexts(model, 0).mid(0, CResultGridModel::COL_DUPLICATE_OF),
                                 DisplayTexts(model, 1).mid(0, CResultGridModel::COL_DUPLICATE_OF)}));

    // A view grouped by location and by subject hides both columns; the location stays in the report.
    // Its columns and rows are in display order.
    const QList<int> order{
        CResultGridModel::COL_SIZE, CResultGridModel::COL_STORE_NAME, CResultGridModel::COL_SUBJECT,
        CResultGridModel::COL_FROM, CResultGridModel::COL_ICON,       CResultGridModel::COL_ATTACHMENT,
        CResultGridModel::COL_TO,   CResultGridModel::COL_CREATED,    CResultGridModel::COL_RECEIVED};
    // The arguments are the columns in display order, the grouped columns, and the model rows in
    // display order. Store Name and Subject are both grouped, but only Subject is dropped, so nine
    // columns in the order give eight captions, with Store Name at its place after Size.
    const ST_REPORT_TABLE view =
        model.ReportTable(order, {CResultGridModel::COL_STORE_NAME, CResultGridModel::COL_SUBJECT}, {1, 0});
    QCOMPARE(view.Captions,
             (QStringList{QStringLiteral("Size"), QStringLiteral("Store Name"), QStringLiteral("From"),
                          QStringLiteral("Icon"), QStringLiteral("Attachment"), QStringLiteral("To"),
                          QStringLiteral("Created"), QStringLiteral("Received")}));
    QCOMPARE(view.Rows.size(), 2);
    // The first report row is model row 1, as the row list {1, 0} asks: size 20 and location B.
    // Icon and Attachment are empty because their cells carry an image index and no text.
    QCOMPARE(view.Rows.at(0),
             (QStringList{QStringLiteral("20"), QStringLiteral("B\\"), QStringLiteral("ann@example.org"),
                          QString(), QString(), QStringLiteral("Bob; carl@example.org"),
                          QStringLiteral("2024-03-02 09:00"), QStringLiteral("2024-03-02 09:05")}));
    QCOMPARE(view.Rows.at(1).at(1), QStringLiteral("A\\"));

    // A filter that leaves no row gives the header alone.
    QCOMPARE(model.ReportTable(order, {}, {}).Rows.size(), 0);
}

// Goes the whole way from a model row to the file, so the choice of columns, the cell texts, the
// escaping and the encoding are checked together.
void TestRunGridModels::headlessReportBytes()
{
    CResultGridModel model;
    // The kept copy's column is not shown by default, so the report is the nine columns it always was.
    ST_RESULT_ROW row = MakeRow(QStringLiteral("Personal\\Inbox\\"), QStringLiteral("<Offer> & more"),
                                QStringLiteral("2024-03-01 10:20:30"), QStringLiteral("not a date"), 512);
    // With a folder set, the kept copy has something to show. Its absence from the bytes is then
    // due to the column being left out and not to an empty row.
    row.KeptCopy.Folder = QStringLiteral("Personal\\Archive\\");
    model.AddResultRow(row);

    QTemporaryDir dir;
    const ST_REPORT_SAVE saved = CReportWriter::SaveReport(dir.path(), model.ReportTable());
    QVERIFY2(saved.Ok(), qPrintable(saved.Error));
    // Three cells come out as &nbsp;: Icon and Attachment have no text, and Received was given an
    // unreadable date. The subject is escaped by the writer, not by the model, whose own text
    // stays plain.
    QCOMPARE(ReadBytes(saved.Path), ReportBytes({QStringLiteral("<TABLE BORDER=1>"),
                                                 QStringLiteral(" <TR>"),
                                                 QStringLiteral("  <TH>Store Name</TH>"),
                                                 QStringLiteral("  <TH>Icon</TH>"),
                                                 QStringLiteral("  <TH>Attachment</TH>"),
                                                 QStringLiteral("  <TH>From</TH>"),
                                                 QStringLiteral("  <TH>Subject</TH>"),
                                                 QStringLiteral("  <TH>To</TH>"),
                                                 QStringLiteral("  <TH>Created</TH>"),
                                                 QStringLiteral("  <TH>Received</TH>"),
                                                 QStringLiteral("  <TH>Size</TH>"),
                                                 QStringLiteral("</TR>"),
                                                 QStringLiteral(" <TR>"),
                                                 QStringLiteral("  <TD>Personal\\Inbox\\</TD>"),
                                                 QStringLiteral("  <TD>&nbsp;</TD>"),
                                                 QStringLiteral("  <TD>&nbsp;</TD>"),
                                                 QStringLiteral("  <TD>ann@example.org</TD>"),
                                                 QStringLiteral("  <TD>&lt;Offer&gt; &amp; more</TD>"),
                                                 QStringLiteral("  <TD>Bob; carl@example.org</TD>"),
                                                 QStringLiteral("  <TD>2024-03-01 10:20</TD>"),
                                                 QStringLiteral("  <TD>&nbsp;</TD>"),
                                                 QStringLiteral("  <TD>512</TD>"),
                                                 QStringLiteral(" </TR>"),
                                                 QStringLiteral("</TABLE>")}));
}

// Each row asks for the caption of a group by one column; hasAttachments matters to the attachment
// rows alone.
void TestRunGridModels::groupCaptions_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("hasAttachments");
    QTest::addColumn<QString>("caption");

    // The location stands alone, without the column name that the other captions begin with. The
    // conversion to int gives the value the type declared for the column, which Qt Test checks.
    QTest::newRow("location") << int(CResultGridModel::COL_STORE_NAME) << false
                              << QStringLiteral("Personal\\Inbox\\ <-> Work\\Inbox\\");
    // An image index would tell the reader nothing, so attachment and icon groups are named in
    // words.
    QTest::newRow("no attachment") << int(CResultGridModel::COL_ATTACHMENT) << false
                                   << QStringLiteral("Attachment: No attachment");
    QTest::newRow("attachment") << int(CResultGridModel::COL_ATTACHMENT) << true
                                << QStringLiteral("Attachment: Has attached files");
    // The date is in the short format of the locale set by initTestCase and has no time, unlike
    // the cell text.
    QTest::newRow("created") << int(CResultGridModel::COL_CREATED) << false
                             << QStringLiteral("Created: 3/1/24");
    QTest::newRow("received") << int(CResultGridModel::COL_RECEIVED) << false
                              << QStringLiteral("Received: 2/29/24");
    QTest::newRow("other column") << int(CResultGridModel::COL_SUBJECT) << false
                                  << QStringLiteral("Subject: Hello");
    // Icon index 0, the default of MakeRow, is the one captioned "Unread".
    QTest::newRow("icon") << int(CResultGridModel::COL_ICON) << false << QStringLiteral("Icon: Unread");
}

void TestRunGridModels::groupCaptions()
{
    QFETCH(int, column);
    QFETCH(bool, hasAttachments);
    QFETCH(QString, caption);

    CResultGridModel model;
    // The location names two folders joined by <->, and the caption must repeat it unchanged. The
    // times 23:59:59 and 00:00 lie at the two ends of a day, and neither may shift the date shown.
    model.AddResultRow(MakeRow(QStringLiteral("Personal\\Inbox\\ <-> Work\\Inbox\\"), QStringLiteral("Hello"),
                               QStringLiteral("2024-03-01 23:59:59"), QStringLiteral("2024-02-29 00:00"), 1,
                               hasAttachments));
    QCOMPARE(model.GetGroupCaption(column, 0), caption);
}

// The creation times are the first and last second of one day, and the same day a year earlier.
// The received times are a midnight, the next midnight, and noon of the first day.
void TestRunGridModels::dateGroupsAreCalendarDays()
{
    CResultGridModel model;
    model.AppendRows({MakeRow(QStringLiteral("A\\"), QStringLiteral("a"), QStringLiteral("2024-03-01 00:00"),
                              QStringLiteral("2024-03-01 00:00")),
                      MakeRow(QStringLiteral("A\\"), QStringLiteral("b"),
                              QStringLiteral("2024-03-01 23:59:59"), QStringLiteral("2024-03-02 00:00")),
                      MakeRow(QStringLiteral("A\\"), QStringLiteral("c"), QStringLiteral("2023-03-01 12:00"),
                              QStringLiteral("2024-03-01 12:00"))});
    // Rows belong to one group when their keys are equal, so the checks below compare keys
    // directly and need no view.
    const auto key = [&model](int row, int column)
    { return model.index(row, column).data(CRunGridModel::GroupKeyRole); };

    // One day, one group, one caption; the same day of another year or the next day is another group.
    QCOMPARE(key(0, CResultGridModel::COL_CREATED), key(1, CResultGridModel::COL_CREATED));
    // Caption and key must agree: rows with one key but two captions would leave the group's
    // heading to chance.
    QCOMPARE(model.GetGroupCaption(CResultGridModel::COL_CREATED, 0),
             model.GetGroupCaption(CResultGridModel::COL_CREATED, 1));
    QVERIFY(key(0, CResultGridModel::COL_CREATED) != key(2, CResultGridModel::COL_CREATED));
    // Midnight belongs to the day it begins, so 2024-03-02 00:00 is not in the group of
    // 2024-03-01.
    QVERIFY(key(0, CResultGridModel::COL_RECEIVED) != key(1, CResultGridModel::COL_RECEIVED));
    // Twelve hours apart and not adjacent in the model, yet on the same day and so under the same
    // key.
    QCOMPARE(key(0, CResultGridModel::COL_RECEIVED), key(2, CResultGridModel::COL_RECEIVED));

    // Every row of a run has no attachment image: one group.
    QCOMPARE(key(0, CResultGridModel::COL_ATTACHMENT), key(2, CResultGridModel::COL_ATTACHMENT));
}

// The models are tested without widgets, so an application object without a GUI is enough and the
// tests run without a display.
QTEST_GUILESS_MAIN(TestRunGridModels)
#include "tst_rungridmodels.moc"
