/*
 * Runs one task: it searches each selected folder for duplicates, then compares what is left over
 * between the folders. Consecutive folders of one store share an engine, and a change of store
 * replaces it. Each folder has a progress row, and its tally is added to the run's outcome, from
 * which the closing messages are built. Candidates not found as duplicates in their own folder go
 * into a pool, which a last engine works through after the folder loop. The journal is created
 * before the first folder and let go at the end. RunTask does not call CheckBeforeRun, so a caller
 * that wants a refusal beforehand has to ask for it first.
 */
#include "run/CRunDriver.h"

#include "base/CLog.h"
#include "engine/IRunReporter.h"
#include "mailstore/dispatch/DispatchError.h"
#include "mailstore/journal/CRunJournal.h"
#include "tasks/CTaskInfo.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>

namespace
{
// Makes a store current in engine by the task's store name (else the folder text's store part), by
// id first; empty when it opened, else why not.
QString OpenTaskStore(COstrelOutlookFile& engine, const QString& storePart, const QString& storeName,
                      QString& storeId)
{
    try
    {
        // storeId is passed on by reference, so after the call it can differ from the id the task
        // gave. RunTask therefore remembers both.
        if (engine.OpenStore(storeName.isEmpty() ? storePart : storeName, storeId))
            return QString();
        return QStringLiteral("the store \"%1\" was not found").arg(storePart);
    }
    catch (const DispatchError& error)
    {
        qCWarning(lcRun).noquote() << "store (OpenTaskStore):" << error.Text();
        return error.Text();
    }
}
} // namespace

void ST_CANDIDATE_POOL::AddFolder(std::shared_ptr<ST_LIST_SATORE> folder)
{
    // IsDuplicate goes by position, so the list keeps its length until the loop is over. With
    // three candidates of which position 1 is a duplicate, 0 and 2 are moved to the pool.
    for (int k = 0; k < folder->Candidates.size(); ++k)
    {
        if (folder->IsDuplicate(k))
            continue;
        Items.append(ST_POOLED_CANDIDATE{std::move(folder->Candidates[k]), folder.get()});
    }
    // The candidates left here are moved-from or duplicates, and the positions refer to them, so
    // both lists go together.
    folder->Candidates.clear();
    folder->DuplicatePositions.clear();
    // Folders keeps the folder alive for the Owner pointers in Items. Moving the shared pointer
    // does not move the folder itself, so the pointers taken above stay good, but Items must not
    // outlive Folders.
    Folders.append(std::move(folder));
}

// The task and the reporter are kept as references, so both have to outlive the driver.
CRunDriver::CRunDriver(const CTaskInfo& task, IRunReporter& reporter, ST_RUN_CONTEXT context)
    : m_task(task), m_reporter(reporter), m_context(std::move(context))
{
}

QString CRunDriver::StorePart(const QString& folderText)
{
    // "Personal\Inbox\Old" gives "Personal". Without a backslash the index is -1 and with a
    // leading one it is 0; both give an empty text.
    const qsizetype slash = folderText.indexOf(QLatin1Char('\\'));
    return slash > 0 ? folderText.left(slash) : QString();
}

QString CRunDriver::FolderPart(const QString& folderText)
{
    // Only the first backslash separates, so "Personal\Inbox\Old" gives "Inbox\Old". A path that
    // ends at its first backslash gives an empty folder part, and RunTask then searches nothing in
    // that store.
    const qsizetype slash = folderText.indexOf(QLatin1Char('\\'));
    return slash > 0 ? folderText.mid(slash + 1) : QString();
}

bool CRunDriver::StopRequested() const
{
    return m_context.Stop.stop_requested();
}

void CRunDriver::SetEngine(std::unique_ptr<COstrelOutlookFile> engine)
{
    m_engine = std::move(engine);
}

void CRunDriver::ApplySearchSettings(const CTaskInfo& task, COstrelOutlookFile& engine)
{
    const ST_PERIOD_INFO& period = task.Period;
    engine.SetDateFilter(period.IfPredefined, period.PredefinedOption, period.EndDates, period.StartDates);
    const ST_COMPARE_INFO& c = task.Criteria;
    engine.SetCriteria(c.CompareText, c.CompareSubject, c.CompareSenderEmail, c.CompareSenderName,
                       c.CompareReceiverName, c.CompareInternetHeader, c.CompareSendDate, c.CompareAttachment,
                       c.IgnoreBodyFormat);
}

bool CRunDriver::ApplySettings(COstrelOutlookFile& engine, QString* reason)
{
    engine.SetStopToken(m_context.Stop);
    engine.SetDryRun(m_context.DryRun);
    engine.SetContentGuard(m_context.ContentGuard);
    engine.SetMergeFlags(m_context.MergeFlags);
    ApplySearchSettings(m_task, engine);
    engine.SetAction(m_task.Action.ImplementOption, m_task.Action.ImplementSubFolder,
                     m_task.Action.MakeSubFolder);
    // A dry run has no journal, so the test ends at its first half: the result is true and the
    // reason stays untouched.
    return !m_journal || engine.SetRunJournal(m_journal->Id(), reason);
}

// Serves the last engine of a run, which opens no store of its own. The engines of the folder loop
// are set up step by step in RunTask instead, because there the store is opened between the
// session and the settings.
bool CRunDriver::ConfigureEngine(COstrelOutlookFile& engine)
{
    if (!engine.StartSession())
        return false;
    QString reason;
    return ApplySettings(engine, &reason);
}

int CRunDriver::StartRow(const QString& text)
{
    const int row = m_reporter.AddProgressRow(text);
    m_reporter.SetProgressStatus(row, QStringLiteral("Processing..."), RUN_COLOUR_BLUE);
    m_reporter.SetProgressCount(row, 0, RUN_COLOUR_RED);
    return row;
}

void CRunDriver::PlaceFailed(int row, const QString& status, const QString& reason)
{
    // The reason stands beside the status, so the window, the command line and the report say why.
    const bool sayWhy = !reason.isEmpty() && reason != status && status != QLatin1String("Folder not found");
    // Journal and lock refusals are passed as status and reason alike, and this keeps them from
    // showing twice. "Folder not found" stays bare because the row's own text already names the
    // folder. Otherwise the two are joined, as in "Opening Store fail... (the mail stores could
    // not be opened)".
    m_reporter.SetProgressStatus(
        row, sayWhy ? status + QStringLiteral(" (") + reason + QLatin1Char(')') : status, RUN_COLOUR_RED);
    qCWarning(lcRun).noquote() << "place:" << status << reason;
    ++m_outcome.PlacesFailed;
    // Later failures raise the count but do not replace the first reason, which FailureMessage
    // shows beside the count.
    if (m_outcome.FirstPlaceFailure.isEmpty())
        m_outcome.FirstPlaceFailure = reason;
}

void CRunDriver::FinishRow(int row, const ST_ACTION_TALLY& tally)
{
    // Added before the failure test, so actions carried out before a search broke off still count
    // in the run's totals.
    m_outcome.Actions.Add(tally);
    if (!tally.SearchFailure.isEmpty())
    {
        PlaceFailed(row, QStringLiteral("Error in reading folder"), tally.SearchFailure);
        return;
    }
    QString status = QStringLiteral("Done");
    RunColour colour = RUN_COLOUR_BRIGHT_GREEN;
    // With 2 failed, 8 done and 1 left unchanged the status reads "Done: 2 of 10 actions failed
    // (...); 1 left unchanged (...)". Reasons are filled in last, so a "%1" inside one is not
    // taken for a placeholder.
    if (tally.Failed > 0)
    {
        status += QStringLiteral(": %1 of %2 actions failed (%3)")
                      .arg(tally.Failed)
                      .arg(tally.Failed + tally.Done)
                      .arg(tally.FirstFailure);
        colour = RUN_COLOUR_RED;
    }
    // Items left unchanged are no failure: they add to the text, but the colour stays as it was.
    if (tally.LeftUnchanged > 0)
    {
        status += (tally.Failed > 0 ? QStringLiteral("; ") : QStringLiteral(": ")) +
                  QStringLiteral("%1 left unchanged (%2)").arg(tally.LeftUnchanged).arg(tally.LeftReason);
    }
    m_reporter.SetProgressStatus(row, status, colour);
}

QString ST_RUN_OUTCOME::FailureMessage(bool dryRun) const
{
    if (Succeeded())
        return QString();
    QStringList lines;
    // A journal failure stands alone because RunTask returned before touching a folder, so none of
    // the other lines could apply.
    if (!JournalFailure.isEmpty())
        return JournalFailure;
    if (Stopped)
        lines.append(QStringLiteral("The run was stopped before its end."));
    if (PlacesFailed > 0)
        lines.append(QStringLiteral("%1 of the stores and folders could not be searched (%2).")
                         .arg(PlacesFailed)
                         .arg(FirstPlaceFailure));
    if (Actions.Failed > 0)
        lines.append(
            QStringLiteral("%1 of %2 actions on duplicates failed (%3); those duplicates were left as "
                           "they are.")
                .arg(Actions.Failed)
                .arg(Actions.Failed + Actions.Done)
                .arg(Actions.FirstFailure));
    // Closes each message built from the lines above, whatever went wrong, and tells a preview
    // from a real run.
    lines.append(dryRun ? QStringLiteral("Preview only: no mail was changed.")
                        : QStringLiteral("The specified action was not performed on every duplicate item."));
    return lines.join(QLatin1Char('\n'));
}

QString ST_RUN_OUTCOME::LeftUnchangedMessage() const
{
    // Succeeded does not look at this count, so a successful run can still have this line to show.
    if (Actions.LeftUnchanged == 0)
        return QString();
    return QStringLiteral(
               "%1 duplicates were left unchanged because their content differs from the copy kept "
               "(%2).")
        .arg(Actions.LeftUnchanged)
        .arg(Actions.LeftReason);
}

QString CRunDriver::CheckBeforeRun()
{
    if (m_context.DryRun)
        return QString();
    const QString refusal = m_task.RunRefusal();
    if (!refusal.isEmpty())
        return refusal;
    const int action = m_task.Action.ImplementOption;
    // Only these two options go on to the target check; with the others no store is opened here.
    if (action != 5 && action != 6)
        return QString();
    QSet<QString> checked;
    for (const ST_TASK_FOLDER& folder : m_task.SelectedFolders)
    {
        const QString storePart = StorePart(folder.Path);
        QString storeId = folder.StoreId;
        const QString& storeName = folder.StoreName;
        // The key is built before OpenTaskStore can change storeId, so folders that name a store
        // alike are checked once. The newline keeps the two parts apart: "ab" with "c" differs
        // from "a" with "bc".
        const QString key = storePart + QLatin1Char('\n') + storeId;
        if (storePart.isEmpty() || checked.contains(key))
            continue;
        checked.insert(key);
        // A new engine for each store, destroyed at the end of the loop pass, so nothing opened
        // for the check is carried into the run.
        COstrelOutlookFile engine;
        if (!engine.StartSession())
            continue;
        // A store that does not open is reported by the run itself.
        if (!OpenTaskStore(engine, storePart, storeName, storeId).isEmpty())
            continue;
        // CheckTargetPath takes no arguments: it depends on the store opened above and on the
        // target set here, so both must come first.
        engine.SetAction(action, m_task.Action.ImplementSubFolder, m_task.Action.MakeSubFolder);
        const QString refusal = engine.CheckTargetPath();
        // The texts are filled in by one call, so a "%2" inside a folder or task name is left as
        // it is.
        if (!refusal.isEmpty())
            return QStringLiteral(
                       "The target folder \"%1\" of task \"%2\" cannot be used in store \"%3\": %4. "
                       "The task was not run.")
                .arg(m_task.Action.ImplementSubFolder, m_task.TaskName, storePart, refusal);
    }
    return QString();
}

void CRunDriver::RunTask()
{
    // Clears what an earlier call left behind, so a driver can run its task again and Outcome
    // speaks only of the latest run.
    m_outcome = ST_RUN_OUTCOME();
    m_journal.reset();
    if (!m_context.DryRun)
    {
        // No change is ever made unjournalled: a run whose journal cannot be written does not start.
        QString error;
        m_journal = CRunJournal::Create(
            m_task.TaskName, QJsonObject{{QStringLiteral("action"), m_task.Action.ImplementOption}}, &error);
        if (!m_journal)
        {
            m_outcome.JournalFailure = error;
            qCWarning(lcRun).noquote() << error;
            return;
        }
        // The id is copied because m_journal is released when the run ends, while the outcome is
        // read afterwards.
        m_outcome.RunId = m_journal->Id();
    }
    QString rememberedStore;
    QString rememberedStoreId;
    // What the task names the open store by: its id there can be one the store does not have (the task
    // was made for a store at another path, or names no id), the store then found by its name.
    QString rememberedTaskStoreId;
    QString rememberedStoreName;
    for (const ST_TASK_FOLDER& selected : m_task.SelectedFolders)
    {
        // Leaves only the loop. The closing part below still runs, releases the engine and the
        // journal and records the stop.
        if (StopRequested())
            break;
        const QString& folderText = selected.Path;
        // Working copies: the ids can change while the store and the folder are opened, and the
        // task's own values are still needed to recognise the next folder's store.
        QString storeId = selected.StoreId;
        QString entryId = selected.EntryId;
        const QString& storeName = selected.StoreName;

        const int row = StartRow(folderText);
        const QString storePart = StorePart(folderText);
        const QString folderPart = FolderPart(folderText);

        // The next folder of the open store keeps its engine: opening the store again would give up
        // the claim on it between two folders, and another run could take it there.
        const bool sameStore = storePart == rememberedStore &&
                               (storeId == rememberedStoreId ||
                                (storeId == rememberedTaskStoreId && storeName == rememberedStoreName));
        // Say the task names id X, which the store lacks, and the store was found by its name
        // under id Y. The next folder with X and the same name then matches through the remembered
        // task id, and storeId is set to Y, the id that the candidates must carry.
        if (sameStore)
            storeId = rememberedStoreId;
        else
        {
            // Destroys the old engine before the new one is built. A single assignment would build
            // the new one first and have both alive for a moment.
            SetEngine(nullptr);
            SetEngine(std::make_unique<COstrelOutlookFile>(&m_reporter, row));
            // The remembered values have to go together with the engine. Otherwise the next folder
            // of this store would count as the same store and find no engine, instead of trying to
            // open it again.
            const auto forgetStore = [&]
            {
                SetEngine(nullptr);
                rememberedStore.clear();
                rememberedStoreId.clear();
                rememberedTaskStoreId.clear();
                rememberedStoreName.clear();
            };
            if (!m_engine->StartSession())
            {
                PlaceFailed(row, QStringLiteral("Opening Store fail..."),
                            QStringLiteral("the mail stores could not be opened"));
                forgetStore();
                continue;
            }
            m_reporter.SetProgressStatus(row, QStringLiteral("Opening Store..."), RUN_COLOUR_BLUE);
            const QString why = OpenTaskStore(*m_engine, storePart, storeName, storeId);
            if (!why.isEmpty())
            {
                PlaceFailed(row, QStringLiteral("Opening Store fail..."), why);
                forgetStore();
                continue;
            }
            QString journalRefusal;
            // The settings come before the lock below because they hand over the journal through
            // which the store is claimed.
            if (!ApplySettings(*m_engine, &journalRefusal))
            {
                PlaceFailed(row, journalRefusal, journalRefusal);
                forgetStore();
                continue;
            }
            if (!m_context.DryRun)
            {
                // Two runs never change one store at once. Claimed through the journal, the store has
                // what earlier runs left unfinished finished first.
                const QString refusal = m_engine->LockCurrentStore();
                if (!refusal.isEmpty())
                {
                    PlaceFailed(row, refusal, refusal);
                    forgetStore();
                    continue;
                }
            }
            m_reporter.SetProgressStatus(row, QStringLiteral("Opening Store Success..."), RUN_COLOUR_BLUE);
            // Remembered only once the store is open, set up and, outside a dry run, claimed, so a
            // match in a later pass means an engine ready for use.
            rememberedStore = storePart;
            rememberedStoreId = storeId;
            rememberedTaskStoreId = selected.StoreId;
            rememberedStoreName = storeName;
        }
        // A kept engine still reports to the row of the folder before; a new one was already built
        // with this row.
        if (m_engine)
            m_engine->SetStatusRow(row);
        // The engine can be null here: a path with neither store part nor store id equals the
        // empty remembered values, so no store was opened for it.
        if (folderPart.isEmpty() || !m_engine)
        {
            m_reporter.SetProgressStatus(row, QStringLiteral("Done"), RUN_COLOUR_BRIGHT_GREEN);
            continue;
        }
        m_reporter.SetProgressStatus(row, QStringLiteral("Processing folder...") + folderPart,
                                     RUN_COLOUR_BLUE);

        CRdoFolderRef folder;
        bool found = false;
        QString why = QStringLiteral("the folder \"%1\" cannot be opened").arg(folderText);
        try
        {
            // A searched folder is never made: one that is not there is reported as not found.
            found = m_engine->OpenFolder(folderPart, folder, QString(), entryId, false);
        }
        catch (const DispatchError& error)
        {
            qCWarning(lcRun).noquote() << "folder (RunTask):" << error.Text();
            // A path that cannot be walked is a folder that cannot be opened.
            found = true;
            // Emptied so that the IsNull test below reports an error in opening, with the text of
            // the exception, rather than a folder that was not found.
            folder.ReleaseDispatch();
            why = error.Text();
        }
        if (!found)
        {
            folder.ReleaseDispatch();
            PlaceFailed(row, QStringLiteral("Folder not found"),
                        QStringLiteral("the folder \"%1\" was not found").arg(folderText));
            continue;
        }
        if (folder.IsNull())
        {
            PlaceFailed(row, QStringLiteral("Error in opening folder"), why);
            continue;
        }

        // Shared, because the pool may keep the list after this pass. Ids and paths are filled in
        // now since the search across folders reads them through Owner.
        auto list = std::make_shared<ST_LIST_SATORE>();
        list->StoreId = storeId;
        list->FolderEntryId = entryId;
        list->FolderPath = folderPart;
        list->StoreName = storePart;
        // A kept engine still holds the tally of the folder before, and FinishRow adds the tally
        // to the run. With 3 actions in the first folder and 2 in the second, leaving this out
        // would add 3 and then 5.
        m_engine->ResetTally();
        m_engine->CollectFolderItems(folder, *list);
        m_engine->ProcessDuplicates(folder, *list);
        // A folder without candidates is not pooled, so the number of pooled folders below counts
        // only those with something to compare. The list must not be used after this move.
        if (!m_task.FolderCollection && !list->Candidates.isEmpty())
            m_pool.AddFolder(std::move(list));

        try
        {
            // A failed save is only logged: the search and its actions are over by now, and the
            // folder does not count as a failed place.
            folder.Save();
        }
        catch (const DispatchError& error)
        {
            qCWarning(lcRun).noquote() << "folder (RunTask):" << error.Text();
        }
        folder.ReleaseDispatch();
        FinishRow(row, m_engine->Tally());
    }
    SetEngine(nullptr);

    // This row appears in each run that gets this far, even when the task asks for no search
    // across folders or fewer than two folders were pooled.
    const int row = StartRow(QStringLiteral("Comparing two folders"));
    SetEngine(std::make_unique<COstrelOutlookFile>(&m_reporter, row));
    // Leaving here takes the same closing steps as the normal end: the engine, the pool and the
    // journal are let go and the stop is recorded.
    if (!ConfigureEngine(*m_engine))
    {
        PlaceFailed(row, QStringLiteral("Error"), QStringLiteral("the mail stores could not be opened"));
        SetEngine(nullptr);
        m_pool = ST_CANDIDATE_POOL();
        m_outcome.Stopped = StopRequested();
        m_journal.reset();
        return;
    }
    if (!m_task.FolderCollection && m_pool.Folders.size() >= 2)
        SearchAcrossFolders(row);
    m_engine->SettleWrites();
    // Copied after SettleWrites, so whatever that step still counts is included, and before the
    // engine that owns the tally is destroyed.
    const ST_ACTION_TALLY tally = m_engine->Tally();
    SetEngine(nullptr);
    FinishRow(row, tally);
    m_pool = ST_CANDIDATE_POOL();
    // Tells whether a stop was asked for by now, so a request that came during the last step
    // counts as well.
    m_outcome.Stopped = StopRequested();
    m_journal.reset();
}

void CRunDriver::SearchAcrossFolders(int row)
{
    const int n = int(m_pool.Items.size());
    // nextSame leads from an item to the next one worth comparing, and a negative index ends the
    // chain. Each item thus meets only its own chain instead of all n items, which matters in a
    // large pool.
    const QList<int> nextSame = ST_CHECKSUM::NextSameXor(m_pool.Items, [](const ST_POOLED_CANDIDATE& item)
                                                         { return item.Candidate.Checksum; });

    int counter = 0;
    QSet<int> handled;
    // Starts one step ahead, so the share shown includes the item being worked on: with 4 items
    // the bar goes 25, 50, 75, 100. With no items the loop is not entered and nothing is divided
    // by zero.
    qint64 s = 100;
    for (int a = 0; a < n; ++a)
    {
        m_reporter.SetProgressPercent(int(s / n));
        s += 100;
        if (StopRequested())
            break;
        m_reporter.SetProgressStatus(row, QStringLiteral("Processing (%1 of %2)").arg(a).arg(n),
                                     RUN_COLOUR_BLUE);
        // An item already matched to an earlier one is not taken as the first of a new pair.
        if (handled.contains(a))
            continue;
        const ST_POOLED_CANDIDATE& itemA = m_pool.Items.at(a);
        const ST_LIST_SATORE* ownerA = itemA.Owner;
        // The stop is tested here too, as one long chain of equal items could otherwise hold it
        // up.
        for (int b = nextSame.at(a); b >= 0 && !StopRequested(); b = nextSame.at(b))
        {
            const ST_POOLED_CANDIDATE& itemB = m_pool.Items.at(b);
            const ST_LIST_SATORE* ownerB = itemB.Owner;
            // These tests use only what the pool holds, so the engine is asked about few pairs.
            // Equal entry ids mean the same item, and two items of one folder were already dealt
            // with when that folder was searched.
            if (itemA.Candidate.EntryId == itemB.Candidate.EntryId ||
                itemA.Candidate.Subject != itemB.Candidate.Subject ||
                itemA.Candidate.SenderEmail != itemB.Candidate.SenderEmail ||
                !(itemA.Candidate.Checksum == itemB.Candidate.Checksum) ||
                ownerA->FolderEntryId == ownerB->FolderEntryId)
                continue;
            // The first item of the pair comes from the earlier place in the pool, so the order of
            // the task's folders decides which side each item is passed on.
            if (m_engine->CompareAcrossFolders(itemA.Candidate.EntryId.ToString(), ownerA->StoreId,
                                               itemB.Candidate.EntryId.ToString(), ownerB->StoreId, counter,
                                               ownerA->FolderPath, ownerB->FolderPath, ownerA->FolderEntryId,
                                               ownerB->FolderEntryId, ownerA->StoreName, ownerB->StoreName))
                handled.insert(b);
        }
    }
    // Reached after a stop as well, because the break above leaves only the loop.
    m_engine->ForgetAcrossFolders();
}
