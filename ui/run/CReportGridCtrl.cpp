/*
 * Builds the results table of a run and keeps its parts in step: one model holds the rows, a
 * second arranges them into groups, and the tree view with its filter header shows them. Filter
 * text goes straight from the header to the group model, while columns dropped on or removed from
 * the group area pass through ApplyGrouping. A column is hidden while it is grouped or listed in
 * m_userHidden, and m_shownWidths remembers its width meanwhile. Clear replaces the results model,
 * so a pointer to it must not be kept across that call.
 */
#include "ui/run/CReportGridCtrl.h"

#include "run/CResultGridModel.h"
#include "ui/run/CFilterHeader.h"
#include "ui/run/CGroupByArea.h"
#include "ui/run/CReportGroupModel.h"
#include "ui/run/CReportTreeView.h"

#include <QMenu>
#include <QVBoxLayout>

namespace
{
// The location column has no width of its own (it is the group caption); shown, it needs one.
constexpr int kLocationShownWidth = 220;
} // namespace

CReportGridCtrl::CReportGridCtrl(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("resultsGrid"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_groupArea = new CGroupByArea(this);
    layout->addWidget(m_groupArea);

    m_results = new CResultGridModel(this);
    m_groups = new CReportGroupModel(this);
    m_groups->SetSourceModel(m_results);

    m_view = new CReportTreeView(this);
    m_view->setObjectName(QStringLiteral("resultsView"));
    m_header = new CFilterHeader(m_view);
    m_header->setObjectName(QStringLiteral("resultsHeader"));
    m_view->setHeader(m_header);
    m_view->SetGroupModel(m_groups);
    // Enabling sorting sorts at once by the header's current section, so the indicator is cleared
    // after this call, not before.
    m_view->setSortingEnabled(true);
    // No sort column until the user clicks one: rows stay in the order the run found them.
    m_header->setSortIndicator(-1, Qt::AscendingOrder);
    m_header->setStretchLastSection(false);
    m_header->setMinimumSectionSize(20);
    QList<int> filtered;
    for (int column = 0; column < CResultGridModel::COLUMN_COUNT; ++column)
    {
        if (column != CResultGridModel::COL_ICON && column != CResultGridModel::COL_ATTACHMENT)
            filtered.append(column);
    }
    m_header->SetFilterColumns(filtered);
    layout->addWidget(m_view, 1);

    // A model width of 80 stays 80, a width of 0 becomes 220. ApplyColumnWidths looks widths up by
    // column number, so the list must be full before its first call.
    for (int column = 0; column < CResultGridModel::COLUMN_COUNT; ++column)
    {
        const int width = m_results->ColumnWidth(column);
        m_shownWidths.append(width > 0 ? width : kLocationShownWidth);
    }
    for (int column = 0; column < CResultGridModel::COLUMN_COUNT; ++column)
    {
        if (!m_results->IsShownByDefault(column))
            m_userHidden.insert(column);
    }
    ApplyColumnWidths();

    // A right-click on the header shows and hides the columns.
    m_header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_header, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at)
            {
                QMenu* menu = ColumnMenu();
                // The menu is a child of the grid; without this, each right-click would leave one
                // more menu alive until the grid goes.
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(m_header->mapToGlobal(at));
            });

    connect(m_header, &CFilterHeader::FilterChanged, this,
            [this](int column, const QString& text) { m_groups->SetFilter(column, text); });
    connect(m_groupArea, &CGroupByArea::ColumnDropped, this, &CReportGridCtrl::GroupByColumn);
    connect(m_groupArea, &CGroupByArea::ColumnRemoved, this, &CReportGridCtrl::UngroupColumn);
    connect(m_groups, &QAbstractItemModel::modelReset, this, &CReportGridCtrl::ExpandAll);
    // New groups open as they appear, as the first ones did.
    connect(m_groups, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex& parent, int first, int last)
            {
                for (int row = first; row <= last; ++row)
                {
                    const QModelIndex index = m_groups->index(row, 0, parent);
                    // The signal also comes for data rows, which have nothing to expand.
                    if (m_groups->IsGroup(index))
                        m_view->expand(index);
                }
            });

    ApplyGrouping({CResultGridModel::COL_STORE_NAME});
}

CReportGridCtrl::~CReportGridCtrl()
{
    // The models go with the other children; by then this grid must hear nothing more from them.
    disconnect(m_groups, nullptr, this, nullptr);
    // This resets the group model, which would call ExpandAll had the disconnect not come first.
    // It also ends the group model's connections to the results model, whose deletion then starts
    // no rebuild.
    m_groups->SetSourceModel(nullptr);
}

void CReportGridCtrl::AppendRows(const QList<ST_RESULT_ROW>& rows)
{
    if (rows.isEmpty())
        return;
    // If the group model already syncs on a signal from this call, the Sync below finds equal row
    // counts and does nothing.
    m_results->AppendRows(rows);
    // The grouped view reads the rows once they are all in the results.
    m_groups->Sync();
}

void CReportGridCtrl::Clear()
{
    // The results model keeps what it is given; a fresh one starts the next run empty.
    CResultGridModel* old = m_results;
    m_results = new CResultGridModel(this);
    // The switch comes before the delete: it drops the connection to the old model's destroyed
    // signal, which would otherwise set the source back to null.
    m_groups->SetSourceModel(m_results);
    delete old;
}

void CReportGridCtrl::GroupByColumn(int column)
{
    if (column < 0 || column >= CResultGridModel::COLUMN_COUNT)
        return;
    // The new column goes last, so {3} and a drop of 5 give {3, 5}. A column already grouped keeps
    // its level.
    QList<int> columns = m_groups->GroupColumns();
    if (columns.contains(column))
        return;
    columns.append(column);
    ApplyGrouping(columns);
}

// The column reappears only if m_userHidden does not hold it too; the other grouped columns keep
// their nesting order.
void CReportGridCtrl::UngroupColumn(int column)
{
    QList<int> columns = m_groups->GroupColumns();
    if (!columns.removeOne(column))
        return;
    ApplyGrouping(columns);
}

QList<int> CReportGridCtrl::GroupColumns() const
{
    return m_groups->GroupColumns();
}

// ApplyColumnWidths asks this for grouped columns; an answer of false would leave such a column
// visible beside its groups.
bool CReportGridCtrl::HideColumnOnGroup(int) const
{
    return true;
}

// The group keys decide first. Rows with different keys never give 0: if their values compare as
// equal, the lower row number goes first, so rows 4 and 9 give -1.
int CReportGridCtrl::CompareGroupValues(int rowA, int rowB, int column) const
{
    const QVariant a = m_results->data(m_results->index(rowA, column), CRunGridModel::GroupKeyRole);
    const QVariant b = m_results->data(m_results->index(rowB, column), CRunGridModel::GroupKeyRole);
    if (a == b)
        return 0;
    const int order = m_groups->CompareRows(rowA, rowB, column);
    return order != 0 ? order : (rowA < rowB ? -1 : 1);
}

QString CReportGridCtrl::GetGroupCaption(int column, int row) const
{
    return m_results->GetGroupCaption(column, row);
}

void CReportGridCtrl::ApplyGrouping(const QList<int>& columns)
{
    // A hidden column keeps its width for the day it shows again.
    for (int column = 0; column < CResultGridModel::COLUMN_COUNT; ++column)
    {
        // A hidden section reports size 0, so the widths are read before the new grouping hides
        // anything.
        if (!m_header->isSectionHidden(column) && m_header->sectionSize(column) > 0)
            m_shownWidths[column] = m_header->sectionSize(column);
    }
    m_groups->SetGroupColumns(columns);
    ApplyColumnWidths();
    QStringList captions;
    // Read back from the group model, which drops duplicates and columns out of range, so that
    // captions and columns match one to one.
    for (const int column : m_groups->GroupColumns())
        captions.append(m_results->ColumnCaption(column));
    m_groupArea->SetColumns(m_groups->GroupColumns(), captions);
    ExpandAll();
}

void CReportGridCtrl::ApplyColumnWidths()
{
    const QList<int>& grouped = m_groups->GroupColumns();
    for (int column = 0; column < CResultGridModel::COLUMN_COUNT; ++column)
    {
        // The two reasons to hide are independent: ungrouping does not reveal a column the user
        // hid, and hiding a column does not end its grouping.
        const bool hide =
            (grouped.contains(column) && HideColumnOnGroup(column)) || m_userHidden.contains(column);
        m_header->setSectionHidden(column, hide);
        if (!hide)
            m_view->setColumnWidth(column, m_shownWidths.at(column));
    }
}

QMenu* CReportGridCtrl::ColumnMenu()
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("columnMenu"));
    for (int column = 0; column < CResultGridModel::COLUMN_COUNT; ++column)
    {
        QString caption = m_results->ColumnCaption(column);
        QAction* action = menu->addAction(caption);
        action->setCheckable(true);
        // Set before the connect, so that building the menu does not call ShowColumn. A column
        // hidden only by grouping is still checked.
        action->setChecked(!m_userHidden.contains(column));
        action->setData(column);
        connect(action, &QAction::toggled, this, [this, column](bool shown) { ShowColumn(column, shown); });
    }
    return menu;
}

void CReportGridCtrl::ShowColumn(int column, bool shown)
{
    if (column < 0 || column >= CResultGridModel::COLUMN_COUNT)
        return;
    // Saved before the column is hidden, as its size then reads 0.
    if (!m_header->isSectionHidden(column) && m_header->sectionSize(column) > 0)
        m_shownWidths[column] = m_header->sectionSize(column);
    if (shown)
        m_userHidden.remove(column);
    else
        m_userHidden.insert(column);
    // A grouped column stays hidden even when shown is true; the choice takes effect once it is
    // ungrouped.
    ApplyColumnWidths();
}

void CReportGridCtrl::ExpandAll()
{
    if (!m_groups->GroupColumns().isEmpty())
        m_view->expandAll();
}

// Walks the header by visual position, so a column 5 dragged to the front comes first in order.
// The hidden list holds columns hidden by grouping as well as by the user.
ST_REPORT_TABLE CReportGridCtrl::ReportTable() const
{
    QList<int> order;
    QList<int> hidden;
    for (int visual = 0; visual < m_header->count(); ++visual)
    {
        const int logical = m_header->logicalIndex(visual);
        order.append(logical);
        if (m_header->isSectionHidden(logical))
            hidden.append(logical);
    }
    return m_results->ReportTable(order, hidden, m_groups->DisplayRows());
}
