#pragma once

#include <QString>
#include <QStringList>

// The run history and undo for quorvel-cli and the window: fixed formats for scripts.
class CRunHistory
{
public:
    // One line per run that has a journal, oldest first: id, a tab, the start time (ISO 8601), a tab,
    // the task name, a tab, the number of changes, a tab, "undone" or "-".
    static QStringList Lines();

    // Takes a run back; prints what it did (conflicts and damaged journal lines on errors). True when
    // everything was restored; false for conflicts or an unknown run.
    static bool Undo(const QString& runId, QStringList* out, QStringList* errors);

    // Removes the quarantine older than the preference allows; called at start-up.
    static void PurgeOldQuarantine();
};
