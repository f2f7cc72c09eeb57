// The grouped view of the results and the run reporter of the window: rows arriving in batches into
// groups, sorted and filtered, checked with QAbstractItemModelTester; reports folded into batches.

#include "run/CResultGridModel.h"
#include "ui/run/CReportGroupModel.h"
#include "ui/run/CRunReporter.h"

#include <QAbstractItemModelTester>
#include <QLocale>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

namespace
{
// Drives the grouped model and the run reporter without a window. The model tests put hand-made
// rows into a CResultGridModel, call Sync() so that the group model takes them over, and compare
// the resulting tree, mostly through Shape(), which reduces it to one string per group. Grouping,
// sorting and filtering are changed between batches to see that earlier and later rows end up in
// the same order. The last test lets a worker thread report to a CRunReporter and then checks what
// TakeBatch() hands over.
ST_RESULT_ROW Row(const QString& location, const QString& subject, int size,
                  const QDateTime& received = QDateTime(QDate(2024, 3, 4), QTime(10, 0)))
{
    ST_RESULT_ROW row;
    row.Location = location;
    row.Subject = subject;
    row.Sender = QStringLiteral("Ann");
    row.Recipients = QStringLiteral("Bob");
    row.Size = size;
    row.Received = COleDateTime::FromDateTime(received);
    row.Created = row.Received;
    return row;
}

// Per group (outermost level): its caption and the sizes of its rows in display order.
QStringList Shape(const CReportGroupModel& model)
{
    // Works for a single level of groups only: the children of a top-level item are taken as
    // result rows and mapped back with SourceRow(). A group of three rows sized 30, 20 and 25
    // reads "caption=30,20,25".
    QStringList shape;
    for (int g = 0; g < model.rowCount(); ++g)
    {
        const QModelIndex group = model.index(g, 0);
        QStringList sizes;
        for (int r = 0; r < model.rowCount(group); ++r)
            sizes.append(
                QString::number(model.SourceModel()->Row(model.SourceRow(model.index(r, 0, group))).Size));
        shape.append(model.GroupCaption(group) + QLatin1Char('=') + sizes.join(QLatin1Char(',')));
    }
    return shape;
}
} // namespace

// The tests share no members. Each builds its own models or reporter, so none depends on what
// another left behind.
class TestReportGroupModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void batchesIntoSortedGroups();
    void manyNewGroupsAtOnce();
    void datesGroupByCalendarDay();
    void filterKeepsMatchingRows();
    void reporterFoldsReportsIntoBatches();
};

void TestReportGroupModel::batchesIntoSortedGroups()
{
    CResultGridModel results;
    CReportGroupModel groups;
    // Attached before the source model is set, so the tester follows the later inserts, sorts and
    // regroupings too; in QtTest mode an inconsistent signal or index fails the running test.
    // Being declared after the models, it is destroyed before them.
    QAbstractItemModelTester tester(&groups, QAbstractItemModelTester::FailureReportingMode::QtTest);
    groups.SetSourceModel(&results);
    groups.SetGroupColumns({CResultGridModel::COL_STORE_NAME});
    // Created after the grouping is set, so signals from the setup are not counted.
    QSignalSpy inserted(&groups, &QAbstractItemModel::rowsInserted);

    results.AppendRows({Row(QStringLiteral("Mailbox\\Work"), QStringLiteral("a"), 30),
                        Row(QStringLiteral("Mailbox\\Inbox"), QStringLiteral("b"), 10),
                        Row(QStringLiteral("Mailbox\\Work"), QStringLiteral("c"), 20)});
    groups.Sync();
    // Groups ordered by their value, rows in the order they came.
    QCOMPARE(Shape(groups),
             (QStringList{QStringLiteral("Mailbox\\Inbox=10"), QStringLiteral("Mailbox\\Work=30,20")}));
    // Two new groups and one insertion per group: never one per row.
    QCOMPARE(inserted.size(), 4);

    groups.sort(CResultGridModel::COL_SIZE, Qt::DescendingOrder);
    // The sort direction applies to rows inside a group. Inbox stays ahead of Work although the
    // sizes are descending.
    QCOMPARE(Shape(groups),
             (QStringList{QStringLiteral("Mailbox\\Inbox=10"), QStringLiteral("Mailbox\\Work=30,20")}));
    groups.sort(CResultGridModel::COL_SIZE, Qt::AscendingOrder);
    QCOMPARE(Shape(groups),
             (QStringList{QStringLiteral("Mailbox\\Inbox=10"), QStringLiteral("Mailbox\\Work=20,30")}));

    // A sorted grid merges a new batch into place; a new group takes its place among the others.
    results.AppendRows({Row(QStringLiteral("Mailbox\\Work"), QStringLiteral("d"), 25),
                        Row(QStringLiteral("Mailbox\\Archive"), QStringLiteral("e"), 5),
                        Row(QStringLiteral("Mailbox\\Work"), QStringLiteral("f"), 1)});
    groups.Sync();
    QCOMPARE(Shape(groups),
             (QStringList{QStringLiteral("Mailbox\\Archive=5"), QStringLiteral("Mailbox\\Inbox=10"),
                          QStringLiteral("Mailbox\\Work=1,20,25,30")}));
    QCOMPARE(groups.index(2, 0).data(CReportGroupModel::GroupCountRole).toInt(), 4);
    // Source row numbers in display order: Archive has row 4, Inbox row 1, and Work has 5, 2, 3, 0
    // for the sizes 1, 20, 25, 30. The numbers count on across batches, so the second batch starts
    // at 3.
    QCOMPARE(groups.DisplayRows(), (QList<int>{4, 1, 5, 2, 3, 0}));

    // Sorting off: back to the order of arrival.
    groups.sort(-1, Qt::AscendingOrder);
    QCOMPARE(Shape(groups).last(), QStringLiteral("Mailbox\\Work=30,20,25,1"));

    // Without groups the rows are the top level.
    groups.SetGroupColumns({});
    QCOMPARE(groups.rowCount(), 6);
    QVERIFY(!groups.IsGroup(groups.index(0, 0)));
    results.AppendRows({Row(QStringLiteral("x"), QStringLiteral("g"), 7)});
    groups.Sync();
    QCOMPARE(groups.rowCount(), 7);
}

void TestReportGroupModel::manyNewGroupsAtOnce()
{
    CResultGridModel results;
    CReportGroupModel groups;
    QAbstractItemModelTester tester(&groups, QAbstractItemModelTester::FailureReportingMode::QtTest);
    groups.SetSourceModel(&results);
    // Two levels: three folders outside, subjects inside. The subjects are unique, so each inner
    // group holds one row.
    groups.SetGroupColumns({CResultGridModel::COL_STORE_NAME, CResultGridModel::COL_SUBJECT});
    QList<ST_RESULT_ROW> rows;
    // i % 3 spreads the rows evenly over F0, F1 and F2. Padding the number to four digits makes
    // text order equal to number order.
    for (int i = 0; i < 600; ++i)
        rows.append(
            Row(QStringLiteral("F%1").arg(i % 3), QStringLiteral("s%1").arg(i, 4, 10, QLatin1Char('0')), i));
    // The first ten rows already create all three folders, so the large batch has to extend
    // existing groups as well as add new subjects.
    results.AppendRows(rows.mid(0, 10));
    groups.Sync();
    QCOMPARE(groups.rowCount(), 3);
    // Hundreds of new groups come as one rebuild; the tree is the same as one built at once.
    results.AppendRows(rows.mid(10));
    groups.Sync();
    QCOMPARE(groups.ShownRowCount(), 600);
    QCOMPARE(groups.rowCount(), 3);
    // Counts the direct children of F0, which are its 200 subject groups and not result rows.
    QCOMPARE(groups.rowCount(groups.index(0, 0)), 200);
    // The second folder is F1, which holds i = 1, 4, 7 and so on, hence s0001 as its first
    // subject.
    const QModelIndex first = groups.index(0, 0, groups.index(1, 0));
    QCOMPARE(groups.GroupCaption(first), QStringLiteral("Subject: s0001"));
    QCOMPARE(groups.rowCount(first), 1);
}

void TestReportGroupModel::datesGroupByCalendarDay()
{
    CResultGridModel results;
    CReportGroupModel groups;
    QAbstractItemModelTester tester(&groups, QAbstractItemModelTester::FailureReportingMode::QtTest);
    groups.SetSourceModel(&results);
    groups.SetGroupColumns({CResultGridModel::COL_RECEIVED});
    const QDate day(2024, 3, 4);
    // Rows 1 and 2 are two minutes apart but on different days; rows 1 and 3 are almost a day
    // apart but on the same one. Only the date part may decide the group.
    results.AppendRows(
        {Row(QStringLiteral("A"), QStringLiteral("a"), 1, QDateTime(day, QTime(23, 59))),
         Row(QStringLiteral("A"), QStringLiteral("b"), 2, QDateTime(day.addDays(1), QTime(0, 1))),
         Row(QStringLiteral("B"), QStringLiteral("c"), 3, QDateTime(day, QTime(0, 0)))});
    groups.Sync();
    // The expected caption is formatted with the default locale, so the test does not depend on
    // the machine's date format.
    const QString caption = QStringLiteral("Received: ") + QLocale().toString(day, QLocale::ShortFormat);
    QCOMPARE(Shape(groups), (QStringList{caption + QStringLiteral("=1,3"),
                                         QStringLiteral("Received: ") +
                                             QLocale().toString(day.addDays(1), QLocale::ShortFormat) +
                                             QStringLiteral("=2")}));

    // No row has the paper clip: one attachment group.
    groups.SetGroupColumns({CResultGridModel::COL_ATTACHMENT});
    QCOMPARE(groups.rowCount(), 1);
    QCOMPARE(groups.GroupCaption(groups.index(0, 0)), QStringLiteral("Attachment: No attachment"));
}

void TestReportGroupModel::filterKeepsMatchingRows()
{
    CResultGridModel results;
    CReportGroupModel groups;
    QAbstractItemModelTester tester(&groups, QAbstractItemModelTester::FailureReportingMode::QtTest);
    groups.SetSourceModel(&results);
    groups.SetGroupColumns({CResultGridModel::COL_STORE_NAME});
    results.AppendRows({Row(QStringLiteral("A"), QStringLiteral("Invoice 1"), 1),
                        Row(QStringLiteral("B"), QStringLiteral("Lunch"), 2)});
    groups.Sync();
    // Matching ignores case: "INVOICE" finds "Invoice 1". Group B loses its only row and
    // disappears with it.
    groups.SetFilter(CResultGridModel::COL_SUBJECT, QStringLiteral("INVOICE"));
    QCOMPARE(Shape(groups), QStringList{QStringLiteral("A=1")});
    // Rows arriving later are filtered as they come.
    results.AppendRows({Row(QStringLiteral("B"), QStringLiteral("invoice 2"), 3),
                        Row(QStringLiteral("C"), QStringLiteral("Other"), 4)});
    groups.Sync();
    // B returns with the new row alone; "Lunch" stays hidden, and C gets no group because its row
    // does not match.
    QCOMPARE(Shape(groups), (QStringList{QStringLiteral("A=1"), QStringLiteral("B=3")}));
    groups.SetFilter(CResultGridModel::COL_SUBJECT, QString());
    // The hidden rows were never dropped from the source, so all four are back without being
    // appended again.
    QCOMPARE(groups.ShownRowCount(), 4);
}

void TestReportGroupModel::reporterFoldsReportsIntoBatches()
{
    CRunReporter reporter;
    QSignalSpy wakes(&reporter, &CRunReporter::BatchStarted);
    constexpr int kRows = 20000;
    // The lambda holds the reporter by reference, so the thread must have ended before the
    // reporter goes out of scope. QThread::create() leaves the thread to the caller, who starts
    // and deletes it.
    QThread* worker = QThread::create(
        [&reporter]
        {
            const int a = reporter.AddProgressRow(QStringLiteral("A"));
            const int b = reporter.AddProgressRow(QStringLiteral("B"));
            for (int i = 0; i < kRows; ++i)
            {
                reporter.AddResultRow(Row(QStringLiteral("A"), QString::number(i), i));
                reporter.SetProgressCount(a, i + 1, RUN_COLOUR_GREEN);
                // Integer division: the last step gives 19999 * 100 / 20000 = 99, so the reported
                // percentage never reaches 100.
                reporter.SetProgressPercent(i * 100 / kRows);
            }
            reporter.SetProgressStatus(a, QStringLiteral("Processing..."), RUN_COLOUR_BLUE);
            reporter.SetProgressStatus(a, QStringLiteral("Done"), RUN_COLOUR_BRIGHT_GREEN);
            reporter.SetProgressStatus(b, QStringLiteral("Processing..."), RUN_COLOUR_BLUE);
        });
    worker->start();
    QVERIFY(worker->wait(60000));
    delete worker;

    // Taken only after wait() has returned, so the worker can add nothing more to this batch.
    const ST_RUN_BATCH batch = reporter.TakeBatch();
    QCOMPARE(wakes.size(), 1); // nobody took the batch meanwhile: one wake-up
    QCOMPARE(batch.FirstNewRow, 0);
    QCOMPARE(batch.NewRows, (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    QCOMPARE(batch.Results.size(), kRows);
    QCOMPARE(batch.Results.last().Size, kRows - 1);
    // For status, count and percentage the latest report wins, while result rows are all kept. Row
    // 0 therefore shows "Done" and not the "Processing..." before it.
    QCOMPARE(batch.Statuses.value(0).first, QStringLiteral("Done"));
    QCOMPARE(batch.Statuses.value(1).first, QStringLiteral("Processing..."));
    QCOMPARE(batch.Counts.value(0).first, kRows);
    QCOMPARE(batch.Percent, (kRows - 1) * 100 / kRows);

    // Rows added after a batch was taken are numbered on, and wake the window again.
    QCOMPARE(reporter.AddProgressRow(QStringLiteral("C")), 2);
    QCOMPARE(wakes.size(), 2);
    QCOMPARE(reporter.TakeBatch().FirstNewRow, 2);
    // Taking a batch empties the reporter, so a second call with no report in between yields an
    // empty one.
    QVERIFY(reporter.TakeBatch().IsEmpty());
}

// The test class is declared in a .cpp file, so the moc output has to be included here, after the
// class, for Q_OBJECT to link.
QTEST_MAIN(TestReportGroupModel)
#include "tst_reportgroupmodel.moc"
