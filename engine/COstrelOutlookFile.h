#pragma once

#include "base/COleDateTime.h"
#include "engine/CBodyDigestAhead.h"
#include "engine/IRunReporter.h"
#include "engine/ST_CHECKSUM.h"
#include "engine/ST_ITEM_RECORD.h"
#include "engine/ST_ITEM_SLIM.h"
#include "engine/ST_LIST_SATORE.h"
#include "mailstore/dispatch/CDispatchDriver.h"
#include "mailstore/dispatch/CRdoFolderRef.h"
#include "mailstore/dispatch/CRdoItemsRef.h"
#include "mailstore/dispatch/CRdoMailRef.h"
#include "mailstore/dispatch/CRdoSessionRef.h"
#include "mailstore/dispatch/CRdoStoreRef.h"
#include "mailstore/dispatch/CRdoStoresRef.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <stop_token>
#include <thread>

class IFolderTreeSink;
class IRunReporter;
class QTemporaryDir;

// One folder that LoadFolderTree visited: its ids, its handle in the sink and its store's name.
struct ST_TREE_FOLDER
{
    QString StoreId;
    QString EntryId;
    int TreeItem = -1;
    QString StoreName;
};

// What LoadFolderTree fills: each folder in the order visited, and each store's name once.
struct ST_FOLDER_TREE
{
    QStringList StoreNames;
    QList<ST_TREE_FOLDER> Folders;
};

// One criterion of a task for two items: their values, shortened, and whether they agree.
struct ST_EXPLAIN_LINE
{
    QString Criterion; // the wizard's name for it
    bool Ticked = false;
    QString ValueA;
    QString ValueB;
    bool Agree = false;
};

// Why a task does or does not take two items for duplicates.
struct ST_EXPLANATION
{
    QString Error; // an item that could not be opened, said why; the rest is empty then
    QList<ST_EXPLAIN_LINE> Lines;
    QString FingerprintA; // the fingerprint words of the ticked criteria, in hexadecimal
    QString FingerprintB;
    bool InPeriodA = false; // the task's period takes the item (by its received time)
    bool InPeriodB = false;
    bool SameMessageId = false;
    bool Duplicates = false;
    QString Verdict; // one sentence: the verdict and the rule that gave it
};

// What the actions on duplicates came to since the tally was last reset.
struct ST_ACTION_TALLY
{
    int Done = 0;          // actions carried out
    int Failed = 0;        // actions that failed or were refused; the item stays as the failure left it
    int LeftUnchanged = 0; // duplicates left alone because their whole content differs from the kept copy
    QString FirstFailure;  // why the first failed action failed
    QString LeftReason;    // why the first duplicate was left alone
    QString SearchFailure; // why the folder's items could not be read (its store cannot be reached); then
                           // none of them was searched

    void Add(const ST_ACTION_TALLY& other);
};

// The mail-store access and duplicate-detection engine: opens stores and folders through the mail-store
// component's late-bound calls, fingerprints and compares items, finds the duplicates of a folder or
// of two folders, and acts on them. Used only on the thread that created it.
class COstrelOutlookFile
{
public:
    // An engine that reports nothing (for reading the folder tree).
    COstrelOutlookFile();

    // An engine that reports through reporter, into progress row statusRow.
    COstrelOutlookFile(IRunReporter* reporter, int statusRow);

    virtual ~COstrelOutlookFile();

    COstrelOutlookFile(const COstrelOutlookFile&) = delete;
    COstrelOutlookFile& operator=(const COstrelOutlookFile&) = delete;

    // True once the run's stop was requested.
    bool IsStopFlagSet() const { return m_stop.stop_requested(); }

    // The progress row that status texts and counts go to.
    void SetStatusRow(int row) { m_statusRow = row; }

    // The run's stop, tested once per item and in every loop; the session's stores get it too, so that
    // it also ends a wait on a mail server.
    void SetStopToken(std::stop_token stop);

    // With dry run on, duplicates are found and reported but no item is changed.
    void SetDryRun(bool dryRun) { m_dryRun = dryRun; }

    // With the content guard on (the default), a delete, a move to Deleted Items or a move to a folder
    // is applied only to a duplicate whose whole decoded content equals its kept copy's.
    void SetContentGuard(bool on) { m_contentGuard = on; }

    // With merging on (the default), a duplicate that is deleted or moved away leaves its read,
    // answered and flagged state on the copy kept.
    void SetMergeFlags(bool on) { m_mergeFlags = on; }

    // Journals every change of this engine's session in the run's journal; false, with the reason,
    // when the session cannot (then no change may be made through it).
    bool SetRunJournal(const QString& runId, QString* reason);

    // The actions' tally since the last reset.
    const ST_ACTION_TALLY& Tally() const { return m_tally; }
    void ResetTally() { m_tally = ST_ACTION_TALLY(); }

    // Has the stores make the changes they hold back for a later durable write; an action whose
    // change then fails moves from done to failed in the tally. Called before the tally is shown.
    void SettleWrites();

    // How the criteria and period set on this engine judge items a and b (ids as result rows give
    // them), by the rules of a run: in one folder, equal fingerprints and the ticked criteria, or the
    // same Internet message id and no ticked criterion against; across two folders, the ticked
    // criteria. Reads the items, changes nothing. Needs a started session.
    ST_EXPLANATION Explain(const ST_ITEM_PLACE& a, const ST_ITEM_PLACE& b);

    // Claims the current store for this run's changes; empty when granted, else the reason.
    QString LockCurrentStore();

    // Empty when the copy or move target path can be found or made in the current store, else why it
    // cannot; changes nothing.
    QString CheckTargetPath();

    // Creates the session and utilities objects and logs on; false on any failure.
    bool StartSession();

    // Date mode (0 manual ranges, else predefined), period index, and the ranges as date texts.
    void SetDateFilter(int dateMode, int period, const QStringList& endDates, const QStringList& startDates);

    // Action code 1 to 6, target folder path below the store root, sub-folder option.
    void SetAction(int action, const QString& targetPath, int subFolderOption);

    // The nine comparison flags: body, subject, sender e-mail, sender name, receiver names,
    // Internet header, date and time, attachments, ignore formatting.
    void SetCriteria(int text, int subject, int senderEmail, int senderName, int receiverNames, int header,
                     int sendDate, int attachment, int ignoreFormat);

    // Whole days from date to the engine's creation; 0 for a later or invalid date.
    int DaysBeforeNow(const COleDateTime& date) const;

    // True when an item of that received date takes part under the date filter.
    bool IsDateInRange(const COleDateTime& date) const;
    // True when the task's period is all time, so that IsDateInRange holds whatever the date.
    bool TakesEveryDate() const;

    // The body as compared: without blanks and line breaks, lower-cased, when formatting is ignored.
    QString NormalizeBody(const QString& body) const;

    // The body as compared with formatting ignored or not.
    static QString NormalizeBodyText(const QString& body, bool ignoreFormat);

    // How many threads read a folder's items in step 1: 0 reads them one at a time through the mail-store
    // component, a negative number one thread per core (the default).
    void SetReadThreads(int threads) { m_readThreads = threads; }

    // A named property as text: apostrophes doubled in text, "%Y-%m-%d" for a date, else empty.
    static QString GetNamedProperty(const CRdoMailRef& item, const QString& propertyName);

    // The fingerprint hash of a text: XOR of every fourth code unit, two at a time; 0 when empty.
    static quint32 HashText(const QString& text);

    // Fills the item's fingerprint from the fields its criteria select.
    void ComputeItemChecksum(const CRdoMailRef& item, ST_CHECKSUM& checksum) const;

    // True when every enabled criterion matches; read failures propagate as DispatchError. idA and
    // idB, when given, name the items to the bodies read ahead.
    bool CompareItems(const CRdoMailRef& a, const CRdoMailRef& b, const CCompactText& idA = CCompactText(),
                      const CCompactText& idB = CCompactText());
    // The body digest the comparison takes of an item: read ahead when it was, else read now.
    QString BodyDigestOf(const CRdoMailRef& item, const CCompactText& itemId);

    // True when both files can be read and hold the same bytes.
    static bool CompareFiles(const QString& pathA, const QString& pathB);

    // Makes the store current, by id first, else by display name (which sets storeId); false when
    // neither finds it.
    bool OpenStore(const QString& storeName, QString& storeId);

    // Opens a folder of the current store by entry id, else by walking path from the root folder,
    // creating missing folders; false only when neither an id that opens nor a path is given.
    // With createMissing false a missing folder is not made: the call then returns false.
    bool OpenFolder(const QString& path, CRdoFolderRef& folder, const QString& classHint, QString& entryId,
                    bool createMissing = true);

    // Walks every store and folder breadth first per store into sink and tree; false only when the
    // stores cannot be read.
    bool LoadFolderTree(IFolderTreeSink& sink, ST_FOLDER_TREE& tree);

    // Step 1: reads every item of the folder once, in subject order, keeping the candidates.
    void CollectFolderItems(const CRdoFolderRef& folder, ST_LIST_SATORE& list);

    // Steps 2 and 3: confirms and reports the duplicates among the candidates, then acts on them.
    void ProcessDuplicates(const CRdoFolderRef& folder, ST_LIST_SATORE& list);

    // True when the two items of one store are one stored message shown in two folders (labels).
    static bool OneStoredMessage(const CRdoMailRef& a, const CRdoMailRef& b);

    // Compares item B of one folder with item A of another; reports and acts on B when it is a
    // duplicate of A (counter counts the pair's duplicates) and returns true then.
    bool CompareAcrossFolders(const QString& entryIdA, const QString& storeIdA, const QString& entryIdB,
                              const QString& storeIdB, int& counter, const QString& folderPathA,
                              const QString& folderPathB, const QString& folderIdA, const QString& folderIdB,
                              const QString& storeNameA, const QString& storeNameB);

    // Forgets the folder listings that comparisons across folders keep (each folder is listed once
    // for all its pairs, not once per pair); the next comparison lists its folders anew. Called when
    // a pass across folders ends.
    void ForgetAcrossFolders() { m_acrossItems.clear(); }

    // Marks the item as a duplicate and applies the action code to it; false (counted in the tally
    // with its reason) when the action failed or was refused. When the action removes the item from
    // its folder and merging is on, kept (the copy that stays) first gets the item's read, answered
    // and flagged state added to its own.
    bool ApplyAction(const CRdoMailRef& item, const CRdoMailRef& kept = CRdoMailRef(),
                     const CRdoStoreRef& keptStore = CRdoStoreRef());

    // Gives into the read, answered and flagged state of from, where into lacks it.
    static void MergeFlags(const CRdoMailRef& from, const CRdoMailRef& into);

    // The flag text every duplicate receives.
    static QString DuplicateFlagText();

    // True for a message class that is not mail (contact, task, appointment, ...); any case.
    static bool IsSkippedMessageClass(const QString& messageClass);

    // The same for a class given upper-cased in UTF-8.
    static bool IsSkippedUpperClass(QByteArrayView upperUtf8);

private:
    // Step 1 over a thread-safe reader of the folder's messages: every record read ahead on the read
    // threads (or taken from the fingerprint cache), then walked in subject order. False when the
    // store offers no such reader.
    bool CollectWithReader(const CRdoItemsRef& items, ST_LIST_SATORE& list);

    // The record words the criteria ask for.
    quint32 WordMask() const;

    // The fingerprint the criteria take from a record's words (ST_ITEM_RECORD::Words).
    ST_CHECKSUM ChecksumOf(const quint32* words) const;

    // Appends the item to the candidates when its record passes the date filter and is mail.
    void AddCandidate(const QString& entryId, const ST_ITEM_SLIM& item, ST_LIST_SATORE& list) const;

    // Scans one candidate of the current item; returns the candidate's subject. currentItem holds
    // the current item once it has been opened, for the next candidates of the same item.
    CCompactText MatchCandidate(const QString& folderPath, int current, int candidate,
                                const CRdoItemsRef& items, ST_LIST_SATORE& list, CRdoMailRef& currentItem);

    // Adds the result row of a duplicate and counts it in the status row.
    void ReportDuplicate(const CRdoMailRef& item, const QString& location, int countShown,
                         const QString& leftReason, const ST_ITEM_PLACE& place,
                         const ST_ITEM_PLACE& keptPlace);

    // True for the actions that remove the duplicate from its folder.
    bool IsDestructiveAction() const;

    // Empty when the guard lets the action touch duplicate d of kept item c, else why not.
    QString ContentGuardRefusal(const CRdoMailRef& c, const CRdoMailRef& d);

    // True when the ticked criteria that the Message-ID shortcut would skip agree for c and d.
    bool TickedCriteriaAgree(const CRdoMailRef& c, const CRdoMailRef& d, const QString& subjectC,
                             const QString& subjectD, const QString& senderC, const QString& senderD);

    // Counts a failed action with its reason.
    void CountFailure(const QString& reason);

    // Saves store; why the first held-back change of item or kept failed, or empty. The store's other
    // failed changes are taken from the tally's done actions.
    QString SettleFor(const CRdoStoreRef& store, const CRdoMailRef& item, const CRdoMailRef& kept);

    // Moves the done action a failed held-back change belongs to into the failed count.
    void Unsettle(const ST_UNSAVED_CHANGE& change);

    // True when the target folder already holds a message of the same stored bytes.
    bool TargetHolds(const CRdoFolderRef& target, const QString& digest);

    // Opens the copy or move target in the current store; an empty handle when it cannot.
    CRdoFolderRef ResolveTargetFolder();

    // The attachment criterion: same count, names, sizes, kinds and bytes.
    bool CompareAttachments(const CRdoMailRef& a, const CRdoMailRef& b);

    // The private folder of the attachment scratch files, made on first use.
    QString ScratchFolder();

    void ShowStatus(const QString& text);
    void SetProgress(int percent);
    bool PollStop();

    std::stop_token m_stop;
    IRunReporter* m_reporter = nullptr;
    int m_statusRow = -1;
    bool m_dryRun = false;
    bool m_contentGuard = true;
    int m_readThreads = -1;
    bool m_mergeFlags = true;
    ST_ACTION_TALLY m_tally;
    // Actions counted done whose changes a store may still hold back: the item's store, folder and
    // entry id, and the target folder of a copy.
    struct ST_UNSETTLED
    {
        CRdoStoreRef Store;
        QString FolderId;
        QString ItemId;
        QString TargetFolderId;
    };
    QList<ST_UNSETTLED> m_unsettled;

    // Per searched folder: why a reported duplicate is left alone, and the position of its kept item.
    QHash<int, QString> m_leftReasons;
    QHash<int, int> m_keptOf;
    // The folder whose duplicates are being looked for, for the places of its result rows.
    ST_ITEM_PLACE m_folderPlace;

    // Content hashes of the target folder's messages, read once per target folder.
    QString m_digestFolderKey;
    QSet<QString> m_targetDigests;

    CDispatchDriver m_utils;
    CRdoSessionRef m_session;
    CRdoStoresRef m_stores;
    CRdoStoreRef m_currentStore;
    CRdoFolderRef m_currentFolder;
    CRdoFolderRef m_targetFolder;
    QString m_targetStoreId;

    int m_compareText = 1;
    int m_compareSubject = 1;
    int m_compareSenderEmail = 1;
    int m_compareSenderName = 0;
    int m_compareReceiverNames = 0;
    int m_compareHeader = 0;
    int m_compareSendDate = 0;
    int m_compareAttachment = 0;
    int m_ignoreFormat = 0;

    int m_action = 1;
    QString m_targetPath;
    int m_subFolderOption = 0;
    int m_dateMode = 0;
    int m_period = 0;
    QList<COleDateTime> m_fromDates;
    QList<COleDateTime> m_toDates;
    COleDateTime m_creationTime;

    std::unique_ptr<QTemporaryDir> m_scratch;

    // Writes step 1's fresh records into the fingerprint cache while the search goes on.
    std::jthread m_cacheWriter;
    // The bodies of the folder's confirming step, read ahead while it walks.
    std::unique_ptr<CBodyDigestAhead> m_digestAhead;

    // The items collection step 1 read, kept for steps 2 and 3 of the same folder so that a large
    // folder is listed once, not three times.
    CRdoItemsRef m_collectedItems;
    QString m_collectedFolderId;

    // The items of each folder that comparisons across folders have looked into, by store and folder
    // id. Every read of an item still goes to its store, so an item changed or gone since the
    // listing is found out then.
    QHash<QString, CRdoItemsRef> m_acrossItems;
    CRdoItemsRef AcrossItems(const CRdoStoreRef& store, const QString& storeId, const QString& folderId);
};
