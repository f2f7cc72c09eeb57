// Benchmark (not a test): 100,000 result rows reported by a run on the worker thread, through the
// run window's reporter into the grouped results grid. Reports the time until the grid shows every
// row, measured from the moment the last one was reported, and the longest stall of the window's
// thread while the rows came in.
//
//   quorvel-bench-runwindow [rows]       (QT_QPA_PLATFORM=offscreen, or under xvfb-run)

#include "app/CQuorvelPstToolsApp.h"
#include "ui/main/CAppStyle.h"
#include "ui/run/CDlgRunTask.h"
#include "ui/run/CReportGridCtrl.h"
#include "ui/run/CReportGroupModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    CAppStyle::Apply(app);
    const int rows = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    if (rows <= 0)
    {
        std::fprintf(stderr, "usage: quorvel-bench-runwindow [rows]\n");
        return 2;
    }

    QElapsedTimer clock;
    std::atomic<qint64> lastReportedNs{-1};
    CDlgRunTask window(CQuorvelPstToolsApp::Instance());
    window.SetTaskName(QStringLiteral("Benchmark"));
    window.SetRunFunction(
        [&](IRunReporter& reporter, bool)
        {
            const int progress = reporter.AddProgressRow(QStringLiteral("Mailbox\\Inbox\\"));
            reporter.SetProgressStatus(progress, QStringLiteral("Processing Step 2 of 3"), RUN_COLOUR_BLUE);
            const COleDateTime base = COleDateTime::FromDateTime(QDateTime(QDate(2024, 3, 4), QTime(9, 0)));
            for (int i = 0; i < rows; ++i)
            {
                ST_RESULT_ROW row;
                row.Location = QStringLiteral("\\\\Mailbox\\Folder %1").arg(i % 20);
                row.IconIndex = i % 2;
                row.Sender = QStringLiteral("Sender %1").arg(i % 977);
                row.Recipients = QStringLiteral("Receiver %1").arg(i % 131);
                row.Subject = QStringLiteral("Subject of mail number %1").arg(i);
                row.Created = base.AddDays(i / 1000.0);
                row.Received = base.AddDays(i / 1000.0);
                row.Size = 1000 + i % 50000;
                reporter.AddResultRow(row);
                reporter.SetProgressCount(progress, i + 1, RUN_COLOUR_GREEN);
                if (i % 100 == 0)
                    reporter.SetProgressPercent(int(qint64(i) * 100 / rows));
            }
            lastReportedNs = clock.nsecsElapsed();
            reporter.SetProgressStatus(progress, QStringLiteral("Done"), RUN_COLOUR_BRIGHT_GREEN);
            return ST_RUN_OUTCOME();
        });

    // A tick every 5 ms on the window's thread: the longest gap between two ticks is the longest stall.
    qint64 lastTickNs = 0;
    qint64 longestStallNs = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout,
                     [&]
                     {
                         const qint64 now = clock.nsecsElapsed();
                         longestStallNs = qMax(longestStallNs, now - lastTickNs);
                         lastTickNs = now;
                     });

    qint64 shownNs = -1;
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout,
                     [&]
                     {
                         if (window.ResultsGrid()->GroupModel()->ShownRowCount() < rows)
                             return;
                         shownNs = clock.nsecsElapsed();
                         watch.stop();
                         tick.stop();
                         // Let the completion message (answered by the headless service) and the last paint
                         // pass.
                         QTimer::singleShot(200, &app, &QApplication::quit);
                     });

    clock.start();
    tick.start();
    watch.start();
    window.show();
    app.exec();

    const double reported = lastReportedNs.load() / 1e6;
    const double shown = shownNs / 1e6;
    std::printf("rows                                 %d\n", rows);
    std::printf("last row reported after              %.1f ms\n", reported);
    std::printf("all rows shown after                 %.1f ms\n", shown);
    std::printf("shown after the last row arrived     %.1f ms   (target: under 2000 ms)\n", shown - reported);
    std::printf("longest stall of the window thread   %.1f ms   (target: under 100 ms)\n",
                longestStallNs / 1e6);
    return shownNs >= 0 ? 0 : 1;
}
