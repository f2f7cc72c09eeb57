#pragma once

#include <QString>
#include <QStringList>

// What taking a run back came to.
struct ST_UNDO_RESULT
{
    bool UnknownRun = false;    // no journal has that run id
    bool AlreadyUndone = false; // the run was taken back before: nothing was done
    QString UndoRunId;          // the journal of the undo itself
    int Restored = 0;           // changes taken back
    QStringList Conflicts;      // items left as they are, each with why
    QStringList Damaged;        // journal lines that could not be read
    QString Failure;            // why nothing could be taken back

    // True when every change of the run was taken back (or there was nothing to do).
    bool Succeeded() const { return !UnknownRun && Conflicts.isEmpty() && Failure.isEmpty(); }
};

// Takes a run back from its journal, through the stores of the profile in effect.
class CRunUndo
{
public:
    // Takes back the changes of run runId, last change first: deleted messages come back from the
    // quarantine with their flags and stored time, moved ones go back, copies are removed, header
    // fields and flags get their old values. An item that is not as the run left it is not touched and
    // is listed as a conflict; the rest goes on. The undo is journalled as a run of its own; a run taken
    // back once is not taken back again.
    static ST_UNDO_RESULT Undo(const QString& runId);
};
