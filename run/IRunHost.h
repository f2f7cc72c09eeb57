#pragma once

#include "run/CRunDriver.h"

#include <QString>

class CTaskInfo;
class IRunReporter;

// What the windows need from the program around them: the task object they work on, the check and
// the run of that task, and its stop. The application object is the one host; the windows get it
// from whoever creates them.
class IRunHost
{
public:
    virtual ~IRunHost() = default;

    // The task object every window reads and writes.
    virtual CTaskInfo& Task() = 0;

    // Empty when the task object can run (as a preview when dryRun: a preview changes nothing, so its
    // action is not checked), else the reason to show.
    virtual QString CheckTaskBeforeRun(bool dryRun) = 0;

    // Runs the task object on the calling thread (a worker of the run window).
    virtual ST_RUN_OUTCOME RunTask(IRunReporter& reporter, bool dryRun) = 0;

    // Asks the running task to stop after its current step (1), or clears the request (0); any thread.
    virtual void SetStopRequested(int flag) = 0;
};
