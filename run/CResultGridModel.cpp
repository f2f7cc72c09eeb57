/*
 * Holds a run's result rows and answers the views' requests for text, sort values, group keys and
 * images. Each appended row is stored together with its two dates already split into day, time and
 * linear number, so scrolling, sorting and grouping read stored parts instead of converting again.
 * What differs between columns comes from the CResultColumns table: a column with its Date member
 * set is served from the split cells, the others through the table's own functions on the row's
 * values.
 */
#include "run/CResultGridModel.h"

#include "run/CResultColumns.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace
{
// Adding whole days of the linear scale to this number gives a Julian day without any calendar
// work.
const qint64 kOriginJulianDay = QDate(1899, 12, 30).toJulianDay();
constexpr qint64 kMsPerDay = 86400000;
} // namespace

CResultGridModel::ST_DATE_CELL CResultGridModel::MakeDateCell(const COleDateTime& value)
{
    // The value already is a local date and time, so it is split by arithmetic: a local QDateTime would
    // ask the time zone rules on every row, which a run of 100,000 duplicates cannot afford.
    ST_DATE_CELL cell;
    if (!value.IsValid())
        return cell;
    const double linear = value.DaysSince(COleDateTime(0.0));
    // Far beyond any calendar the day number would not fit an integer.
    if (!std::isfinite(linear) || std::fabs(linear) > 1e9)
        return cell;
    // Floor, not truncation, keeps the time of day from going negative before the origin: -0.75
    // gives day -1 and a rest of 0.25, which is 06:00 on 1899-12-29.
    const double day = std::floor(linear);
    qint64 julian = kOriginJulianDay + qint64(day);
    qint64 ms = qint64(std::llround((linear - day) * double(kMsPerDay)));
    // Rounding can reach a full day: a rest of 0.999999999999 becomes 86400000 ms, which QTime
    // does not accept. It is carried over as 00:00 of the next day.
    if (ms >= kMsPerDay)
    {
        ms -= kMsPerDay;
        ++julian;
    }
    cell.Date = QDate::fromJulianDay(julian);
    // Valid is set only after this test. CalendarDay reads Date without asking for Valid, so each
    // early return has to leave an invalid Date behind.
    if (!cell.Date.isValid())
        return cell;
    cell.Valid = true;
    cell.Linear = linear;
    cell.Time = QTime::fromMSecsSinceStartOfDay(int(ms));
    return cell;
}

QString CResultGridModel::DateCellText(const ST_DATE_CELL& cell)
{
    if (!cell.Valid)
        return {};
    // UTC only carries the two parts to the formatter; no zone rule is applied.
    return QDateTime(cell.Date, cell.Time, Qt::UTC).toString(QString::fromLatin1(DATE_TIME_FORMAT));
}

QString CResultGridModel::FormatDateTime(const COleDateTime& value)
{
    return DateCellText(MakeDateCell(value));
}

QVariant CResultGridModel::DateSortValue(const COleDateTime& value)
{
    const ST_DATE_CELL cell = MakeDateCell(value);
    return cell.Valid ? QVariant(cell.Linear) : QVariant();
}

QDate CResultGridModel::CalendarDay(const COleDateTime& value)
{
    return MakeDateCell(value).Date;
}

// Picks the stored cell that belongs to a column's member pointer. Whatever is not Created is
// answered with Received, so a third date column would need its own cell and its own case here.
const CResultGridModel::ST_DATE_CELL& CResultGridModel::DateCell(const CEntry& entry,
                                                                 COleDateTime ST_RESULT_ROW::*date)
{
    return date == &ST_RESULT_ROW::Created ? entry.Created : entry.Received;
}

void CResultGridModel::AddResultRow(const ST_RESULT_ROW& row)
{
    AppendRows({row});
}

void CResultGridModel::AppendRows(const QList<ST_RESULT_ROW>& rows)
{
    if (rows.isEmpty())
        return;
    const int first = int(m_rows.size());
    // The last row of the range is inclusive: three rows added to five are announced as 5 to 7. An
    // empty batch would announce a last row before the first, hence the return above.
    beginInsertRows(QModelIndex(), first, first + int(rows.size()) - 1);
    for (const ST_RESULT_ROW& row : rows)
        m_rows.push_back(CEntry{row, MakeDateCell(row.Created), MakeDateCell(row.Received)});
    endInsertRows();
}

QString CResultGridModel::GetGroupCaption(int column, int row) const
{
    if (!CResultColumns::IsColumn(column) || row < 0 || size_t(row) >= m_rows.size())
        return {};
    return CResultColumns::At(column).GroupCaption(m_rows.at(size_t(row)).Values, ColumnCaption(column));
}

QString CResultGridModel::ColumnCaption(int column) const
{
    return CResultColumns::Caption(column);
}

int CResultGridModel::ColumnWidth(int column) const
{
    return CResultColumns::IsColumn(column) ? CResultColumns::At(column).Width : 0;
}

int CResultGridModel::HeaderImage(int column) const
{
    return CResultColumns::IsColumn(column) ? CResultColumns::At(column).HeaderImage : -1;
}

QString CResultGridModel::CellText(int row, int column) const
{
    // The bounds are tested here because this can be called with a bare row and column, not only
    // through data, which has checked its index.
    if (row < 0 || size_t(row) >= m_rows.size() || !CResultColumns::IsColumn(column))
        return {};
    const CEntry& entry = m_rows.at(size_t(row));
    const ST_RESULT_COLUMN& info = CResultColumns::At(column);
    // Date cells were split once when the row came in; the rest is read from the row.
    if (info.Date)
        return DateCellText(DateCell(entry, info.Date));
    return info.Text(entry.Values);
}

bool CResultGridModel::IsShownByDefault(int column) const
{
    return column != COL_DUPLICATE_OF;
}

bool CResultGridModel::IsAlwaysReported(int column) const
{
    // The location column is in every report although the grid gives it no width and groups by it.
    return column == COL_STORE_NAME;
}

int CResultGridModel::rowCount(const QModelIndex& parent) const
{
    // The rows form a flat table, so a valid parent, which is a cell, has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CResultGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant CResultGridModel::Value(const CEntry& entry, int column)
{
    if (!CResultColumns::IsColumn(column))
        return {};
    const ST_RESULT_COLUMN& info = CResultColumns::At(column);
    if (info.Date)
    {
        const ST_DATE_CELL& cell = DateCell(entry, info.Date);
        // The same number that DateSortValue gives for the unsplit date, null for an invalid one.
        return cell.Valid ? QVariant(cell.Linear) : QVariant();
    }
    return info.SortValue(entry.Values);
}

QVariant CResultGridModel::data(const QModelIndex& index, int role) const
{
    // From here on the row and column are known to lie within rowCount and columnCount, so the
    // lookups below need no tests of their own.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const CEntry& entry = m_rows.at(size_t(index.row()));
    const int column = index.column();
    switch (role)
    {
    case Qt::DisplayRole:
        return CellText(index.row(), column);
    case SortRole:
        return Value(entry, column);
    case GroupKeyRole:
    {
        // All rows of one calendar day form one group.
        const ST_RESULT_COLUMN& info = CResultColumns::At(column);
        // The key drops the time: 09:05 and 23:40 of one day differ under SortRole but share this
        // key. Rows with an invalid date share the invalid QDate.
        if (info.Date)
            return DateCell(entry, info.Date).Date;
        return Value(entry, column);
    }
    case ImageIndexRole:
    {
        const ST_RESULT_COLUMN& info = CResultColumns::At(column);
        // A column without an image function answers with an empty variant, not with an image
        // number.
        if (info.ImageIndex)
            return info.ImageIndex(entry.Values);
        return {};
    }
    case TextColourRole:
        return RUN_COLOUR_RED;
    case Qt::TextAlignmentRole:
        if (CResultColumns::At(column).AlignRight)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}
