/*
 * Asks for confirmation, runs the undo on a worker thread while a local event loop keeps the
 * window painting, then reports the result. ConfirmAndUndo blocks its caller until the closing
 * message is answered, and returns false only when the user declines.
 */
#include "ui/run/CUndoRun.h"

#include "base/CUiService.h"
#include "mailstore/journal/CRunUndo.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QThread>

namespace
{
// Conflicts beyond this many are counted, not listed: a message box has to fit on the screen.
constexpr int kListedConflicts = 15;
} // namespace

QString CUndoRun::Question(const QString& what)
{
    return QStringLiteral("Do you want to undo the run %1?\r\nEvery change it made is taken back; mail "
                          "changed since the run is left as it is.")
        .arg(what);
}

// The first three cases are checked in turn and each replaces the whole text; only an undo that
// passes them gets the count, the conflicts and the damaged lines. With 20 conflicts the text says
// 20, lists 15 and ends the list with dots.
QString CUndoRun::ResultMessage(const ST_UNDO_RESULT& result)
{
    if (result.UnknownRun)
        return QStringLiteral("The journal of this run was not found; nothing was changed.");
    if (result.AlreadyUndone)
        return QStringLiteral("This run was undone before; nothing was changed.");
    if (!result.Failure.isEmpty())
        return result.Failure;
    QString text = QStringLiteral("%1 changes were undone.").arg(result.Restored);
    if (!result.Conflicts.isEmpty())
    {
        text += QStringLiteral("\r\n%1 items were left as they are:").arg(result.Conflicts.size());
        for (qsizetype i = 0; i < result.Conflicts.size() && i < kListedConflicts; ++i)
            text += QStringLiteral("\r\n") + result.Conflicts.at(i);
        if (result.Conflicts.size() > kListedConflicts)
            text += QStringLiteral("\r\n...");
    }
    for (const QString& line : result.Damaged)
        text += QStringLiteral("\r\n") + line;
    return text;
}

bool CUndoRun::ConfirmAndUndo(QWidget* parent, const QString& runId, const QString& what)
{
    if (CUiService::Instance().MessageBox(Question(what), CUiService::BUTTONS_YES_NO,
                                          CUiService::ICON_QUESTION) != CUiService::ANSWER_YES)
        return false;
    QProgressDialog progress(QStringLiteral("Undoing the run..."), QString(), 0, 0, parent);
    progress.setObjectName(QStringLiteral("undoProgress"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.show();

    // The stores are changed on a thread of their own, so that the window keeps drawing.
    ST_UNDO_RESULT result;
    // The worker writes into the local result by reference, so this function must not leave before
    // the wait below. The run's id is copied.
    QThread* worker = QThread::create([&result, runId] { result = CRunUndo::Undo(runId); });
    QEventLoop loop;
    // The signal comes from the worker's thread and is queued to this one, so even an undo that
    // ends before exec starts still stops the loop.
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // finished is emitted shortly before the thread really ends, and deleting a running QThread
    // aborts the program.
    worker->wait();
    delete worker;
    progress.hide();

    CUiService::Instance().MessageBox(ResultMessage(result), CUiService::BUTTONS_OK,
                                      result.Succeeded() && result.Damaged.isEmpty()
                                          ? CUiService::ICON_INFORMATION
                                          : CUiService::ICON_WARNING);
    return true;
}
