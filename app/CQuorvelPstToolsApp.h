#pragma once

#include "run/CRunDriver.h"
#include "run/IRunHost.h"
#include "tasks/CTaskInfo.h"

#include <mutex>
#include <stop_token>

class IRunReporter;

// The one application object: the task object that every window works on, and the stop of the run
// in progress. A stop travels as one token, handed down the run to the driver and every engine.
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

    // 1 (any non-zero value): asks the run to stop after its current step. 0: clears the request, so
    // that the next run starts with a stop of its own. Safe from any thread.
    void SetStopRequested(int flag) override;

    // True while a stop is requested.
    bool IsStopRequested() const;

    // The stop the next or current run tests.
    std::stop_token StopToken() const;

    // Runs the task object from end to end on the calling thread, reporting through reporter; with
    // dryRun duplicates are found and reported but no mail is changed. The run and every engine of
    // it test the stop; whoever starts the run clears it first.
    ST_RUN_OUTCOME RunTask(IRunReporter& reporter, bool dryRun = false) override;

    // Checks that the task object can run (its action is known, its target can be made in its stores)
    // before anything is changed; empty when it can, else the reason to show.
    QString CheckTaskBeforeRun(bool dryRun) override;

private:
    mutable std::mutex m_stopMutex;
    std::stop_source m_stop;
};
