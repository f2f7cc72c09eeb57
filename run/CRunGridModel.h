#pragma once

#include "run/CReportWriter.h"

#include <QAbstractTableModel>
#include <QList>

// What the two grids of a run have in common: fixed columns with captions and widths, displayed
// texts per cell, and the report of what a view shows. Used on one thread only, the one that owns it.
class CRunGridModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // Roles beyond Qt's own.
    enum ERole
    {
        SortRole = Qt::UserRole, // a cell's value: text, number, or a date's days since 1899-12-30 (double)
        GroupKeyRole,            // equal for cells of one group (a date cell: its calendar day)
        ImageIndexRole,          // index into the row image list of an image cell, -1 for none
        ColumnWidthRole,         // header: the column's width in pixels
        HeaderImageRole, // header: index into the header image list shown instead of the caption, -1 for none
        TextColourRole,  // a cell's text colour as a RunColour (0xRRGGBB); none for the view's own colour
    };

    using QAbstractTableModel::QAbstractTableModel;

    // The caption of a column.
    virtual QString ColumnCaption(int column) const = 0;

    // The width of a column in pixels.
    virtual int ColumnWidth(int column) const = 0;

    // The header image of a column, -1 when its caption is shown.
    virtual int HeaderImage(int column) const;

    // The text a cell shows, which is also the text its report writes.
    virtual QString CellText(int row, int column) const = 0;

    // True for a column that a report contains even while the view hides it.
    virtual bool IsAlwaysReported(int column) const;

    // False for a column a view hides until the user shows it; the report of the model alone
    // leaves it out.
    virtual bool IsShownByDefault(int column) const;

    // The report of every column and every row in model order.
    ST_REPORT_TABLE ReportTable() const;

    // The report of a view: its columns in display order without the hidden ones (columns that are
    // always reported stay), and its rows in display order.
    ST_REPORT_TABLE ReportTable(const QList<int>& columnOrder, const QList<int>& hiddenColumns,
                                const QList<int>& rowOrder) const;

    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
};
