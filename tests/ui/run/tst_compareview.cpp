// The compare view of the run window over a real Maildir store: the marks of each criterion for two
// mails that differ in one thing, the two sides of a selected duplicate, a mail gone since the run,
// and the file that Open hands to the mail viewer.

#include "../main/ScriptedUiService.h"
#include "RunFixture.h"

#include "app/CQuorvelPstToolsApp.h"
#include "run/CResultGridModel.h"
#include "ui/main/CAppStyle.h"
#include "ui/run/CCompareView.h"
#include "ui/run/CDlgRunTask.h"
#include "ui/run/CReportGridCtrl.h"
#include "ui/run/CReportGroupModel.h"
#include "ui/run/CReportTreeView.h"

#include "mailstore/dispatch/CRdoStoreRef.h"
#include "mailstore/dispatch/CRdoStoresRef.h"

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <memory>

namespace
{
constexpr int kTimeoutMs = 60000;

// One mail of a pair; each pair differs from the plain mail in one part.
struct ST_MAIL
{
    QByteArray FromName = "Ann Example";
    QByteArray FromAddress = "ann@example.org";
    QByteArray To = "Bob <bob@example.org>";
    QByteArray Subject = "Plans for Friday";
    QByteArray Date = "Mon, 04 Mar 2024 10:20:30 +0000";
    QByteArray ExtraHeader;
    QByteArray Body = "Let us meet on Friday.\nAt noon.\n";
    QByteArray Attachment = "first\n"; // the bytes of notes.txt
};

QByteArray Build(const ST_MAIL& mail)
{
    return "From: " + mail.FromName + " <" + mail.FromAddress + ">\n" + "To: " + mail.To + "\n" +
           "Date: " + mail.Date + "\n" + "Message-ID: <plans@example.org>\n" + "Subject: " + mail.Subject +
           "\n" + mail.ExtraHeader +
           "MIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\n"
           "\n"
           "--b1\n"
           "Content-Type: text/plain; charset=us-ascii\n"
           "\n" +
           mail.Body +
           "--b1\n"
           "Content-Type: text/plain; name=\"notes.txt\"\n"
           "Content-Disposition: attachment; filename=\"notes.txt\"\n"
           "\n" +
           mail.Attachment + "--b1--\n";
}

using FieldList = QList<int>;

QString CellText(const CCompareView& view, int field, int column)
{
    const QTableWidgetItem* item = view.Table()->item(field, column);
    return item ? item->text() : QString();
}

// The view of a run window, once it has shown the mails of the selected duplicate.
void WaitForView(const CCompareView* view)
{
    QTRY_VERIFY_WITH_TIMEOUT(view->isVisible() && !view->IsReading(), kTimeoutMs);
}
} // namespace

Q_DECLARE_METATYPE(ST_MAIL)

class TestCompareView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void marksPerCriterion_data();
    void marksPerCriterion();
    void selectingARowShowsBothSides();
    void vanishedItemSaysSoInTheView();

private:
    // A preview of the fixture's task in a run window, ended.
    std::unique_ptr<CDlgRunTask> Preview();

    // Selects the duplicate of the results whose duplicate has that entry id; false when none has.
    static bool Select(CDlgRunTask& window, const QString& entryId);

    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<CScriptedUiService> m_ui;
};

void TestCompareView::initTestCase()
{
    CAppStyle::Apply(*qApp);
}

void TestCompareView::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    m_ui = std::make_unique<CScriptedUiService>();
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_tmp->filePath(QStringLiteral("state"))));
}

void TestCompareView::cleanup()
{
    m_ui.reset();
    m_tmp.reset();
}

void TestCompareView::marksPerCriterion_data()
{
    QTest::addColumn<ST_MAIL>("duplicate");
    QTest::addColumn<bool>("ignoreFormat");
    QTest::addColumn<bool>("tickAll");
    QTest::addColumn<FieldList>("differ");      // compared and different
    QTest::addColumn<FieldList>("notCompared"); // every other field with a criterion agrees

    using V = CCompareView;
    const ST_MAIL plain;
    ST_MAIL mail;
    QTest::newRow("nothing differs") << plain << false << true << FieldList{} << FieldList{};
    mail = plain;
    mail.Body = "Let us meet on Saturday.\nAt noon.\n";
    QTest::newRow("body") << mail << false << true << FieldList{V::FIELD_BODY} << FieldList{};
    mail = plain;
    mail.Subject = "Plans for Saturday";
    QTest::newRow("subject") << mail << false << true << FieldList{V::FIELD_SUBJECT, V::FIELD_HEADER}
                             << FieldList{};
    mail = plain;
    mail.FromAddress = "ann@example.net";
    QTest::newRow("sender email") << mail << false << true
                                  << FieldList{V::FIELD_SENDER_EMAIL, V::FIELD_HEADER} << FieldList{};
    mail = plain;
    mail.FromName = "Ann Other";
    QTest::newRow("sender name") << mail << false << true << FieldList{V::FIELD_SENDER_NAME, V::FIELD_HEADER}
                                 << FieldList{};
    mail = plain;
    mail.To = "Robert <bob@example.org>";
    QTest::newRow("receivers") << mail << false << true << FieldList{V::FIELD_TO, V::FIELD_HEADER}
                               << FieldList{};
    mail = plain;
    mail.ExtraHeader = "X-Mailer: Another program\n";
    QTest::newRow("header") << mail << false << true << FieldList{V::FIELD_HEADER} << FieldList{};
    mail = plain;
    mail.Date = "Mon, 04 Mar 2024 11:20:30 +0000";
    QTest::newRow("sent date") << mail << false << true << FieldList{V::FIELD_RECEIVED, V::FIELD_HEADER}
                               << FieldList{};
    mail = plain;
    mail.Attachment = "second\n";
    QTest::newRow("attachments") << mail << false << true << FieldList{V::FIELD_ATTACHMENTS} << FieldList{};
    mail = plain;
    mail.Body = "LET US  MEET\non Friday.\n\nAt noon.\n";
    QTest::newRow("body format, compared")
        << mail << false << true << FieldList{V::FIELD_BODY} << FieldList{};
    QTest::newRow("body format, ignored") << mail << true << true << FieldList{} << FieldList{};
    // Criteria the task does not tick are marked so, however the mails differ.
    mail = plain;
    mail.FromName = "Ann Other";
    QTest::newRow("sender name, not ticked") << mail << false << false << FieldList{}
                                             << FieldList{V::FIELD_SENDER_NAME, V::FIELD_TO, V::FIELD_HEADER,
                                                          V::FIELD_RECEIVED, V::FIELD_ATTACHMENTS};
}

// The duplicate and the kept copy side by side: a field the task compares is marked as agreeing or
// differing, a value that differs shows in both columns, and a field it does not compare says so.
void TestCompareView::marksPerCriterion()
{
    QFETCH(ST_MAIL, duplicate);
    QFETCH(bool, ignoreFormat);
    QFETCH(bool, tickAll);
    QFETCH(FieldList, differ);
    QFETCH(FieldList, notCompared);

    using namespace MaildirFixture;
    const QString root = m_tmp->filePath(QStringLiteral("Maildir"));
    MakeStore(root, ELayout::PlusPlus);
    UseProfile(m_tmp->path(), {{QStringLiteral("Mailbox"), root, QStringLiteral("maildir++")}});
    const QString inbox = FolderDir(root, ELayout::PlusPlus, QString());
    PutMessage(inbox, "3000.kept.host", Build(ST_MAIL()), QDateTime(QDate(2024, 3, 4), QTime(12, 1)));
    PutMessage(inbox, "3000.dup.host", Build(duplicate), QDateTime(QDate(2024, 3, 4), QTime(12, 2)));
    const QStringList before = MessageFiles(inbox);

    // The places of the two mails as a run gives them.
    ST_RESULT_ROW row;
    {
        const CRdoSessionRef session = Logon();
        const CRdoStoreRef store = session.GetStores().Item(1);
        row.Item = {store.GetStoreId(),
                    FolderAt(store, QStringLiteral("Inbox")).GetEntryId(),
                    QStringLiteral("3000.dup.host"),
                    QStringLiteral("Mailbox\\Inbox\\"),
                    COleDateTime(),
                    0};
        session.Logoff();
    }
    row.KeptCopy = row.Item;
    row.KeptCopy.EntryId = QStringLiteral("3000.kept.host");

    CTaskInfo task = CRunFixture::Task();
    const int all = tickAll ? 1 : 0;
    task.Criteria = {1, 1, 1, all, all, all, all, all, ignoreFormat ? 1 : 0};

    CCompareView view;
    view.resize(900, 500);
    view.show();
    view.ShowRow(row, task);
    QTRY_VERIFY_WITH_TIMEOUT(!view.IsReading(), kTimeoutMs);
    QVERIFY2(view.Comparison().Why.Error.isEmpty(), qPrintable(view.Comparison().Why.Error));

    for (int field = 0; field < CCompareView::FIELD_COUNT; ++field)
    {
        if (field == CCompareView::FIELD_CREATED || field == CCompareView::FIELD_SIZE)
        {
            // No criterion compares when a copy was stored or its size.
            QCOMPARE(CellText(view, field, CCompareView::COL_MARK), QString());
            continue;
        }
        const QString mark = CellText(view, field, CCompareView::COL_MARK);
        const QString expected = differ.contains(field)        ? CCompareView::DifferText()
                                 : notCompared.contains(field) ? CCompareView::NotComparedText()
                                                               : CCompareView::AgreeText();
        QVERIFY2(mark == expected,
                 qPrintable(QStringLiteral("%1: %2, not %3")
                                .arg(CellText(view, field, CCompareView::COL_FIELD), mark, expected)));
        // The values themselves: the header is shortened to its start, the body is shown as stored.
        if (field == CCompareView::FIELD_HEADER || field == CCompareView::FIELD_BODY)
            continue;
        const QString left = CellText(view, field, CCompareView::COL_DUPLICATE);
        const QString right = CellText(view, field, CCompareView::COL_KEPT);
        QVERIFY(!left.isEmpty());
        QCOMPARE(left != right,
                 differ.contains(field) || (field == CCompareView::FIELD_SENDER_NAME && !tickAll));
    }
    QCOMPARE(CellText(view, CCompareView::FIELD_ATTACHMENTS, CCompareView::COL_KEPT),
             QStringLiteral("notes.txt (5 bytes)")); // the line end before a boundary is the boundary's
    QVERIFY(CellText(view, CCompareView::FIELD_BODY, CCompareView::COL_KEPT)
                .startsWith(QStringLiteral("Let us meet on Friday.")));
    QVERIFY(view.VerdictLabel()->text().startsWith(view.Comparison().Why.Duplicates
                                                       ? QStringLiteral("Duplicates: ")
                                                       : QStringLiteral("Not duplicates: ")));
    // Reading changed nothing.
    QCOMPARE(MessageFiles(inbox), before);
    QVERIFY(m_ui->messages.isEmpty());
}

std::unique_ptr<CDlgRunTask> TestCompareView::Preview()
{
    auto window = std::make_unique<CDlgRunTask>(CQuorvelPstToolsApp::Instance());
    window->SetTaskName(QStringLiteral("CLEAN UP"));
    window->SetPreviewOnly(true);
    window->show();
    [&] { QTRY_VERIFY_WITH_TIMEOUT(window->HasFinished(), kTimeoutMs); }();
    return window;
}

bool TestCompareView::Select(CDlgRunTask& window, const QString& entryId)
{
    const CReportGroupModel* groups = window.ResultsGrid()->GroupModel();
    for (int group = 0; group < groups->rowCount(); ++group)
    {
        const QModelIndex parent = groups->index(group, 0);
        for (int row = 0; row < groups->rowCount(parent); ++row)
        {
            const QModelIndex index = groups->index(row, CResultGridModel::COL_SUBJECT, parent);
            if (groups->SourceModel()->Row(groups->SourceRow(index)).Item.EntryId == entryId)
            {
                window.ResultsGrid()->View()->setCurrentIndex(index);
                return true;
            }
        }
    }
    return false;
}

// The compare view is hidden until a duplicate is selected; then it shows the duplicate and the copy
// it duplicates, each with its own values, and Open hands each one's file to the mail viewer.
void TestCompareView::selectingARowShowsBothSides()
{
    CRunFixture fixture(m_tmp->path());
    CQuorvelPstToolsApp::Instance().TaskInfo = CRunFixture::Task();
    const QMap<QString, QByteArray> before = fixture.Snapshot();
    std::unique_ptr<CDlgRunTask> window = Preview();
    CCompareView* view = window->CompareView();
    QVERIFY(view->isHidden());

    // "Budget" in Work: the copy delivered second duplicates the first.
    QVERIFY(Select(*window, QStringLiteral("2000.b.host")));
    WaitForView(view);
    const auto cell = [view](int field, int column) { return CellText(*view, field, column); };
    for (const int column : {CCompareView::COL_DUPLICATE, CCompareView::COL_KEPT})
    {
        QCOMPARE(cell(CCompareView::FIELD_SUBJECT, column), QStringLiteral("Budget"));
        QCOMPARE(cell(CCompareView::FIELD_SENDER_NAME, column), QStringLiteral("Ann Example"));
        QCOMPARE(cell(CCompareView::FIELD_SENDER_EMAIL, column), QStringLiteral("ann@example.org"));
        QCOMPARE(cell(CCompareView::FIELD_TO, column), QStringLiteral("Bob"));
        QCOMPARE(cell(CCompareView::FIELD_BODY, column), QStringLiteral("Plan."));
        QCOMPARE(cell(CCompareView::FIELD_ATTACHMENTS, column), QStringLiteral("none"));
    }
    // Each side is its own mail: the kept copy was stored a minute before the duplicate.
    QCOMPARE(cell(CCompareView::FIELD_CREATED, CCompareView::COL_KEPT),
             QStringLiteral("2024-03-04 12:07:00"));
    QCOMPARE(cell(CCompareView::FIELD_CREATED, CCompareView::COL_DUPLICATE),
             QStringLiteral("2024-03-04 12:08:00"));
    QCOMPARE(cell(CCompareView::FIELD_SIZE, CCompareView::COL_DUPLICATE),
             QStringLiteral("%1 bytes")
                 .arg(QFileInfo(fixture.WorkDir() + QStringLiteral("/cur/2000.b.host:2,")).size()));
    // The task compares body, subject and sender address (the wizard's defaults).
    QCOMPARE(cell(CCompareView::FIELD_SUBJECT, CCompareView::COL_MARK), CCompareView::AgreeText());
    QCOMPARE(cell(CCompareView::FIELD_SENDER_NAME, CCompareView::COL_MARK), CCompareView::NotComparedText());
    QVERIFY(view->VerdictLabel()->text().startsWith(QStringLiteral("Duplicates: ")));
    QVERIFY(view->findChild<QLabel*>(QStringLiteral("compareKeptCaption"))
                ->text()
                .contains(QStringLiteral("Work")));
    // The view takes its place beside the grid.
    QVERIFY(window->ResultsGrid()->width() < window->ResultsGrid()->parentWidget()->width());
    SaveScreenshot(window.get(), QStringLiteral("run-window-compare"));

    const auto url = [](const QString& path)
    { return QUrl::fromLocalFile(QFileInfo(path).canonicalFilePath()).toString(); };
    const QString duplicateUrl = url(fixture.WorkDir() + QStringLiteral("/cur/2000.b.host:2,"));
    const QString keptUrl = url(fixture.WorkDir() + QStringLiteral("/cur/2000.a.host:2,"));
    QCOMPARE(view->OpenUrl(CCompareView::SIDE_DUPLICATE), duplicateUrl);
    QCOMPARE(view->OpenUrl(CCompareView::SIDE_KEPT), keptUrl);
    QTest::mouseClick(view->OpenButton(CCompareView::SIDE_KEPT), Qt::LeftButton);
    QTest::mouseClick(view->OpenButton(CCompareView::SIDE_DUPLICATE), Qt::LeftButton);
    QCOMPARE(m_ui->opened, (QStringList{keptUrl, duplicateUrl}));

    // Another duplicate replaces the first; a quarterly report of the inbox duplicates the first one.
    QVERIFY(Select(*window, QStringLiteral("1000.c.host")));
    WaitForView(view);
    QCOMPARE(cell(CCompareView::FIELD_SUBJECT, CCompareView::COL_DUPLICATE),
             QStringLiteral("Quarterly report"));
    QCOMPARE(view->OpenUrl(CCompareView::SIDE_KEPT),
             url(fixture.InboxDir() + QStringLiteral("/cur/1000.a.host:2,")));

    // Nothing was asked, nothing changed.
    QCOMPARE(m_ui->messages, QStringList{CDlgRunTask::PreviewCompletionMessage()});
    QCOMPARE(fixture.Snapshot(), before);
}

// A duplicate whose file went away since the run says so in its column; its kept copy is still shown
// and can still be opened; no dialog is shown.
void TestCompareView::vanishedItemSaysSoInTheView()
{
    CRunFixture fixture(m_tmp->path());
    CQuorvelPstToolsApp::Instance().TaskInfo = CRunFixture::Task();
    std::unique_ptr<CDlgRunTask> window = Preview();
    CCompareView* view = window->CompareView();
    QVERIFY(QFile::remove(fixture.WorkDir() + QStringLiteral("/cur/2000.b.host:2,")));

    QVERIFY(Select(*window, QStringLiteral("2000.b.host")));
    WaitForView(view);
    QVERIFY2(CellText(*view, CCompareView::FIELD_SENDER_NAME, CCompareView::COL_DUPLICATE)
                 .startsWith(QStringLiteral("No longer here")),
             qPrintable(CellText(*view, CCompareView::FIELD_SENDER_NAME, CCompareView::COL_DUPLICATE)));
    QCOMPARE(CellText(*view, CCompareView::FIELD_SUBJECT, CCompareView::COL_DUPLICATE), QString());
    QCOMPARE(CellText(*view, CCompareView::FIELD_SUBJECT, CCompareView::COL_KEPT), QStringLiteral("Budget"));
    QVERIFY(view->VerdictLabel()->text().startsWith(QStringLiteral("The duplicate: No longer here")));
    QVERIFY(!view->OpenButton(CCompareView::SIDE_DUPLICATE)->isEnabled());
    QVERIFY(view->OpenUrl(CCompareView::SIDE_DUPLICATE).isEmpty());
    QVERIFY(view->OpenButton(CCompareView::SIDE_KEPT)->isEnabled());
    QCOMPARE(m_ui->messages, QStringList{CDlgRunTask::PreviewCompletionMessage()});

    // The kept copy gone too: both columns say so.
    QVERIFY(QFile::remove(fixture.WorkDir() + QStringLiteral("/cur/2000.a.host:2,")));
    QVERIFY(Select(*window, QStringLiteral("1000.b.host")));
    WaitForView(view);
    QVERIFY(Select(*window, QStringLiteral("2000.b.host")));
    WaitForView(view);
    QVERIFY(CellText(*view, CCompareView::FIELD_SENDER_NAME, CCompareView::COL_KEPT)
                .startsWith(QStringLiteral("No longer here")));
    QVERIFY(view->VerdictLabel()->text().contains(QStringLiteral("\nThe kept copy: No longer here")));
    QCOMPARE(m_ui->messages.size(), 1);
}

QTEST_MAIN(TestCompareView)
#include "tst_compareview.moc"
