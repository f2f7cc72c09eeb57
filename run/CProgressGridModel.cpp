/*
 * Keeps one row per progress line of a run and serves the rows to Qt views. A caller adds a row,
 * keeps the returned number and passes it to the setters; the number stays valid because rows are
 * only appended. Each setter stores its values and announces one changed cell, after which views
 * ask data() again, which takes its display text from CellText.
 */
#include "run/CProgressGridModel.h"

int CProgressGridModel::AddProgressRow(const QString& folderText)
{
    // The size before the append is the new row's number, so the first row gets 0 and the second
    // 1.
    const int row = int(m_rows.size());
    // Qt wants the first and last new row number before the list changes; appending outside the
    // begin/end pair would leave attached views and proxies with a wrong row count.
    beginInsertRows(QModelIndex(), row, row);
    ST_PROGRESS_ROW added;
    added.FolderText = folderText;
    m_rows.append(added);
    endInsertRows();
    return row;
}

void CProgressGridModel::SetProgressStatus(int row, const QString& text, RunColour colour)
{
    if (row < 0 || row >= m_rows.size())
        return;
    m_rows[row].Status = text;
    m_rows[row].StatusColour = colour;
    const QModelIndex cell = index(row, COL_STATUS);
    // These are the roles data() derives from the text and the colour. A further role built on
    // them must be listed here too, or views that heed the list keep the old value.
    Q_EMIT dataChanged(cell, cell, {Qt::DisplayRole, SortRole, GroupKeyRole, TextColourRole});
}

void CProgressGridModel::SetProgressCount(int row, int count, RunColour colour)
{
    if (row < 0 || row >= m_rows.size())
        return;
    // The flag tells a count of 0, shown as "0", from a count not yet set, shown as an empty cell.
    m_rows[row].HasCount = true;
    m_rows[row].Count = count;
    m_rows[row].CountColour = colour;
    const QModelIndex cell = index(row, COL_DUPLICATES);
    Q_EMIT dataChanged(cell, cell, {Qt::DisplayRole, SortRole, GroupKeyRole, TextColourRole});
}

QString CProgressGridModel::ColumnCaption(int column) const
{
    switch (column)
    {
    case COL_FOLDER_NAME:
        return QStringLiteral("Folder Name");
    case COL_STATUS:
        return QStringLiteral("Task Progress Status");
    case COL_DUPLICATES:
        return QStringLiteral("Duplicate Item(s) Found");
    default:
        return {};
    }
}

int CProgressGridModel::ColumnWidth(int column) const
{
    return column >= 0 && column < COLUMN_COUNT ? 500 : 0;
}

QString CProgressGridModel::CellText(int row, int column) const
{
    if (row < 0 || row >= m_rows.size())
        return {};
    const ST_PROGRESS_ROW& r = m_rows.at(row);
    switch (column)
    {
    case COL_FOLDER_NAME:
        return r.FolderText;
    case COL_STATUS:
        return r.Status;
    case COL_DUPLICATES:
        return r.HasCount ? QString::number(r.Count) : QString();
    default:
        return {};
    }
}

int CProgressGridModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CProgressGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant CProgressGridModel::data(const QModelIndex& index, int role) const
{
    // Refuses invalid, foreign, out-of-range and child indexes, so the row can be read below
    // without a further range check.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ST_PROGRESS_ROW& r = m_rows.at(index.row());
    switch (role)
    {
    case Qt::DisplayRole:
        return CellText(index.row(), index.column());
    case SortRole:
    case GroupKeyRole:
        // The count is handed out as a number, so that 9 sorts before 10; as text "10" would come
        // first. A count not yet set gives an invalid QVariant.
        if (index.column() == COL_DUPLICATES)
            return r.HasCount ? QVariant(r.Count) : QVariant();
        return CellText(index.row(), index.column());
    case TextColourRole:
        // The folder cell keeps the grid's own text colour.
        if (index.column() == COL_STATUS)
            return r.StatusColour;
        if (index.column() == COL_DUPLICATES)
            return r.CountColour;
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == COL_DUPLICATES)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}
