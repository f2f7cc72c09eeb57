/*
 * Holds the task to run and the stop request that goes with it, and starts the run driver on them.
 * A run gets its stop token when it starts, so a stop left from before has to be cleared first.
 * The mutex guards the stop source, which another thread may use meanwhile.
 */
#include "app/CQuorvelPstToolsApp.h"

#include "base/CPreferences.h"
#include "engine/IRunReporter.h"
#include "run/CRunDriver.h"

namespace
{
// A reporter for work that shows nothing.
class CNullRunReporter : public IRunReporter
{
public:
    int AddProgressRow(const QString&) override { return 0; }
    void SetProgressStatus(int, const QString&, RunColour) override {}
    void SetProgressCount(int, int, RunColour) override {}
    void SetProgressPercent(int) override {}
    void AddResultRow(const ST_RESULT_ROW&) override {}
};
} // namespace

CQuorvelPstToolsApp::CQuorvelPstToolsApp() = default;

CQuorvelPstToolsApp& CQuorvelPstToolsApp::Instance()
{
    static CQuorvelPstToolsApp app;
    return app;
}

void CQuorvelPstToolsApp::SetStopRequested(int flag)
{
    std::lock_guard<std::mutex> lock(m_stopMutex);
    // A stop source cannot take a request back, so clearing puts a new one in its place. Tokens
    // handed out earlier stay stopped.
    if (flag != 0)
        m_stop.request_stop();
    else if (m_stop.stop_requested())
        m_stop = std::stop_source();
}

bool CQuorvelPstToolsApp::IsStopRequested() const
{
    std::lock_guard<std::mutex> lock(m_stopMutex);
    return m_stop.stop_requested();
}

std::stop_token CQuorvelPstToolsApp::StopToken() const
{
    std::lock_guard<std::mutex> lock(m_stopMutex);
    return m_stop.get_token();
}

QString CQuorvelPstToolsApp::CheckTaskBeforeRun(bool dryRun)
{
    // The driver needs a reporter, but a check has no rows to show.
    CNullRunReporter reporter;
    ST_RUN_CONTEXT context;
    context.DryRun = dryRun;
    CRunDriver driver(TaskInfo, reporter, context);
    return driver.CheckBeforeRun();
}

ST_RUN_OUTCOME CQuorvelPstToolsApp::RunTask(IRunReporter& reporter, bool dryRun)
{
    ST_RUN_CONTEXT context;
    context.Stop = StopToken();
    context.DryRun = dryRun;
    context.ContentGuard = CPreferences::ContentGuard();
    context.MergeFlags = CPreferences::MergeFlags();
    // The driver works on TaskInfo itself, so the task must be loaded before this call.
    CRunDriver driver(TaskInfo, reporter, std::move(context));
    driver.RunTask();
    return driver.Outcome();
}
