#include "app/CQuorvelPstToolsApp.h"

#include "engine/COstrelOutlookFile.h"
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
    StopRequested.store(flag);
    std::lock_guard<std::mutex> lock(m_engineMutex);
    if (m_activeEngine)
        m_activeEngine->SetStopFlag(flag != 0);
}

unsigned char CQuorvelPstToolsApp::IsStopRequested(void* context)
{
    const auto* app = static_cast<const CQuorvelPstToolsApp*>(context);
    return app && app->StopRequested.load() != 0 ? 1 : 0;
}

void CQuorvelPstToolsApp::SetActiveEngine(COstrelOutlookFile* engine)
{
    std::lock_guard<std::mutex> lock(m_engineMutex);
    m_activeEngine = engine;
}

COstrelOutlookFile* CQuorvelPstToolsApp::ActiveEngine() const
{
    std::lock_guard<std::mutex> lock(m_engineMutex);
    return m_activeEngine;
}

QString CQuorvelPstToolsApp::CheckTaskBeforeRun()
{
    CNullRunReporter reporter;
    CRunDriver driver(TaskInfo, reporter, ST_RUN_CONTEXT());
    return driver.CheckBeforeRun();
}

ST_RUN_OUTCOME CQuorvelPstToolsApp::RunTask(IRunReporter& reporter, bool dryRun)
{
    ST_RUN_CONTEXT context;
    context.StopQuery = &CQuorvelPstToolsApp::IsStopRequested;
    context.StopContext = this;
    context.SetActiveEngine = [this](COstrelOutlookFile* engine) { SetActiveEngine(engine); };
    context.DryRun = dryRun;
    context.ContentGuard = CPreferences::ContentGuard();
    CRunDriver driver(TaskInfo, reporter, std::move(context));
    driver.RunTask();
    SetActiveEngine(nullptr);
    return driver.Outcome();
}
