// The application object's shared state: the stop request reaches the engine in use.

#include "app/CQuorvelPstToolsApp.h"
#include "engine/COstrelOutlookFile.h"

#include <QtTest>

#include <thread>

class TestAppState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stopReachesActiveEngine();
    void stopWhileEngineComesAndGoes();
};

void TestAppState::stopReachesActiveEngine()
{
    CQuorvelPstToolsApp app;
    QCOMPARE(CQuorvelPstToolsApp::IsStopRequested(&app), (unsigned char)0);
    QCOMPARE(CQuorvelPstToolsApp::IsStopRequested(nullptr), (unsigned char)0);

    app.SetStopRequested(1); // no engine yet
    QCOMPARE(CQuorvelPstToolsApp::IsStopRequested(&app), (unsigned char)1);

    COstrelOutlookFile engine;
    app.SetActiveEngine(&engine);
    QCOMPARE(app.ActiveEngine(), &engine);
    QVERIFY(!engine.IsStopFlagSet());
    app.SetStopRequested(7);
    QVERIFY(engine.IsStopFlagSet());
    app.SetStopRequested(0);
    QVERIFY(!engine.IsStopFlagSet());
    QCOMPARE(CQuorvelPstToolsApp::IsStopRequested(&app), (unsigned char)0);

    app.SetActiveEngine(nullptr);
    app.SetStopRequested(1);
    QVERIFY(!engine.IsStopFlagSet());
    QCOMPARE(&CQuorvelPstToolsApp::Instance(), &CQuorvelPstToolsApp::Instance());
}

// A run creates and deletes engines while the user presses Stop: no stop may touch a deleted engine
// (the sanitizer build catches it if one does).
void TestAppState::stopWhileEngineComesAndGoes()
{
    CQuorvelPstToolsApp app;
    std::atomic<bool> done{false};
    std::thread run([&] {
        for (int i = 0; i < 2000; ++i)
        {
            auto* engine = new COstrelOutlookFile;
            app.SetActiveEngine(engine);
            app.SetActiveEngine(nullptr);
            delete engine;
        }
        done = true;
    });
    while (!done)
        app.SetStopRequested(1);
    run.join();
    QCOMPARE(app.StopRequested.load(), 1);
}

QTEST_GUILESS_MAIN(TestAppState)
#include "tst_appstate.moc"
