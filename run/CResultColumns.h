#pragma once

#include "engine/IRunReporter.h"

#include <QJsonValue>
#include <QString>
#include <QVariant>

// One column of the results: its header, and how a result row gives the column's cell in every form
// the grid, the grouped report and the JSON export read.
struct ST_RESULT_COLUMN
{
    int Id; // the column's CResultGridModel::EColumn
    const char* Caption;
    int Width;
    int HeaderImage; // -1 for none; 0 page, 1 exclamation mark, 2 paper clip, 3 flag
    bool AlignRight;

    // The date the column shows, for a date column; null for the others.
    COleDateTime ST_RESULT_ROW::*Date;

    // The text the cell shows; empty for a cell that shows only an image.
    QString (*Text)(const ST_RESULT_ROW& row);

    // The value the grid sorts and groups by.
    QVariant (*SortValue)(const ST_RESULT_ROW& row);

    // Orders two rows by the column: negative, 0 or positive.
    int (*Compare)(const ST_RESULT_ROW& a, const ST_RESULT_ROW& b);

    // The cell in the JSON export.
    QJsonValue (*JsonValue)(const ST_RESULT_ROW& row);

    // The caption of the group of the row's cell when the results are grouped by the column.
    QString (*GroupCaption)(const ST_RESULT_ROW& row, const QString& caption);

    // The row image the cell shows; null for a column that shows none.
    int (*ImageIndex)(const ST_RESULT_ROW& row);
};

// The one table of the result columns, in column order.
class CResultColumns
{
public:
    // True for a column of the table.
    static bool IsColumn(int column);

    // The column's entry; column must be a column of the table.
    static const ST_RESULT_COLUMN& At(int column);

    // The caption of a column as the user sees it; empty for no column.
    static QString Caption(int column);
};
