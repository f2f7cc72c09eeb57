#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class CTaskInfo;

// The task file: the file text and the summary text of a task (both built by the same section
// builders), the writer, and the readers of whole files, of headers and of raw task-file bytes.
class CTaskFile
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

    // Why a task file could not be read.
    enum EOpenFailure
    {
        OPEN_OK,
        OPEN_MISSING,
        OPEN_DENIED,      // any other error of open(), fstat() or read()
        OPEN_NOT_REGULAR, // a FIFO, a device, a folder, a socket
        OPEN_TOO_LARGE,
    };

    // Form flag of the section builders.
    static constexpr int FORM_SUMMARY = 0;
    static constexpr int FORM_FILE = 1;

    // The six sections of the file text (FORM_FILE) and of the summary text (FORM_SUMMARY).
    static QString GetNameText(const CTaskInfo& task, int form);
    static QString GetModeText(const CTaskInfo& task, int form);
    static QString GetFolderText(const CTaskInfo& task, int form);
    static QString GetPeriodText(const CTaskInfo& task, int form);
    static QString GetActionText(const CTaskInfo& task, int form);
    static QString GetCriteriaText(const CTaskInfo& task, int form);

    // The whole task file text, lines ended by CR LF.
    static QString BuildFileText(const CTaskInfo& task);

    // The whole summary text, lines joined by CR LF.
    static QString BuildSummaryText(const CTaskInfo& task);

    // Hands the summary text to whatever shows it.
    static void ShowSummary(const CTaskInfo& task, const std::function<void(const QString&)>& setText);

    // Writes the file text as UTF-16LE without byte-order mark, atomically; false when not written.
    static bool WriteTaskFile(const CTaskInfo& task, const QString& path);

    // Reads a task file into task key by key (no Reset first); false when it cannot be opened or is not
    // a regular file of task-file size. A leading UTF-16LE byte-order mark is read past.
    static bool ReadTaskFile(CTaskInfo& task, const QString& path);

    // The library name of a task file (line 1 upper-cased, marker removed), empty when it cannot be
    // read; the description from line 2 when that line carries its marker, else left unchanged. Reads as
    // ReadTaskFile does.
    static QString ReadTaskHeader(const QString& path, QString& description);

    // The whole of a task file, when it is a regular file (or a link to one) of task-file size; nothing
    // else is even opened. False when it cannot be read; failure, when given, says why.
    static bool ReadTaskFileBytes(const QString& path, QByteArray& bytes, EOpenFailure* failure);

    // The first line of task-file bytes as they are (a byte-order mark is kept), without its LF.
    static QString FirstLine(const QByteArray& bytes);

    // Splits a line at its first blank; key and value stay empty when there is none or it is first.
    static void SplitKeyValue(const QString& line, QString& key, QString& value);

    // Which member a key sets.
    static ETaskKey LookupKey(const QString& key);

    // 1 for exactly "YES", else 0.
    static int IsYes(const QString& value);

    // Leading blanks, a sign and decimal digits up to the first non-digit; no digits give 0.
    static int ToInt(const QString& value);
};
