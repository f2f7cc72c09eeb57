#pragma once

#include <QString>
#include <QStringList>

// Which items take part, by date.
struct ST_PERIOD_INFO
{
    int IfPredefined = 0;     // 1: use PredefinedOption; 0: use the manual ranges
    int PredefinedOption = 0; // 0 to 10, see CTaskInfo::GetPeriodLabel
    QStringList StartDates;   // "%Y-%m-%d", one per manual range
    QStringList EndDates;     // parallel to StartDates
};

// What is done to a duplicate.
struct ST_ACTION_INFO
{
    int ImplementOption = 0;    // action code 0 to 6, see CTaskInfo::GetActionLabel
    QString ImplementSubFolder; // target of copy (5) and move (6); ends in a backslash when set
    int MakeSubFolder = 1;
};

// Which fields make two items duplicates, in the order the engine receives them.
struct ST_COMPARE_INFO
{
    int CompareText = 1;
    int CompareSubject = 1;
    int CompareSenderEmail = 1;
    int CompareSenderName = 0;
    int CompareReceiverName = 0;
    int CompareInternetHeader = 0;
    int CompareSendDate = 0;
    int CompareAttachment = 0;
    int IgnoreBodyFormat = 0;
};

// One folder a task searches: its path text ("Store\Inbox\") and the store id, entry id and store
// name that the folder tree gave it (empty where a task file has none).
struct ST_TASK_FOLDER
{
    QString Path;
    QString StoreId;
    QString EntryId;
    QString StoreName;

    bool operator==(const ST_TASK_FOLDER&) const = default;
};

// The task definition: which folders are searched, how, over which period, by which fields, and what
// is done to the duplicates. Its file form is CTaskFile's, its library CTaskLibrary's.
class CTaskInfo
{
public:
    int FolderCollection = 0; // 1: each folder by itself; 0: also across all folders
    QString TaskName;
    QString TaskDescription;
    QList<ST_TASK_FOLDER> SelectedFolders;
    ST_PERIOD_INFO Period;
    ST_ACTION_INFO Action;
    ST_COMPARE_INFO Criteria;
    QString ProgramFolder; // ends in "/"; not part of a task, never reset

    // The path texts of the selected folders, in their order.
    QStringList FolderPaths() const;

    // Every task member back to its default; ProgramFolder is kept.
    void Reset();

    // Replaces the name and the description.
    void SetNameAndDescription(const QString& name, const QString& description);

    // The summary label of a predefined period index; empty for an unknown index.
    static QString GetPeriodLabel(int period);

    // The summary label of an action code; empty for 0 and unknown codes.
    static QString GetActionLabel(int action);

    // Why this task must not run, as one sentence for the user: an unknown action code, or a copy or
    // move target that is not a folder path below the store. Empty when the task may run.
    QString RunRefusal() const;
};
