#include "app/CQuorvelPstToolsApp.h"

#include "engine/COstrelOutlookFile.h"
#include "run/CRunDriver.h"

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

void CQuorvelPstToolsApp::RunTask(IRunReporter& reporter, bool dryRun)
{
    ST_RUN_CONTEXT context;
    context.StopQuery = &CQuorvelPstToolsApp::IsStopRequested;
    context.StopContext = this;
    context.SetActiveEngine = [this](COstrelOutlookFile* engine) { SetActiveEngine(engine); };
    context.DryRun = dryRun;
    CRunDriver driver(TaskInfo, reporter, std::move(context));
    driver.RunTask();
    SetActiveEngine(nullptr);
}
