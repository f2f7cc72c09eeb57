#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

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

// One row of the main window's task list.
struct ST_TASK_ROW
{
    QString Name;        // the library name: the task name in upper case
    QString Description; // as written in the file
};

// The task definition, its file form and summary text, and the task library (the folder of task
// files) on which the main window, the wizard and the command line work.
class CTaskInfo
{
public:
    // The members a task file line sets.
    enum ETaskKey
    {
        KEY_NONE,
        KEY_TASK_NAME,
        KEY_TASK_DISCRIPTION,
        KEY_FOLDER_COLLECTION,
        KEY_SELECTED_FOLDER,
        KEY_STORE_ID,
        KEY_ENTRY_ID,
        KEY_STORE_NAME,
        KEY_IF_PREDEFINED,
        KEY_PREDIFINED_OPTION,
        KEY_START_DATE,
        KEY_END_DATE,
        KEY_TO_IMPLIMENT_OPTION,
        KEY_TO_IMPLIMENT_SUB_FOLDER,
        KEY_TO_MAKE_SUB_FOLDER,
        KEY_COMPAIR_TEXT,
        KEY_COMPAIR_SUB,
        KEY_COMPAIR_SENDER_EML,
        KEY_COMPAIR_SENDER_NAME,
        KEY_COMPAIR_R_NAME,
        KEY_COMPAIR_EML_HDR,
        KEY_COMPAIR_SEND_DATE,
        KEY_COMPAIR_ATTACHMENT,
        KEY_COMPAIR_IGNORE_BODY_FORMAT,
    };

    // How an import ended.
    enum EImportResult
    {
        IMPORT_DONE,
        IMPORT_CANNOT_OPEN,   // the chosen file could not be read; nothing imported
        IMPORT_NOT_VALID,     // its first key is not TASK_NAME
        IMPORT_NAME_IN_USE,   // the library already has a file of that file name; nothing replaced
        IMPORT_COPY_FAILED,   // the copy itself failed
    };

    // How a removal ended.
    enum ERemoveResult
    {
        REMOVE_NOT_FOUND,
        REMOVE_DECLINED,
        REMOVE_DONE,
        REMOVE_FAILED,
    };

    // Form flag of the section builders.
    static constexpr int FORM_SUMMARY = 0;
    static constexpr int FORM_FILE = 1;

    int FolderCollection = 0; // 1: each folder by itself; 0: also across all folders
    QString TaskName;
    QString TaskDescription;
    QStringList SelectedFolders; // folder path texts, "Store\Inbox\"
    QStringList StoreIds;
    QStringList EntryIds;
    QStringList StoreNames;
    ST_PERIOD_INFO Period;
    ST_ACTION_INFO Action;
    ST_COMPARE_INFO Criteria;
    QString ProgramFolder; // ends in "/"; not part of a task, never reset

    // Every task member back to its default; ProgramFolder is kept.
    void Reset();

    // Replaces the name and the description.
    void SetNameAndDescription(const QString& name, const QString& description);

    // The six sections of the file text (FORM_FILE) and of the summary text (FORM_SUMMARY).
    QString GetNameText(int form) const;
    QString GetModeText(int form) const;
    QString GetFolderText(int form) const;
    QString GetPeriodText(int form) const;
    QString GetActionText(int form) const;
    QString GetCriteriaText(int form) const;

    // The summary label of a predefined period index; empty for an unknown index.
    static QString GetPeriodLabel(int period);

    // The summary label of an action code; empty for 0 and unknown codes.
    static QString GetActionLabel(int action);

    // The whole task file text, lines ended by CR LF.
    QString BuildFileText() const;

    // The whole summary text, lines joined by CR LF.
    QString BuildSummaryText() const;

    // Why this task must not run, as one sentence for the user: an unknown action code, or a copy or
    // move target that is not a folder path below the store. Empty when the task may run.
    QString RunRefusal() const;

    // Hands the summary text to whatever shows it.
    void ShowSummary(const std::function<void(const QString&)>& setText) const;

    // Writes the file text as UTF-16LE without byte-order mark, atomically; false when not written.
    bool WriteTaskFile(const QString& path) const;

    // Reads a task file into this object key by key (no Reset first); false when it cannot be opened or is
    // not a regular file of task-file size. A leading UTF-16LE byte-order mark is read past.
    bool ReadTaskFile(const QString& path);

    // The library name of a task file (line 1 upper-cased, marker removed), empty when it cannot be
    // read; the description from line 2 when that line carries its marker, else left unchanged. Reads as
    // ReadTaskFile does.
    static QString ReadTaskHeader(const QString& path, QString& description);

    // Splits a line at its first blank; key and value stay empty when there is none or it is first.
    static void SplitKeyValue(const QString& line, QString& key, QString& value);

    // Which member a key sets.
    static ETaskKey LookupKey(const QString& key);

    // 1 for exactly "YES", else 0.
    static int IsYes(const QString& value);

    // Leading blanks, a sign and decimal digits up to the first non-digit; no digits give 0.
    static int ToInt(const QString& value);

    // $QUORVEL_HOME, else the per-user data folder; always ends in "/".
    static QString DefaultProgramFolder();

    // ProgramFolder + "TaskInfo/".
    QString GetLibraryFolder() const;

    // Creates the library folder when it is missing; false when it does not exist afterwards.
    bool EnsureLibraryFolder() const;

    // Full paths of the folder's task files (*.DTSK that are regular files or links to one), in
    // enumeration order (by file name, letter case ignored, so the order is the same on every machine).
    static void ListTaskFiles(const QString& folder, QStringList& paths);

    // The rows of the main window's task list, in its order (the reverse of the enumeration).
    QList<ST_TASK_ROW> GetTaskListRows() const;

    // True when a task of the library has this name, letter case ignored.
    bool TaskNameExists(const QString& name) const;

    // The file of the first task with this name, or an empty text.
    QString FindTaskFile(const QString& name) const;

    // Loads the named task into this object (the caller has called Reset) and shows its summary;
    // the pane is cleared first and stays empty when no task has the name. False when none has it.
    bool LoadTaskByName(const QString& name, const std::function<void(const QString&)>& setText);

    // Asks "Do you want to remove the selected task?" and on Yes deletes the task's file.
    ERemoveResult RemoveTaskByName(const QString& name) const;

    // The first of taskInfo.DTSK, 0taskInfo.DTSK, 1taskInfo.DTSK, ... that does not exist in folder.
    static QString MakeFreeTaskFileName(const QString& folder);

    // Writes this task as a new file of folder, never replacing one; the path written, or empty.
    QString SaveTask(const QString& folder) const;

    // The checking and copying steps of Import Task: the file is copied into the library folder under
    // its own file name when its first key is TASK_NAME; an existing file is never replaced. Only a
    // regular file (or a link to one) of task-file size is read.
    static EImportResult ImportTaskFile(const QString& sourcePath, const QString& libraryFolder,
                                        QString* message);

    // The copying step of Export Task: copies the task file into folder under its own file name, never
    // replacing anything that holds that name (a link, even a dangling one, included). False when nothing
    // was written; message then says why, for the user.
    static bool ExportTaskFile(const QString& taskPath, const QString& folder, QString* message = nullptr);

    // True when folder lies on a read-only or optical file system, where nothing may be saved.
    static bool IsReadOnlyMedium(const QString& folder);
};
