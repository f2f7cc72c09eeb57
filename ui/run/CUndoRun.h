#pragma once

#include <QString>

struct ST_UNDO_RESULT;
class QWidget;

// Takes a run back from a window: asks first, shows a progress bar while the stores are changed,
// then says what came of it. Every message goes through the UI service.
class CUndoRun
{
public:
    // Asks whether to take back run runId (what names it for the user); on Yes takes it back with a
    // progress bar over parent and tells the result. True when the undo ran (with conflicts or not).
    static bool ConfirmAndUndo(QWidget* parent, const QString& runId, const QString& what);

    // The question asked before an undo.
    static QString Question(const QString& what);

    // What an undo came to, for the message after it.
    static QString ResultMessage(const ST_UNDO_RESULT& result);
};
