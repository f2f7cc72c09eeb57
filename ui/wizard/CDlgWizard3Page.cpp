/*
 * Builds the date page and turns its state into the task's period settings. Two exclusive radio
 * buttons pick the mode, and OnModeChanged enables just the widgets which that mode uses. Manual
 * ranges exist only as text in the table cells: OnAdd gets them from a dialog, AddRange inserts
 * them and OnRemove deletes the selected rows. validatePage reads the widgets back and writes to
 * the task only once its check has passed.
 */
#include "ui/wizard/CDlgWizard3Page.h"

#include "tasks/CTaskChecks.h"
#include "tasks/CTaskInfo.h"
#include "ui/wizard/CDlgDateTimeSelection.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTableWidget>

CDlgWizard3Page::CDlgWizard3Page(CTaskInfo& task, QWidget* parent)
    : CWizardPage(
          task, QStringLiteral("Period"),
          QStringLiteral("Choose which items are searched by their date: a period counted back from the day "
                         "of the run, or date ranges of your own."),
          QStringLiteral("header-dates"), parent),
      m_predefined(new QRadioButton(QStringLiteral("Select predefined period"))),
      m_manual(new QRadioButton(QStringLiteral("Specify Time period manually"))), m_period(new QComboBox),
      m_ranges(new QTableWidget(0, 2)),
      m_add(new QPushButton(QIcon(QStringLiteral(":/wizard/images/button-add.png")), QStringLiteral("&Add"))),
      m_remove(new QPushButton(QIcon(QStringLiteral(":/wizard/images/button-remove.png")),
                               QStringLiteral("&Remove")))
{
    m_predefined->setObjectName(QStringLiteral("predefinedPeriod"));
    m_manual->setObjectName(QStringLiteral("manualPeriod"));
    m_period->setObjectName(QStringLiteral("period"));
    m_ranges->setObjectName(QStringLiteral("ranges"));
    m_add->setObjectName(QStringLiteral("addRange"));
    m_remove->setObjectName(QStringLiteral("removeRange"));

    // validatePage stores the position of the chosen entry, not its text, so the order here is
    // part of the saved task: "Latest 1 month items" is stored as 4. An entry put in the middle
    // would shift the meaning of those after it.
    m_period->addItems({QStringLiteral("All Time"), QStringLiteral("Latest 1 week items"),
                        QStringLiteral("Latest 2 week items"), QStringLiteral("Latest 3 week items"),
                        QStringLiteral("Latest 1 month items"), QStringLiteral("Latest 3 month items"),
                        QStringLiteral("Latest 6 month items"), QStringLiteral("Latest 9 month items"),
                        QStringLiteral("Latest 1 Year items"), QStringLiteral("Latest 2 Year items"),
                        QStringLiteral("Latest 3 Year items")});
    m_period->setCurrentIndex(0);
    // Eleven matches the number of entries, so the list opens without scrolling.
    m_period->setMaxVisibleItems(11);

    m_ranges->setHorizontalHeaderLabels({QStringLiteral("Start date"), QStringLiteral("End date")});
    m_ranges->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_ranges->horizontalHeader()->setSectionsClickable(false);
    m_ranges->setColumnWidth(0, 200);
    m_ranges->horizontalHeader()->setStretchLastSection(true);
    m_ranges->verticalHeader()->hide();
    m_ranges->verticalHeader()->setDefaultSectionSize(m_ranges->fontMetrics().height() + 6);
    m_ranges->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_ranges->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Cells can't be edited, so their text stays as AddRange wrote it.
    m_ranges->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_ranges->setShowGrid(true);
    // Rows are selected by a click only, never by the pointer resting on them, so that moving the
    // pointer to Remove cannot change which rows are removed.

    m_add->setToolTip(QStringLiteral("Add date range"));
    m_remove->setToolTip(QStringLiteral("Remove date range"));

    // Adding the widgets to this layout makes them children of the page, which then owns them.
    // Column 0 indents the period box under its radio button, column 1 takes the spare width and
    // so pushes the two buttons to the right, and row 4 gives the table the spare height.
    QGridLayout* grid = new QGridLayout(this);
    grid->setContentsMargins(20, 6, 20, 0);
    grid->setVerticalSpacing(6);
    grid->addWidget(m_predefined, 0, 0, 1, 4);
    grid->addWidget(m_period, 1, 1, 1, 1);
    grid->setColumnMinimumWidth(0, 24);
    grid->setRowMinimumHeight(2, 10);
    grid->addWidget(m_manual, 3, 0, 1, 2);
    grid->addWidget(m_add, 3, 2);
    grid->addWidget(m_remove, 3, 3);
    grid->addWidget(m_ranges, 4, 0, 1, 4);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(4, 1);

    // The signal isn't connected yet, so the enabled states are set by a direct call.
    m_predefined->setChecked(true);
    OnModeChanged();

    // The radio buttons exclude each other, so a change of mode in either direction toggles this
    // one and a single connection is enough.
    connect(m_predefined, &QRadioButton::toggled, this, &CDlgWizard3Page::OnModeChanged);
    connect(m_add, &QPushButton::clicked, this, &CDlgWizard3Page::OnAdd);
    connect(m_remove, &QPushButton::clicked, this, &CDlgWizard3Page::OnRemove);
}

void CDlgWizard3Page::OnModeChanged()
{
    const bool manual = m_manual->isChecked();
    m_ranges->setEnabled(manual);
    m_add->setEnabled(manual);
    m_remove->setEnabled(manual);
    m_period->setEnabled(!manual);
}

void CDlgWizard3Page::OnAdd()
{
    // Cancelling the dialog leaves the table as it was.
    CDlgDateTimeSelection dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    AddRange(dialog.GetStartDate().FormatDate(), dialog.GetEndDate().FormatDate());
}

void CDlgWizard3Page::AddRange(const QString& start, const QString& end)
{
    // Ranges are compared as formatted text, and both ends must match. A repeated range is dropped
    // without a message, while overlapping ranges are accepted.
    for (int row = 0; row < m_ranges->rowCount(); ++row)
    {
        if (m_ranges->item(row, 0)->text() == start && m_ranges->item(row, 1)->text() == end)
            return;
    }
    m_ranges->insertRow(0);
    m_ranges->setItem(0, 0, new QTableWidgetItem(start));
    m_ranges->setItem(0, 1, new QTableWidgetItem(end));
}

void CDlgWizard3Page::OnRemove()
{
    // A selected row yields one index per column, so the set merges them: rows 0 and 2 give four
    // indexes but two entries, and the loop below removes 2, then 0.
    QSet<int> rows;
    for (const QModelIndex& index : m_ranges->selectionModel()->selectedIndexes())
        rows.insert(index.row());
    if (rows.isEmpty())
    {
        ShowMessage(QStringLiteral("Please select a date range to remove."));
        return;
    }
    // From the bottom up, so that the rows still to go keep their numbers.
    for (int row = m_ranges->rowCount() - 1; row >= 0; --row)
    {
        if (rows.contains(row))
            m_ranges->removeRow(row);
    }
}

bool CDlgWizard3Page::validatePage()
{
    // Both lists stay empty in predefined mode, which clears ranges stored by an earlier pass
    // although the table keeps its rows.
    QStringList starts;
    QStringList ends;
    if (m_manual->isChecked())
    {
        // An empty string means the count is accepted; otherwise it is the message to show, and
        // the task stays unchanged.
        const QString refusal = TaskChecks::DateRangeCount(m_ranges->rowCount());
        if (!refusal.isEmpty())
        {
            ShowMessage(refusal);
            return false;
        }
        for (int row = 0; row < m_ranges->rowCount(); ++row)
        {
            starts.append(m_ranges->item(row, 0)->text());
            ends.append(m_ranges->item(row, 1)->text());
        }
    }
    m_task.Period.IfPredefined = m_predefined->isChecked() ? 1 : 0;
    m_task.Period.PredefinedOption = m_period->currentIndex();
    m_task.Period.StartDates = starts;
    m_task.Period.EndDates = ends;
    return true;
}
