/*
 * Takes a grid's table to an HTML report on disk and opens it. SaveGridReport refuses while a task
 * runs, then goes through ChooseReportFolder and CReportWriter; an empty text coming back means
 * that no report was saved, whether by refusal, cancelling or failure.
 */
#include "ui/run/CGridReport.h"

#include "base/CUiService.h"

QString CGridReport::BusyMessage()
{
    return QStringLiteral("Please wait while current process finish");
}

QString CGridReport::ChooseReportFolder()
{
    const QString folder =
        CUiService::Instance().ChooseFolder(QStringLiteral("Select location to save Report file"));
    if (folder.isEmpty())
        return {};
    const QString refusal = CReportWriter::CheckReportFolder(folder);
    if (!refusal.isEmpty())
    {
        CUiService::Instance().MessageBox(refusal, CUiService::BUTTONS_OK, CUiService::ICON_WARNING);
        return {};
    }
    return folder;
}

QString CGridReport::SaveGridReport(const std::function<ST_REPORT_TABLE()>& table, bool running)
{
    if (running)
    {
        CUiService::Instance().MessageBox(BusyMessage(), CUiService::BUTTONS_OK,
                                          CUiService::ICON_INFORMATION);
        return {};
    }
    // The table is taken before the folder is asked for, so the report shows the grid as it was
    // when the user asked for it.
    const ST_REPORT_TABLE report = table();
    const QString folder = ChooseReportFolder();
    if (folder.isEmpty())
        return {};
    const ST_REPORT_SAVE saved = CReportWriter::SaveReport(folder, report);
    if (!saved.Ok())
    {
        // Nothing was written: the user must not look for a report that is not there.
        CUiService::Instance().MessageBox(saved.Error, CUiService::BUTTONS_OK, CUiService::ICON_ERROR);
        return {};
    }
    CUiService::Instance().OpenWithSystem(saved.Path);
    return saved.Path;
}
