#pragma once

#include <deque>

#include "engine/IRunReporter.h"
#include "run/CRunGridModel.h"

#include <QDate>
#include <QTime>

// The results grid of a run: one row per duplicate in ten columns, the last hidden by default. Rows come in
// batches, each one insertion for the views.
class CResultGridModel : public CRunGridModel
{
    Q_OBJECT

public:
    enum EColumn
    {
        COL_STORE_NAME,
        COL_ICON,
        COL_ATTACHMENT,
        COL_FROM,
        COL_SUBJECT,
        COL_TO,
        COL_CREATED,
        COL_RECEIVED,
        COL_SIZE,
        COL_DUPLICATE_OF, // the kept copy's folder and received time; hidden until the user shows it
        COLUMN_COUNT,
    };

    // Images of the row image list that a result row uses.
    static constexpr int IMAGE_CLOSED_ENVELOPE = 0;
    static constexpr int IMAGE_OPEN_ENVELOPE = 1;
    static constexpr int IMAGE_PAPER_CLIP = 5;
    static constexpr int IMAGE_NONE = -1;

    // How every date cell shows its date and time, in the grid and in its report alike: ISO order,
    // 24 hours, no seconds, whatever the user's locale ("2024-03-01 09:05").
    static constexpr const char* DATE_TIME_FORMAT = "yyyy-MM-dd HH:mm";

    using CRunGridModel::CRunGridModel;

    // The displayed text of a date and time; empty for an invalid date.
    static QString FormatDateTime(const COleDateTime& value);

    // What a date cell sorts by: days since 1899-12-30 on a linear scale; null for an invalid date.
    static QVariant DateSortValue(const COleDateTime& value);

    // The calendar day of a date and time; an invalid date for an invalid one.
    static QDate CalendarDay(const COleDateTime& value);

    // Appends one row.
    void AddResultRow(const ST_RESULT_ROW& row);

    // Appends rows in their order, as one insertion.
    void AppendRows(const QList<ST_RESULT_ROW>& rows);

    // A row's values as the run handed them over.
    const ST_RESULT_ROW& Row(int row) const { return m_rows.at(size_t(row)).Values; }

    // The caption of the group of a row's cell when the grid is grouped by column: the location
    // itself; the attachment state; the calendar day of a date, in the user's locale.
    QString GetGroupCaption(int column, int row) const;

    QString ColumnCaption(int column) const override;
    int ColumnWidth(int column) const override;
    int HeaderImage(int column) const override;
    QString CellText(int row, int column) const override;
    bool IsAlwaysReported(int column) const override;
    bool IsShownByDefault(int column) const override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    // A date cell's value in the forms that showing, sorting and grouping read many times.
    struct ST_DATE_CELL
    {
        bool Valid = false;
        double Linear = 0.0; // days since 1899-12-30 on a linear scale, for sorting
        QDate Date;
        QTime Time;
    };

    struct CEntry
    {
        ST_RESULT_ROW Values;
        ST_DATE_CELL Created;
        ST_DATE_CELL Received;
    };

    static ST_DATE_CELL MakeDateCell(const COleDateTime& value);
    static QString DateCellText(const ST_DATE_CELL& cell);
    static const ST_DATE_CELL& DateCell(const CEntry& entry, COleDateTime ST_RESULT_ROW::*date);
    static QVariant Value(const CEntry& entry, int column);

    // A deque: appending never moves the rows already held, so a batch costs its own size only.
    std::deque<CEntry> m_rows;
};
