#pragma once

#include "engine/IRunReporter.h"
#include "run/CRunGridModel.h"

// One row of the progress grid: a selected folder, or the cross-folder comparison.
struct ST_PROGRESS_ROW
{
    QString FolderText;
    QString Status;
    RunColour StatusColour = RUN_COLOUR_BLUE;
    bool HasCount = false; // the count cell stays empty until the run sets it
    int Count = 0;
    RunColour CountColour = RUN_COLOUR_RED;
};

// The progress grid of a run: per folder its text, its status and the duplicates found, with the
// colours the run gives them.
class CProgressGridModel : public CRunGridModel
{
    Q_OBJECT

public:
    enum EColumn
    {
        COL_FOLDER_NAME,
        COL_STATUS,
        COL_DUPLICATES,
        COLUMN_COUNT,
    };

    using CRunGridModel::CRunGridModel;

    // Appends a row for a folder text and returns its number.
    int AddProgressRow(const QString& folderText);

    // Sets a row's status text and its colour; an unknown row is ignored.
    void SetProgressStatus(int row, const QString& text, RunColour colour);

    // Sets a row's duplicate count and its colour; an unknown row is ignored.
    void SetProgressCount(int row, int count, RunColour colour);

    // A row as the run left it.
    const ST_PROGRESS_ROW& Row(int row) const { return m_rows.at(row); }

    QString ColumnCaption(int column) const override;
    int ColumnWidth(int column) const override;
    QString CellText(int row, int column) const override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QList<ST_PROGRESS_ROW> m_rows;
};
