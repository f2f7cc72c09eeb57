#pragma once

#include "run/CRunDriver.h"
#include "run/IRunHost.h"
#include "tasks/CTaskInfo.h"

#include <atomic>
#include <mutex>

class COstrelOutlookFile;
class IRunReporter;

// The one application object: the task object that every window works on, the stop request of a
// running search and the engine that the run is using.
class CQuorvelPstToolsApp : public IRunHost
{
public:
    CQuorvelPstToolsApp();

    CQuorvelPstToolsApp(const CQuorvelPstToolsApp&) = delete;
    CQuorvelPstToolsApp& operator=(const CQuorvelPstToolsApp&) = delete;

    // The process's application object.
    static CQuorvelPstToolsApp& Instance();

    CTaskInfo TaskInfo;

    // The task object, as the windows reach it.
    CTaskInfo& Task() override { return TaskInfo; }
    std::atomic<int> StopRequested{0};

    // Stores the stop request and passes it on to the active engine's own stop flag.
    void SetStopRequested(int flag) override;

    // The stop test handed to the engine: 1 when the application object in context has a stop request.
    static unsigned char IsStopRequested(void* context);

    // Runs the task object from end to end on the calling thread, reporting through reporter; with
    // dryRun duplicates are found and reported but no mail is changed. The stop request reaches
    // every engine of the run; whoever starts the run clears it first.
    ST_RUN_OUTCOME RunTask(IRunReporter& reporter, bool dryRun = false) override;

    // Checks that the task object can run (its action is known, its target can be made in its stores)
    // before anything is changed; empty when it can, else the reason to show.
    QString CheckTaskBeforeRun() override;

    // Records the engine the run is using (null when none); the stop request reaches it from then on.
    void SetActiveEngine(COstrelOutlookFile* engine);

    // The engine the run is using, or null.
    COstrelOutlookFile* ActiveEngine() const;

private:
    // Held while the stop request is handed to the engine, so that the run can never delete the
    // engine in between.
    mutable std::mutex m_engineMutex;
    COstrelOutlookFile* m_activeEngine = nullptr;
};
