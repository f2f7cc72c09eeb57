/*
 * Lists the journal's runs in a table and lets the user undo one. Refresh turns each CJournalFile
 * into a row and stores the run's id, and whether it can be undone, as hidden item data.
 * OnSelectionChanged reads that data to enable the undo button; OnUndo passes the id to CUndoRun
 * and rebuilds the list when that reports success.
 */
#include "ui/main/CDlgHistory.h"

#include "mailstore/journal/CJournalFile.h"
#include "ui/run/CUndoRun.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace
{
// The values are column indexes, so their order must match the header labels set in the
// constructor.
enum EColumn
{
    COL_STARTED,
    COL_TASK,
    COL_CHANGES,
    COL_UNDONE,
};
constexpr int kRunIdRole = Qt::UserRole;
constexpr int kUndoableRole = Qt::UserRole + 1;
} // namespace

CDlgHistory::CDlgHistory(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("historyDialog"));
    setWindowTitle(QStringLiteral("History"));
    auto* layout = new QVBoxLayout(this);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("historyList"));
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHeaderLabels({QStringLiteral("Started"), QStringLiteral("Task"), QStringLiteral("Changes"),
                             QStringLiteral("Undone")});
    m_list->header()->setSectionResizeMode(COL_TASK, QHeaderView::Stretch);
    m_list->header()->setStretchLastSection(false);
    m_list->setMinimumWidth(560);
    layout->addWidget(m_list);

    auto* buttons = new QDialogButtonBox(this);
    m_undo = buttons->addButton(QStringLiteral("&Undo Run"), QDialogButtonBox::ActionRole);
    m_undo->setObjectName(QStringLiteral("undoRunButton"));
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("closeButton"));
    layout->addWidget(buttons);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_undo, &QPushButton::clicked, this, &CDlgHistory::OnUndo);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CDlgHistory::OnSelectionChanged);
    Refresh();
}

void CDlgHistory::Refresh()
{
    // The id is copied out before clear() deletes the items, so that the same run can be selected
    // again among the new rows.
    const QString selected =
        m_list->currentItem() ? m_list->currentItem()->data(COL_STARTED, kRunIdRole).toString() : QString();
    m_list->clear();
    QTreeWidgetItem* current = nullptr;
    for (const CJournalFile& run : CJournalFile::History())
    {
        auto* item = new QTreeWidgetItem(m_list);
        // A start of 12:00:00Z shows as 13:00:00 in a zone one hour ahead of UTC; text that does
        // not parse as an ISO date is shown unchanged.
        const QDateTime start = QDateTime::fromString(run.Start(), Qt::ISODate);
        item->setText(COL_STARTED, start.isValid()
                                       ? start.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                       : run.Start());
        item->setText(COL_TASK, run.Task());
        item->setText(COL_CHANGES, QString::number(run.ChangeCount()));
        item->setTextAlignment(COL_CHANGES, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(COL_UNDONE, run.Undone() ? QStringLiteral("Yes") : QString());
        item->setData(COL_STARTED, kRunIdRole, run.Id());
        // A run with 0 changes has nothing to take back, so it counts as not undoable even though
        // it was never undone.
        item->setData(COL_STARTED, kUndoableRole, !run.Undone() && run.ChangeCount() > 0);
        if (run.Id() == selected)
            current = item;
    }
    m_list->setCurrentItem(current);
    // Called directly because an empty history changes no selection and so sends no signal, while
    // the button starts out enabled.
    OnSelectionChanged();
}

void CDlgHistory::OnSelectionChanged()
{
    const QTreeWidgetItem* item = m_list->currentItem();
    // An item can stay current after it is deselected, so both states are tested.
    m_undo->setEnabled(item && item->isSelected() && item->data(COL_STARTED, kUndoableRole).toBool());
}

void CDlgHistory::OnUndo()
{
    const QTreeWidgetItem* item = m_list->currentItem();
    if (!item)
        return;
    const QString what = QStringLiteral("\"%1\" of %2").arg(item->text(COL_TASK), item->text(COL_STARTED));
    // Refresh deletes the item, so it must not be used after this call.
    if (CUndoRun::ConfirmAndUndo(this, item->data(COL_STARTED, kRunIdRole).toString(), what))
        Refresh();
}
