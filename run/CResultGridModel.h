#pragma once

#include "engine/IRunReporter.h"
#include "run/CRunGridModel.h"

#include <QDateTime>

// The results grid of a run: one row per duplicate in nine columns. Rows come in batches, each one
// insertion for the views.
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
        COLUMN_COUNT,
    };

    // Images of the row image list that a result row uses.
    static constexpr int IMAGE_CLOSED_ENVELOPE = 0;
    static constexpr int IMAGE_OPEN_ENVELOPE = 1;
    static constexpr int IMAGE_PAPER_CLIP = 5;
    static constexpr int IMAGE_NONE = -1;

    // How every date cell shows its date and time, in the grid and in its report alike.
    static constexpr const char* DATE_TIME_FORMAT = "yyyy-MM-dd HH:mm";

    using CRunGridModel::CRunGridModel;

    // The displayed text of a date and time; empty for an invalid date.
    static QString FormatDateTime(const COleDateTime& value);

    // Appends one row.
    void AddResultRow(const ST_RESULT_ROW& row);

    // Appends rows in their order, as one insertion.
    void AppendRows(const QList<ST_RESULT_ROW>& rows);

    // A row's values as the run handed them over.
    const ST_RESULT_ROW& Row(int row) const { return m_rows.at(row).Values; }

    // The caption of the group of a row's cell when the grid is grouped by column: the location
    // itself; the attachment state; the calendar day of a date, in the user's locale.
    QString GetGroupCaption(int column, int row) const;

    QString ColumnCaption(int column) const override;
    int ColumnWidth(int column) const override;
    int HeaderImage(int column) const override;
    QString CellText(int row, int column) const override;
    bool IsAlwaysReported(int column) const override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    struct CEntry
    {
        ST_RESULT_ROW Values;
        QDateTime Created; // the dates once converted, as sorting and grouping read them many times
        QDateTime Received;
    };

    static int AttachmentImage(const ST_RESULT_ROW& row);
    QVariant Value(const CEntry& entry, int column) const;

    QList<CEntry> m_rows;
};
