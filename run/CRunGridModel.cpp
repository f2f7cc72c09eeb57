/*
 * Turns a grid's cells and captions into a report table and answers a view's header queries,
 * building on the column and cell methods a derived model supplies. The report without arguments
 * gathers its columns and rows, then hands them to the overload that filters and copies texts.
 */
#include "run/CRunGridModel.h"

int CRunGridModel::HeaderImage(int) const
{
    return -1;
}

bool CRunGridModel::IsAlwaysReported(int) const
{
    return false;
}

bool CRunGridModel::IsShownByDefault(int) const
{
    return true;
}

ST_REPORT_TABLE CRunGridModel::ReportTable() const
{
    QList<int> columns;
    for (int column = 0; column < columnCount(); ++column)
    {
        // A column hidden by default is left out here even when IsAlwaysReported is true for it,
        // because the overload sees only the columns passed to it.
        if (IsShownByDefault(column))
            columns.append(column);
    }
    QList<int> rows;
    rows.reserve(rowCount());
    for (int row = 0; row < rowCount(); ++row)
        rows.append(row);
    return ReportTable(columns, {}, rows);
}

ST_REPORT_TABLE CRunGridModel::ReportTable(const QList<int>& columnOrder, const QList<int>& hiddenColumns,
                                           const QList<int>& rowOrder) const
{
    QList<int> columns;
    for (const int column : columnOrder)
    {
        // Stale indexes from a view are skipped, so ColumnCaption and CellText get only columns
        // that exist; a column listed twice is reported twice.
        if (column < 0 || column >= columnCount())
            continue;
        if (hiddenColumns.contains(column) && !IsAlwaysReported(column))
            continue;
        columns.append(column);
    }

    ST_REPORT_TABLE table;
    for (const int column : columns)
        table.Captions.append(ColumnCaption(column));
    table.Rows.reserve(rowOrder.size());
    for (const int row : rowOrder)
    {
        if (row < 0 || row >= rowCount())
            continue;
        QStringList cells;
        cells.reserve(columns.size());
        for (const int column : columns)
            cells.append(CellText(row, column));
        table.Rows.append(cells);
    }
    return table;
}

QVariant CRunGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Keeps the virtual column methods from seeing an invalid section.
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (role)
    {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return ColumnCaption(section);
    case ColumnWidthRole:
        return ColumnWidth(section);
    case HeaderImageRole:
        return HeaderImage(section);
    default:
        return {};
    }
}
