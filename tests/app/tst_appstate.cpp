// The application object's shared state: one stop, handed to a run as a token, reaches the run and
// every engine of it; a new run starts with a stop of its own.

#include "app/CQuorvelPstToolsApp.h"
#include "engine/COstrelOutlookFile.h"

#include <QtTest>

#include <thread>

class TestAppState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stopReachesTheRunsEngines();
    void stopFromAnotherThread();
};

void TestAppState::stopReachesTheRunsEngines()
{
    CQuorvelPstToolsApp app;
    QVERIFY(!app.IsStopRequested());
    COstrelOutlookFile engine;
    engine.SetStopToken(app.StopToken());
    QVERIFY(!engine.IsStopFlagSet());

    app.SetStopRequested(7);
    QVERIFY(app.IsStopRequested());
    QVERIFY(engine.IsStopFlagSet());
    // An engine made after the request sees it too.
    COstrelOutlookFile later;
    later.SetStopToken(app.StopToken());
    QVERIFY(later.IsStopFlagSet());

    // Clearing starts a fresh stop for the next run; the stopped run stays stopped.
    app.SetStopRequested(0);
    QVERIFY(!app.IsStopRequested());
    QVERIFY(engine.IsStopFlagSet());
    COstrelOutlookFile next;
    next.SetStopToken(app.StopToken());
    QVERIFY(!next.IsStopFlagSet());
    app.SetStopRequested(1);
    QVERIFY(next.IsStopFlagSet());
    QCOMPARE(&CQuorvelPstToolsApp::Instance(), &CQuorvelPstToolsApp::Instance());
}

// A run creates and deletes engines while the user presses Stop from another thread: every engine
// of the run sees the stop once it is requested (the sanitizer build checks the sharing).
void TestAppState::stopFromAnotherThread()
{
    CQuorvelPstToolsApp app;
    const std::stop_token run = app.StopToken();
    std::atomic<bool> seen{false};
    std::thread worker(
        [&]
        {
            while (!seen)
            {
                auto engine = std::make_unique<COstrelOutlookFile>();
                engine->SetStopToken(run);
                seen = engine->IsStopFlagSet();
            }
        });
    app.SetStopRequested(1);
    worker.join();
    QVERIFY(seen);
    QVERIFY(app.IsStopRequested());
}

QTEST_GUILESS_MAIN(TestAppState)
#include "tst_appstate.moc"
