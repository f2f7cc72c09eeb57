#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class CTaskInfo;

// One row of the main window's task list.
struct ST_TASK_ROW
{
    QString Name;        // the library name: the task name in upper case
    QString Description; // as written in the file
};

// The task library: the folder of task files below a program folder, on which the main window, the
// wizard and the command line work. It never asks the user anything: whoever drives it asks first.
class CTaskLibrary
{
public:
    // How an import ended.
    enum EImportResult
    {
        IMPORT_DONE,
        IMPORT_CANNOT_OPEN, // the chosen file could not be read; nothing imported
        IMPORT_NOT_VALID,   // its first key is not TASK_NAME
        IMPORT_NAME_IN_USE, // the library already has a file of that file name; nothing replaced
        IMPORT_COPY_FAILED, // the copy itself failed
    };

    // How a removal ended.
    enum ERemoveResult
    {
        REMOVE_NOT_FOUND,
        REMOVE_DONE,
        REMOVE_FAILED,
    };

    // The library of programFolder (see CTaskInfo::ProgramFolder).
    explicit CTaskLibrary(const QString& programFolder);

    // $QUORVEL_HOME, else the per-user data folder; always ends in "/".
    static QString DefaultProgramFolder();

    // The program folder this library lies in.
    QString ProgramFolder() const { return m_programFolder; }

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

    // Loads the named task into task (the caller has called Reset) and shows its summary; the pane is
    // cleared first and stays empty when no task has the name. False when none has it.
    bool LoadTaskByName(const QString& name, CTaskInfo& task,
                        const std::function<void(const QString&)>& setText) const;

    // Deletes the file of the first task with this name; the caller has asked the user.
    ERemoveResult RemoveTaskByName(const QString& name) const;

    // The first of taskInfo.DTSK, 0taskInfo.DTSK, 1taskInfo.DTSK, ... that does not exist in folder.
    static QString MakeFreeTaskFileName(const QString& folder);

    // Writes task as a new file of folder, never replacing one; the path written, or empty.
    static QString SaveTask(const CTaskInfo& task, const QString& folder);

    // The checking and copying steps of Import Task: the file is copied into the library folder under
    // its own file name when its first key is TASK_NAME; an existing file is never replaced. Only a
    // regular file (or a link to one) of task-file size is read.
    static EImportResult ImportTaskFile(const QString& sourcePath, const QString& libraryFolder,
                                        QString* message);

    // The copying step of Export Task: copies the task file into folder under its own file name, never
    // replacing anything that holds that name (a link, even a dangling one, included). False when nothing
    // was written; message then says why, for the user.
    static bool ExportTaskFile(const QString& taskPath, const QString& folder, QString* message = nullptr);

private:
    QString m_programFolder;
};
