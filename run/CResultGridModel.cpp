#include "run/CResultGridModel.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace
{
struct ST_COLUMN
{
    const char* Caption;
    int Width;
    int HeaderImage;
};

// Header images: 0 page, 1 exclamation mark, 2 paper clip, 3 flag.
constexpr ST_COLUMN kColumns[CResultGridModel::COLUMN_COUNT] = {
    {"Store Name", 0, 0}, {"Icon", 20, 0},      {"Attachment", 20, 2},
    {"From", 150, -1},    {"Subject", 150, -1}, {"To", 140, -1},
    {"Created", 130, -1}, {"Received", 130, -1}, {"Size", 80, -1},
};

bool IsColumn(int column)
{
    return column >= 0 && column < CResultGridModel::COLUMN_COUNT;
}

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
    const double day = std::floor(linear);
    qint64 julian = kOriginJulianDay + qint64(day);
    qint64 ms = qint64(std::llround((linear - day) * double(kMsPerDay)));
    if (ms >= kMsPerDay)
    {
        ms -= kMsPerDay;
        ++julian;
    }
    cell.Date = QDate::fromJulianDay(julian);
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

void CResultGridModel::AddResultRow(const ST_RESULT_ROW& row)
{
    AppendRows({row});
}

void CResultGridModel::AppendRows(const QList<ST_RESULT_ROW>& rows)
{
    if (rows.isEmpty())
        return;
    const int first = int(m_rows.size());
    beginInsertRows(QModelIndex(), first, first + int(rows.size()) - 1);
    for (const ST_RESULT_ROW& row : rows)
        m_rows.push_back(CEntry{row, MakeDateCell(row.Created), MakeDateCell(row.Received)});
    endInsertRows();
}

int CResultGridModel::AttachmentImage(const ST_RESULT_ROW& row)
{
    return row.HasAttachments ? IMAGE_PAPER_CLIP : IMAGE_NONE;
}

QString CResultGridModel::GetGroupCaption(int column, int row) const
{
    if (!IsColumn(column) || row < 0 || size_t(row) >= m_rows.size())
        return {};
    const CEntry& entry = m_rows.at(size_t(row));
    const QString caption = ColumnCaption(column);
    switch (column)
    {
    case COL_STORE_NAME:
        return entry.Values.Location;
    case COL_ATTACHMENT:
        return QStringLiteral("%1: %2").arg(caption, AttachmentImage(entry.Values) != IMAGE_NONE
                                                         ? QStringLiteral("Has attached files")
                                                         : QStringLiteral("No attachment"));
    case COL_CREATED:
    case COL_RECEIVED:
    {
        const ST_DATE_CELL& value = column == COL_CREATED ? entry.Created : entry.Received;
        return QStringLiteral("%1: %2").arg(caption, QLocale().toString(value.Date, QLocale::ShortFormat));
    }
    case COL_ICON:
        // The icon cell has no text; its image says whether the item was read.
        return QStringLiteral("%1: %2").arg(caption, entry.Values.IconIndex == IMAGE_CLOSED_ENVELOPE
                                                         ? QStringLiteral("Unread")
                                                     : entry.Values.IconIndex == IMAGE_OPEN_ENVELOPE
                                                         ? QStringLiteral("Read")
                                                         : QString::number(entry.Values.IconIndex));
    default:
        return QStringLiteral("%1: %2").arg(caption, CellText(row, column));
    }
}

QString CResultGridModel::ColumnCaption(int column) const
{
    return IsColumn(column) ? QString::fromLatin1(kColumns[column].Caption) : QString();
}

int CResultGridModel::ColumnWidth(int column) const
{
    return IsColumn(column) ? kColumns[column].Width : 0;
}

int CResultGridModel::HeaderImage(int column) const
{
    return IsColumn(column) ? kColumns[column].HeaderImage : -1;
}

QString CResultGridModel::CellText(int row, int column) const
{
    if (row < 0 || size_t(row) >= m_rows.size())
        return {};
    const CEntry& entry = m_rows.at(size_t(row));
    switch (column)
    {
    case COL_STORE_NAME:
        return entry.Values.Location;
    case COL_FROM:
        return entry.Values.Sender;
    case COL_SUBJECT:
        return entry.Values.Subject;
    case COL_TO:
        return entry.Values.Recipients;
    case COL_CREATED:
        return DateCellText(entry.Created);
    case COL_RECEIVED:
        return DateCellText(entry.Received);
    case COL_SIZE:
        return QString::number(entry.Values.Size);
    default:
        // The icon and attachment cells show only an image.
        return {};
    }
}

bool CResultGridModel::IsAlwaysReported(int column) const
{
    // The location column is in every report although the grid gives it no width and groups by it.
    return column == COL_STORE_NAME;
}

int CResultGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CResultGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant CResultGridModel::Value(const CEntry& entry, int column) const
{
    switch (column)
    {
    case COL_STORE_NAME:
        return entry.Values.Location;
    case COL_ICON:
        return entry.Values.IconIndex;
    case COL_ATTACHMENT:
        return AttachmentImage(entry.Values);
    case COL_FROM:
        return entry.Values.Sender;
    case COL_SUBJECT:
        return entry.Values.Subject;
    case COL_TO:
        return entry.Values.Recipients;
    case COL_CREATED:
        return entry.Created.Valid ? QVariant(entry.Created.Linear) : QVariant();
    case COL_RECEIVED:
        return entry.Received.Valid ? QVariant(entry.Received.Linear) : QVariant();
    case COL_SIZE:
        return entry.Values.Size;
    default:
        return {};
    }
}

QVariant CResultGridModel::data(const QModelIndex& index, int role) const
{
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
        // All rows of one calendar day form one group.
        if (column == COL_CREATED)
            return entry.Created.Date;
        if (column == COL_RECEIVED)
            return entry.Received.Date;
        return Value(entry, column);
    case ImageIndexRole:
        if (column == COL_ICON)
            return entry.Values.IconIndex;
        if (column == COL_ATTACHMENT)
            return AttachmentImage(entry.Values);
        return {};
    case Qt::ForegroundRole:
        return QBrush(QColor::fromRgb(QRgb(0xFF000000u | RUN_COLOUR_RED)));
    case Qt::TextAlignmentRole:
        if (column == COL_SIZE)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}
