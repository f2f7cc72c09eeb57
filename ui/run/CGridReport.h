#pragma once

#include "run/CReportWriter.h"

#include <functional>

// Saving a grid of the run window as an HTML report: the folder the user picks, a free report name
// in it, and the report opened with the system.
class CGridReport
{
public:
    // The text shown when a report is asked for while a task runs.
    static QString BusyMessage();

    // Asks for the report's folder; returns it, or an empty text when the user cancelled or the
    // folder lies on a read-only medium (after saying so).
    static QString ChooseReportFolder();

    // Saves what table() gives as a report and opens it; refused while running. Returns the file
    // written, or an empty text.
    static QString SaveGridReport(const std::function<ST_REPORT_TABLE()>& table, bool running);
};
