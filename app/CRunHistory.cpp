/*
 * Turns the run journals into text for scripts and passes an undo on to the journal code. Undo
 * sorts the result into messages for the two lists, and its return value becomes the exit status
 * of the command. The caller does the printing.
 */
#include "app/CRunHistory.h"

#include "base/CPreferences.h"
#include "mailstore/journal/CJournalFile.h"
#include "mailstore/journal/CRunJournal.h"
#include "mailstore/journal/CRunUndo.h"

QStringList CRunHistory::Lines()
{
    QStringList lines;
    for (const CJournalFile& run : CJournalFile::History())
    {
        // A task name is one field: no tab or line break may split it.
        QString task = run.Task();
        task.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        task.replace(QLatin1Char('\r'), QLatin1Char(' '));
        lines.append(run.Id() + QLatin1Char('\t') + run.Start() + QLatin1Char('\t') + task +
                     QLatin1Char('\t') + QString::number(run.ChangeCount()) + QLatin1Char('\t') +
                     (run.Undone() ? QStringLiteral("undone") : QStringLiteral("-")));
    }
    return lines;
}

bool CRunHistory::Undo(const QString& runId, QStringList* out, QStringList* errors)
{
    const ST_UNDO_RESULT result = CRunUndo::Undo(runId);
    // Damaged journal lines are reported first, whatever the outcome of the undo.
    errors->append(result.Damaged);
    if (result.UnknownRun)
    {
        errors->append(QStringLiteral("There is no run \"%1\" in the history.").arg(runId));
        return false;
    }
    // A repeated undo counts as success, since the run is already taken back.
    if (result.AlreadyUndone)
    {
        out->append(QStringLiteral("Run %1 was undone before; nothing was changed.").arg(runId));
        return true;
    }
    if (!result.Failure.isEmpty())
    {
        errors->append(result.Failure);
        return false;
    }
    // Conflicts do not end the undo: they are listed, and the summary still tells how many changes
    // were restored.
    for (const QString& conflict : result.Conflicts)
        errors->append(QStringLiteral("Conflict: ") + conflict);
    out->append(QStringLiteral("%1 changes of run %2 were undone; %3 conflicts.")
                    .arg(result.Restored)
                    .arg(runId)
                    .arg(result.Conflicts.size()));
    // The undo has a run id of its own, printed in the same form as that of a run.
    out->append(QStringLiteral("Run: ") + result.UndoRunId);
    return result.Succeeded();
}

void CRunHistory::PurgeOldQuarantine()
{
    CRunJournal::PurgeQuarantine(CPreferences::QuarantineDays());
}
