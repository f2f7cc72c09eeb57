#pragma once

#include "engine/COstrelOutlookFile.h"
#include "engine/ST_CHECKSUM.h"
#include "engine/ST_LIST_SATORE.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <stop_token>

class CRunJournal;
class CTaskInfo;
class IRunReporter;

// One candidate in the advance-mode pool, with the searched folder it came from.
struct ST_POOLED_CANDIDATE
{
    ST_CANDIDATE Candidate;
    const ST_LIST_SATORE* Owner = nullptr;
};

// The advance-mode pool: the candidates of every searched folder, for the search across folders.
// Items are in the order they were added.
struct ST_CANDIDATE_POOL
{
    QList<std::shared_ptr<ST_LIST_SATORE>> Folders;
    QList<ST_POOLED_CANDIDATE> Items;

    // Takes a searched folder's candidates, leaving out those already found as duplicates in it.
    void AddFolder(std::shared_ptr<ST_LIST_SATORE> folder);
};

// What a run came to, for the message that ends it.
struct ST_RUN_OUTCOME
{
    ST_ACTION_TALLY Actions;   // the actions on duplicates, over the whole run
    int PlacesFailed = 0;      // stores and folders that could not be searched
    QString FirstPlaceFailure; // why the first of them could not
    bool Stopped = false;      // the run was asked to stop before its end
    QString RunId;             // the run's journal, for undo; empty for a preview or a run not started
    QString JournalFailure;    // why the run's journal could not be written; then nothing was changed

    // True when every folder was searched and every action succeeded.
    bool Succeeded() const
    {
        return !Stopped && PlacesFailed == 0 && Actions.Failed == 0 && JournalFailure.isEmpty();
    }

    // The message that ends a run that did not succeed (empty when it did); dryRun for a preview.
    QString FailureMessage(bool dryRun) const;

    // A line about the duplicates left alone by the content guard (empty when none).
    QString LeftUnchangedMessage() const;
};

// How a run talks to the application around it.
struct ST_RUN_CONTEXT
{
    // The run's stop: the driver and every engine of the run test it.
    std::stop_token Stop;

    // Find and report only: no mail is changed.
    bool DryRun = false;

    // Destructive actions only on duplicates whose whole content equals the kept copy's.
    bool ContentGuard = true;

    // A duplicate deleted or moved away leaves its read, answered and flagged state on the copy kept.
    bool MergeFlags = true;
};

// Runs one task from end to end: each selected folder in list order through an engine per store,
// then, in advance mode, the search across folders. Reports only through the reporter.
class CRunDriver
{
public:
    CRunDriver(const CTaskInfo& task, IRunReporter& reporter, ST_RUN_CONTEXT context);

    // Runs the whole task on the calling thread.
    void RunTask();

    // What the last RunTask came to.
    const ST_RUN_OUTCOME& Outcome() const { return m_outcome; }

    // Checks, before anything is run, that the task can run: its action is known and its copy or move
    // target can be found or made in every store it searches. Empty when it can, else the reason.
    // Opens the stores to look, changes nothing. A dry run acts on nothing, so it is not refused.
    QString CheckBeforeRun();

    // The text of a folder path before its first backslash; empty when there is none or it is first.
    static QString StorePart(const QString& folderText);

    // The text after the first backslash of a folder path; empty as for StorePart.
    static QString FolderPart(const QString& folderText);

    // Hands the task's period and comparison criteria to the engine: what decides which items are
    // duplicates, for a run and for explaining one.
    static void ApplySearchSettings(const CTaskInfo& task, COstrelOutlookFile& engine);

private:
    // Starts the session and hands the task's settings to the engine; false when no session starts.
    bool ConfigureEngine(COstrelOutlookFile& engine);

    // Applies the task's stop test, date filter, action and criteria, and the run's journal; false,
    // with the reason, when the journal cannot be used (then the engine may change nothing).
    bool ApplySettings(COstrelOutlookFile& engine, QString* reason);

    // Starts a progress row as every row starts: "Processing...", count 0.
    int StartRow(const QString& text);

    void SetEngine(std::unique_ptr<COstrelOutlookFile> engine);
    bool StopRequested() const;
    void SearchAcrossFolders(int row);

    // Counts a store or folder that could not be searched and shows why in its row.
    void PlaceFailed(int row, const QString& status, const QString& reason);

    // Shows a searched folder's end state from the engine's tally, and adds the tally to the run's.
    void FinishRow(int row, const ST_ACTION_TALLY& tally);

    const CTaskInfo& m_task;
    IRunReporter& m_reporter;
    ST_RUN_CONTEXT m_context;
    std::unique_ptr<COstrelOutlookFile> m_engine;
    ST_CANDIDATE_POOL m_pool;
    ST_RUN_OUTCOME m_outcome;
    std::shared_ptr<CRunJournal> m_journal;
};
