#pragma once

#include "engine/IRunReporter.h"
#include "run/CReportWriter.h"

#include <QList>
#include <QSet>
#include <QWidget>

class CFilterHeader;
class QMenu;
class CGroupByArea;
class CReportGroupModel;
class CReportTreeView;
class CResultGridModel;

// The results grid of the run window: one row per duplicate, grouped by location from the start; the
// column of the copy each duplicate duplicates is hidden until the user shows it from the header's
// menu (right-click), which shows and hides every column. A column header dragged onto the group-by area
// groups by that column and hides it; the filter row under the header keeps the rows whose text contains what
// was typed; a click on a header sorts the rows of every group.
class CReportGridCtrl : public QWidget
{
    Q_OBJECT

public:
    explicit CReportGridCtrl(QWidget* parent = nullptr);
    ~CReportGridCtrl() override;

    // Appends a run's rows, as one batch.
    void AppendRows(const QList<ST_RESULT_ROW>& rows);

    // Removes every row, for a new run; grouping, filter and sorting stay.
    void Clear();

    // Groups by a column as well (innermost), hiding it.
    void GroupByColumn(int column);

    // Ends the grouping by a column and shows it again.
    void UngroupColumn(int column);

    // The columns grouped by, outermost first.
    QList<int> GroupColumns() const;

    // Shows or hides a column as the header's menu does.
    void ShowColumn(int column, bool shown);

    // The header's menu: one checkable entry per column, checked while the user shows it.
    QMenu* ColumnMenu();

    // Every column the grid groups by leaves the visible columns.
    bool HideColumnOnGroup(int column) const;

    // 0 when two rows of the results belong to one group of the column (dates: the same calendar
    // day), else their order.
    int CompareGroupValues(int rowA, int rowB, int column) const;

    // The caption of the group that a row of the results forms for a column.
    QString GetGroupCaption(int column, int row) const;

    // What a report of the grid holds: the visible columns in display order (the location column
    // always) and the rows that pass the filter, in display order.
    ST_REPORT_TABLE ReportTable() const;

    CResultGridModel* ResultModel() const { return m_results; }
    CReportGroupModel* GroupModel() const { return m_groups; }
    CReportTreeView* View() const { return m_view; }
    CFilterHeader* Header() const { return m_header; }
    CGroupByArea* GroupArea() const { return m_groupArea; }

private:
    void ApplyGrouping(const QList<int>& columns);
    void ApplyColumnWidths();
    void ExpandAll();

    CResultGridModel* m_results = nullptr;
    CReportGroupModel* m_groups = nullptr;
    CReportTreeView* m_view = nullptr;
    CFilterHeader* m_header = nullptr;
    CGroupByArea* m_groupArea = nullptr;
    QList<int> m_shownWidths;
    QSet<int> m_userHidden; // hidden by the user (or by default), grouped or not
};
