// The wizard's date, action and criteria pages, driven through their widgets: the modes and
// messages of the date page and its date dialog, the folder-name checks of the action page, and the
// fixed and default boxes of the criteria page.

#include "WizardFixture.h"

#include "base/CClock.h"
#include "ui/wizard/CDlgDateTimeSelection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRadioButton>

using namespace WizardFixture;

namespace
{
const QString kNoRange = QStringLiteral("Please add date range to search duplicates.");
const QString kNothingToRemove = QStringLiteral("Please select a date range to remove.");
const QString kStartAfterEnd = QStringLiteral("The starting date cannot be greater than ending date");

// Finds the button box by type, so it is meant for a dialog that has exactly one.
QDialogButtonBox* Buttons(QDialog* dialog)
{
    return dialog->findChild<QDialogButtonBox*>();
}
} // namespace

// Tests the pages behind the folder page. Open() brings a new wizard to the page in question, the
// test works its widgets and presses Next, and the outcome is read from m_scratch->Task, which the
// pages fill, or from m_ui, which collects the messages. A refused Next shows as a message and an
// unchanged page number. The date dialog is modal and holds up the click that opens it, so what is
// done inside it has to be arranged before that click.
class TestWizardPages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void datePageModesAndRanges();
    void dateDialog();
    void actionPage_data();
    void actionPage();
    void criteriaPage_data();
    void criteriaPage();

private:
    // Opens a wizard on a page after the folder page.
    void Open(int page);
    // Adds a range through Add and the date dialog.
    void AddRange(const QDate& start, const QDate& end);

    // Owned by the test object and released in cleanup(), which runs after a failed test as well.
    CScratch* m_scratch = nullptr;
    CScriptedUiService* m_ui = nullptr;
    COstrelPropSheet* m_wizard = nullptr;
};

void TestWizardPages::init()
{
    m_scratch = new CScratch;
    m_ui = new CScriptedUiService;
    // A small store is enough here: the folder page refuses an empty selection, so there just has
    // to be something it can select on the way.
    MakeStore(m_scratch->Path(QStringLiteral("Personal")), {QStringLiteral("Sent")});
    UseProfile(m_scratch->Dir.path(),
               {{QStringLiteral("Personal"), m_scratch->Path(QStringLiteral("Personal"))}});
}

void TestWizardPages::cleanup()
{
    // The wizard is deleted before the scratch object because it still refers to the task in
    // there.
    delete m_wizard;
    m_wizard = nullptr;
    delete m_ui;
    m_ui = nullptr;
    delete m_scratch;
    m_scratch = nullptr;
}

void TestWizardPages::Open(int page)
{
    m_wizard = new COstrelPropSheet(m_scratch->Task);
    AdvanceTo(*m_wizard, page);
    // Reaching the page must raise no message. Taking them here also means that a test's own
    // comparisons start from an empty list.
    QCOMPARE(m_ui->Take(), QStringList());
}

// The start must not be later than the end. The dialog would refuse such a range and stay open, as
// dateDialog() shows.
void TestWizardPages::AddRange(const QDate& start, const QDate& end)
{
    // Set up before the click, which returns only when the dialog has closed. The dates are
    // captured by value, so the function can run later without relying on this call's arguments.
    WhenModal<CDlgDateTimeSelection>(
        [start, end](CDlgDateTimeSelection* dialog)
        {
            TypeDate(Find<QDateEdit>(*dialog, "startDate"), start);
            TypeDate(Find<QDateEdit>(*dialog, "endDate"), end);
            Click(Buttons(dialog)->button(QDialogButtonBox::Ok));
        });
    Click(Find<QPushButton>(*m_wizard, "addRange"));
}

void TestWizardPages::datePageModesAndRanges()
{
    Open(COstrelPropSheet::PAGE_DATES);
    if (QTest::currentTestFailed())
        return;
    // The pages keep their widgets for the life of the wizard, so these pointers still hold after
    // Next and Back.
    QRadioButton* predefined = Find<QRadioButton>(*m_wizard, "predefinedPeriod");
    QComboBox* period = Find<QComboBox>(*m_wizard, "period");
    QTableWidget* ranges = Find<QTableWidget>(*m_wizard, "ranges");
    QPushButton* add = Find<QPushButton>(*m_wizard, "addRange");
    QPushButton* remove = Find<QPushButton>(*m_wizard, "removeRange");

    // Predefined is the default: the period box is on, the range list and its buttons are off.
    QVERIFY(predefined->isChecked());
    QCOMPARE(period->count(), 11);
    QCOMPARE(period->currentText(), QStringLiteral("All Time"));
    QCOMPARE(period->itemText(9), QStringLiteral("Latest 2 Year items"));
    QVERIFY(period->isEnabled());
    QVERIFY(!ranges->isEnabled() && !add->isEnabled() && !remove->isEnabled());
    QCOMPARE(add->toolTip(), QStringLiteral("Add date range"));
    QCOMPARE(remove->toolTip(), QStringLiteral("Remove date range"));
    period->setFocus();
    // From the first entry, position 0, four steps down end at position 4. That is the number
    // expected in PredefinedOption further on.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(period, Qt::Key_Down);
    QCOMPARE(period->currentText(), QStringLiteral("Latest 1 month items"));

    // Manual mode without a range is refused.
    Click(Find<QRadioButton>(*m_wizard, "manualPeriod"));
    // The two modes switch each other's widgets off; the click has to free the list and both
    // buttons together.
    QVERIFY(!period->isEnabled());
    QVERIFY(ranges->isEnabled() && add->isEnabled() && remove->isEnabled());
    Next(*m_wizard);
    QCOMPARE(m_ui->Take(), QStringList{kNoRange});
    QCOMPARE(m_wizard->currentId(), int(COstrelPropSheet::PAGE_DATES));

    // New ranges go on top; a range already listed is dropped silently.
    AddRange(QDate(2024, 1, 1), QDate(2024, 3, 31));
    // The same range again: four calls in this block leave three rows.
    AddRange(QDate(2024, 1, 1), QDate(2024, 3, 31));
    // The same start with another end counts as a new range, so both dates decide what is a
    // duplicate.
    AddRange(QDate(2024, 1, 1), QDate(2024, 2, 29));
    AddRange(QDate(2023, 7, 1), QDate(2023, 7, 1));
    // The range added last comes first. Two rows share the start 2024-01-01 and differ only in the
    // end dates compared next.
    QCOMPARE(Rows(ranges, 0), QStringList({QStringLiteral("2023-07-01"), QStringLiteral("2024-01-01"),
                                           QStringLiteral("2024-01-01")}));
    QCOMPARE(Rows(ranges, 1), QStringList({QStringLiteral("2023-07-01"), QStringLiteral("2024-02-29"),
                                           QStringLiteral("2024-03-31")}));
    QCOMPARE(m_ui->Take(), QStringList());

    // Remove takes every selected row, and says so when none is selected.
    Click(remove);
    QCOMPARE(m_ui->Take(), QStringList{kNothingToRemove});
    // The refused removal leaves the three rows as they were.
    QCOMPARE(ranges->rowCount(), 3);
    ClickRow(ranges, 0);
    // Control adds row 2 to the selection; a plain click would drop row 0 from it. Once one of the
    // two is removed the rows below it move up, so removing by old numbers from the top would hit
    // the wrong row. The middle range, ending 2024-02-29, has to be the one left.
    ClickRow(ranges, 2, Qt::ControlModifier);
    Click(remove);
    QCOMPARE(m_ui->Take(), QStringList());
    QCOMPARE(Rows(ranges, 1), QStringList{QStringLiteral("2024-02-29")});
    // Goes above the remaining range, so the stored order will be 2022 and then 2024.
    AddRange(QDate(2022, 12, 1), QDate(2022, 12, 31));

    // Manual: the ranges top to bottom, and the period box's position all the same.
    Next(*m_wizard);
    QCOMPARE(m_wizard->currentId(), int(COstrelPropSheet::PAGE_ACTION));
    // A reference into the task, so the same name shows the new values after the second Next.
    const ST_PERIOD_INFO& stored = m_scratch->Task.Period;
    QCOMPARE(stored.IfPredefined, 0);
    // The position chosen before the switch to manual mode is stored as well, though it is not in
    // use.
    QCOMPARE(stored.PredefinedOption, 4);
    // The start and end lists run in step: entries with the same index make one range, here
    // 2022-12-01 to 2022-12-31 and 2024-01-01 to 2024-02-29.
    QCOMPARE(stored.StartDates, QStringList({QStringLiteral("2022-12-01"), QStringLiteral("2024-01-01")}));
    QCOMPARE(stored.EndDates, QStringList({QStringLiteral("2022-12-31"), QStringLiteral("2024-02-29")}));

    // Predefined again: no ranges are stored, though the list keeps them.
    Back(*m_wizard);
    Click(predefined);
    QVERIFY(period->isEnabled() && !ranges->isEnabled());
    Next(*m_wizard);
    QCOMPARE(stored.IfPredefined, 1);
    QCOMPARE(stored.PredefinedOption, 4);
    // Both lists have to be emptied, or the ranges stored by the first Next would still be in a
    // task that uses a predefined period.
    QCOMPARE(stored.StartDates, QStringList());
    QCOMPARE(stored.EndDates, QStringList());
    // The rows stay on the page, so going back to manual mode does not mean typing them again.
    QCOMPARE(ranges->rowCount(), 2);
    QCOMPARE(m_ui->Take(), QStringList());
}

void TestWizardPages::dateDialog()
{
    Open(COstrelPropSheet::PAGE_DATES);
    if (QTest::currentTestFailed())
        return;
    // Add is disabled in the predefined mode, so the mode has to be changed first.
    Click(Find<QRadioButton>(*m_wizard, "manualPeriod"));
    // Filled inside the dialog and compared after it has closed. A failed check in the function
    // below would leave just that function, with the dialog still open and the click still
    // waiting.
    bool stayedOpen = false;
    QString title;
    QDate initial;
    // The dialog starts at today, as the program's clock tells it.
    CClock::SetFixedNow(QDateTime(QDate(2031, 7, 9), QTime(23, 59, 59)));
    // Capturing by reference works here because the click on Add does not return before the dialog
    // has closed, so the locals are still alive.
    WhenModal<CDlgDateTimeSelection>(
        [&](CDlgDateTimeSelection* dialog)
        {
            title = dialog->windowTitle();
            // Read before the typing below replaces it.
            initial = Find<QDateEdit>(*dialog, "startDate")->date();
            // A start one day after the end is refused and the dialog stays; then the user cancels.
            TypeDate(Find<QDateEdit>(*dialog, "startDate"), QDate(2024, 3, 2));
            TypeDate(Find<QDateEdit>(*dialog, "endDate"), QDate(2024, 3, 1));
            Click(Buttons(dialog)->button(QDialogButtonBox::Ok));
            // The refusal returns to this function with the dialog still on screen, so its state
            // can be noted before Cancel ends it.
            stayedOpen = dialog->isVisible();
            Click(Buttons(dialog)->button(QDialogButtonBox::Cancel));
        });
    Click(Find<QPushButton>(*m_wizard, "addRange"));
    QCOMPARE(title, QStringLiteral("Date range selection"));
    // Puts an invalid date-time in place of the fixed one, so that the tests after this do not run
    // on 9 July 2031.
    CClock::SetFixedNow(QDateTime());
    // The fixed time is one second before midnight, so even a small shift forward would show as 10
    // July.
    QCOMPARE(initial, QDate(2031, 7, 9));
    QVERIFY(stayedOpen);
    QCOMPARE(m_ui->Take(), QStringList{kStartAfterEnd});
    // Neither the refused range nor the cancelled dialog leaves a row behind.
    QCOMPARE(Find<QTableWidget>(*m_wizard, "ranges")->rowCount(), 0);

    // Equal dates make a one-day range.
    AddRange(QDate(2024, 3, 1), QDate(2024, 3, 1));
    // Only a start later than the end is refused, so equal dates raise no message.
    QCOMPARE(m_ui->Take(), QStringList());
    QCOMPARE(Rows(Find<QTableWidget>(*m_wizard, "ranges"), 1), QStringList{QStringLiteral("2024-03-01")});
}

void TestWizardPages::actionPage_data()
{
    // choice is the object name of a radio button. Both texts are typed in each row, whatever the
    // choice. A message means that Next is refused, and then code and folder are not compared.
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("copyText");
    QTest::addColumn<QString>("moveText");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("folder");

    const QString copyEmpty =
        QStringLiteral("Please specify the folder name where you want to copy duplicate items.");
    const QString moveEmpty =
        QStringLiteral("Please specify the folder name where you want to move duplicate items.");
    const QString leadingBackslash =
        QStringLiteral("Please provide valid folder name. Folder name can not start with \"\\\".");

    // Text left in the two edits must not reach the task when neither of them belongs to the
    // chosen action, so the folder stays empty.
    QTest::newRow("delete, edits ignored") << "deletePermanently"
                                           << "Dup"
                                           << "Old" << QString() << 1 << QString();
    QTest::newRow("expire") << "markAsExpire" << QString() << QString() << QString() << 2 << QString();
    QTest::newRow("deleted folder") << "moveToDeleted" << QString() << QString() << QString() << 3
                                    << QString();
    QTest::newRow("flag") << "putFlag" << QString() << QString() << QString() << 4 << QString();
    // The name in the other edit does not stand in for the missing one.
    QTest::newRow("copy, empty") << "copyToFolder" << QString() << "Old" << copyEmpty << 0 << QString();
    QTest::newRow("move, empty") << "moveToFolder"
                                 << "Dup" << QString() << moveEmpty << 0 << QString();
    QTest::newRow("copy, leading backslash") << "copyToFolder"
                                             << "\\Dup" << QString() << leadingBackslash << 0 << QString();
    QTest::newRow("move, leading backslash")
        << "moveToFolder" << QString() << "\\Dup" << leadingBackslash << 0 << QString();
    QTest::newRow("copy") << "copyToFolder"
                          << "Duplicates" << QString() << QString() << 5 << "Duplicates\\";
    QTest::newRow("copy, ending in a backslash") << "copyToFolder"
                                                 << "Dup\\" << QString() << QString() << 5 << "Dup\\";
    // A backslash inside the name is accepted, which gives a nested folder; only one at the start
    // is refused.
    QTest::newRow("move, nested, copy edit ignored") << "moveToFolder"
                                                     << "Ignored"
                                                     << "Old\\Copies" << QString() << 6 << "Old\\Copies\\";
}

void TestWizardPages::actionPage()
{
    QFETCH(QString, choice);
    QFETCH(QString, copyText);
    QFETCH(QString, moveText);
    QFETCH(QString, message);
    QFETCH(int, code);
    QFETCH(QString, folder);
    Open(COstrelPropSheet::PAGE_ACTION);
    if (QTest::currentTestFailed())
        return;
    QLineEdit* copy = Find<QLineEdit>(*m_wizard, "copyFolder");
    QLineEdit* move = Find<QLineEdit>(*m_wizard, "moveFolder");
    QVERIFY(Find<QRadioButton>(*m_wizard, "deletePermanently")->isChecked());
    QVERIFY(!copy->isEnabled() && !move->isEnabled());
    // isHidden() asks for the box's own state and not for that of the page around it, so it shows
    // that the box itself was hidden.
    QVERIFY(Find<QCheckBox>(*m_wizard, "makeSubFolder")->isHidden());

    // Each edit is open only while its button is chosen, and keeps its text when closed.
    Click(Find<QRadioButton>(*m_wizard, "copyToFolder"));
    QVERIFY(copy->isEnabled() && !move->isEnabled());
    Type(copy, copyText);
    Click(Find<QRadioButton>(*m_wizard, "moveToFolder"));
    QVERIFY(!copy->isEnabled() && move->isEnabled());
    Type(move, moveText);
    // The temporary made by toLatin1() lives until the end of the full expression, which is long
    // enough for the lookup.
    Click(Find<QRadioButton>(*m_wizard, choice.toLatin1().constData()));
    QCOMPARE(copy->text(), copyText);

    // Zero is none of the codes 1 to 6 used in the table, so finding it again after a refused Next
    // shows that nothing was stored.
    m_scratch->Task.Action.ImplementOption = 0;
    Next(*m_wizard);
    const ST_ACTION_INFO& action = m_scratch->Task.Action;
    if (!message.isEmpty())
    {
        QCOMPARE(m_ui->Take(), QStringList{message});
        QCOMPARE(m_wizard->currentId(), int(COstrelPropSheet::PAGE_ACTION));
        QCOMPARE(action.ImplementOption, 0);
        return;
    }
    QCOMPARE(m_ui->Take(), QStringList());
    QCOMPARE(m_wizard->currentId(), int(COstrelPropSheet::PAGE_CRITERIA));
    QCOMPARE(action.ImplementOption, code);
    QCOMPARE(action.ImplementSubFolder, folder);
    QCOMPARE(action.MakeSubFolder, 0);
}

void TestWizardPages::criteriaPage_data()
{
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QList<int>>("flags"); // in the task file's order

    // The first three flags, for text, subject and sender e-mail, are on from the start and the
    // other six are off.
    QTest::newRow("defaults") << QStringList() << QList<int>({1, 1, 1, 0, 0, 0, 0, 0, 0});
    // Both boxes are disabled, so the clicks have no effect and the flags equal the defaults.
    QTest::newRow("fixed boxes cannot be cleared")
        << QStringList({QStringLiteral("bodyText"), QStringLiteral("subject")})
        << QList<int>({1, 1, 1, 0, 0, 0, 0, 0, 0});
    // The click on senderEmail clears a box that was on, so the third flag drops to 0 while the
    // other six clicks each set one.
    QTest::newRow("every other box") << QStringList(
                                            {QStringLiteral("senderEmail"), QStringLiteral("senderName"),
                                             QStringLiteral("receiverNames"),
                                             QStringLiteral("internetHeader"), QStringLiteral("sendDate"),
                                             QStringLiteral("attachments"), QStringLiteral("ignoreFormat")})
                                     << QList<int>({1, 1, 0, 1, 1, 1, 1, 1, 1});
}

void TestWizardPages::criteriaPage()
{
    QFETCH(QStringList, clicks);
    QFETCH(QList<int>, flags);
    Open(COstrelPropSheet::PAGE_CRITERIA);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!Find<QCheckBox>(*m_wizard, "bodyText")->isEnabled());
    QVERIFY(!Find<QCheckBox>(*m_wizard, "subject")->isEnabled());
    QVERIFY(Find<QCheckBox>(*m_wizard, "senderEmail")->isEnabled());
    QComboBox* method = Find<QComboBox>(*m_wizard, "attachmentMethod");
    QVERIFY(method->isHidden() && !method->isEnabled());
    for (const QString& name : clicks)
        Click(Find<QCheckBox>(*m_wizard, name.toLatin1().constData()));
    // The box with the methods stays hidden, so its link to the attachments box can be seen only
    // in whether it is enabled.
    QCOMPARE(method->isEnabled(), clicks.contains(QStringLiteral("attachments")));
    QVERIFY(method->isHidden());

    // With all nine flags at zero beforehand, each 1 found later was written by Next, those of the
    // two fixed boxes included.
    m_scratch->Task.Criteria = ST_COMPARE_INFO{0, 0, 0, 0, 0, 0, 0, 0, 0};
    Next(*m_wizard);
    QCOMPARE(m_wizard->currentId(), int(COstrelPropSheet::PAGE_SUMMARY));
    const ST_COMPARE_INFO& c = m_scratch->Task.Criteria;
    // The fields are listed in the order of the table's flags, so a change to either has to be
    // made in both.
    QCOMPARE(QList<int>({c.CompareText, c.CompareSubject, c.CompareSenderEmail, c.CompareSenderName,
                         c.CompareReceiverName, c.CompareInternetHeader, c.CompareSendDate,
                         c.CompareAttachment, c.IgnoreBodyFormat}),
             flags);
    QCOMPARE(m_ui->Take(), QStringList());
}

// Each row of a _data() table runs with its own init() and cleanup(), so no row sees the wizard or
// task of another.
QTEST_MAIN(TestWizardPages)
#include "tst_wizardpages.moc"
