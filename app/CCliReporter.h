#pragma once

#include "engine/IRunReporter.h"
#include "run/CProgressGridModel.h"
#include "run/CResultGridModel.h"

#include <QElapsedTimer>

#include <cstdio>

// The reporting of a headless run: fills the same grid models as the run window, prints each
// progress row once it is final, and keeps a live progress line on a terminal.
class CCliReporter : public IRunReporter
{
public:
    // Prints rows to out; the live line appears only when out is a terminal.
    explicit CCliReporter(std::FILE* out);

    int AddProgressRow(const QString& folderText) override;
    void SetProgressStatus(int row, const QString& text, RunColour colour) override;
    void SetProgressCount(int row, int count, RunColour colour) override;
    void SetProgressPercent(int percent) override;
    void AddResultRow(const ST_RESULT_ROW& row) override;

    // Prints the last row; call once the run has returned.
    void Finish();

    CProgressGridModel& ProgressGrid() { return m_progress; }
    CResultGridModel& ResultGrid() { return m_results; }

private:
    void PrintRow(int row);
    void UpdateLiveLine(bool force);
    void ClearLiveLine();

    std::FILE* m_out;
    bool m_live;
    bool m_liveShown = false;
    int m_percent = 0;
    int m_printed = 0;
    QElapsedTimer m_sinceLive;
    CProgressGridModel m_progress;
    CResultGridModel m_results;
};
