/*
 * Converts a task to its UTF-16LE key-value file and back, and builds the readable summary from
 * the same section builders. Writing joins six sections and replaces the file in one step. Reading
 * opens the file under type and size limits, cuts it into lines, splits each at its first blank
 * and looks the key up to choose the member to set. The keys are spelled out in the section
 * builders and again in the lookup table, so the two must agree. Raw bytes can also be fetched
 * whole and their first line decoded separately.
 */
#include "tasks/CTaskFile.h"

#include "base/CFileWrite.h"
#include "base/CUtf16Text.h"
#include "base/TextCase.h"
#include "tasks/CTaskInfo.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using enum CTaskFile::EOpenFailure;

const QString kCrLf = QStringLiteral("\r\n");
// The trailing blank belongs to both markers: it separates key from value. The spelling of the
// words is part of the file format and has to match the table in LookupKey, or saved tasks stop
// loading.
const QString kNameMarker = QStringLiteral("TASK_NAME ");
const QString kDescriptionMarker = QStringLiteral("TASK_DISCRIPTION ");

// A task file is a few hundred bytes; a line longer than this is cut so that a hostile file
// cannot make the reader hold gigabytes.
constexpr qsizetype kMaxLineUnits = qsizetype(1) << 20;

// A task file is read only up to this size; anything larger is not a task file. Generous, so that a
// task with a very long description still loads.
constexpr qint64 kMaxTaskFileBytes = qint64(32) << 20;

// Opens path for reading when it is a regular file (a link to one is fine) of at most
// kMaxTaskFileBytes; -1 otherwise. Nothing else is even opened, so that no device is touched;
// O_NONBLOCK keeps the open of a FIFO put there meanwhile from waiting for a writer.
int OpenTaskFile(const QString& path, CTaskFile::EOpenFailure* failure)
{
    // Lets the rest of the function record a reason without testing whether the caller wants one.
    CTaskFile::EOpenFailure dummy;
    CTaskFile::EOpenFailure& why = failure ? *failure : dummy;
    why = OPEN_OK;
    if (path.isEmpty())
    {
        why = OPEN_MISSING;
        return -1;
    }
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    // A failing stat() is not reported here; the open() below then fails as well or succeeds, and
    // its errno gives the reason.
    if (::stat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode))
    {
        why = OPEN_NOT_REGULAR;
        return -1;
    }
    int fd;
    // A signal can interrupt the open before it completes, which is no failure of the file, so it
    // is tried again.
    do
        fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        // ENOTDIR means that a part of the path before the last is not a folder, so the file
        // cannot exist there and counts as missing.
        why = errno == ENOENT || errno == ENOTDIR ? OPEN_MISSING : OPEN_DENIED;
        return -1;
    }
    // The path may have come to name something else since stat(), so type and size are checked
    // again on the descriptor, which stays bound to what was opened.
    if (::fstat(fd, &st) != 0)
        why = OPEN_DENIED;
    else if (!S_ISREG(st.st_mode))
        why = OPEN_NOT_REGULAR;
    else if (st.st_size > kMaxTaskFileBytes)
        why = OPEN_TOO_LARGE;
    // A refused descriptor is closed here; one that is returned belongs to the caller, who has to
    // close it.
    if (why != OPEN_OK)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads up to wanted bytes from fd into chunk (empty at the end of the file); false on a read error.
bool ReadSome(int fd, QByteArray& chunk, qint64 wanted)
{
    // The buffer is sized for the full request first and then cut to what arrived, so a short read
    // leaves no stale bytes. After an error the chunk is empty too, and only the return value
    // tells that from the end of the file.
    chunk.resize(qsizetype(wanted));
    ssize_t n;
    do
        n = ::read(fd, chunk.data(), size_t(wanted));
    while (n < 0 && errno == EINTR);
    chunk.resize(n > 0 ? qsizetype(n) : 0);
    return n >= 0;
}

// Reads a UTF-16LE task file line by line: a line ends at LF, which is dropped; CR stays in the line.
// An odd byte at the very end (a cut code unit) is ignored. A byte-order mark at the start is read
// past, so that a file saved by an editor that adds one reads as the same text.
class CUtf16LineReader
{
public:
    explicit CUtf16LineReader(const QString& path) : m_path(path) {}
    ~CUtf16LineReader()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // The reader owns its descriptor; a copy would close the same one a second time.
    CUtf16LineReader(const CUtf16LineReader&) = delete;
    CUtf16LineReader& operator=(const CUtf16LineReader&) = delete;

    // Has to succeed before ReadLine can deliver anything: with m_fd still -1, Refill returns
    // false and the first ReadLine reports the end.
    bool Open()
    {
        m_fd = OpenTaskFile(m_path, nullptr);
        return m_fd >= 0;
    }

    // Reads the next line; false at the end of the file when nothing was left to read.
    bool ReadLine(QString& line)
    {
        line.clear();
        // Tells an empty line from the end of the file. A last line without LF still returns true,
        // and the call after it returns false.
        bool readAny = false;
        for (;;)
        {
            // A code unit needs two bytes, so a single leftover byte also asks for a refill.
            if (m_pos + 1 >= m_buffer.size())
            {
                if (!Refill())
                    return readAny;
            }
            while (m_pos + 1 < m_buffer.size())
            {
                const char16_t unit = CUtf16Text::UnitAt(m_buffer, m_pos);
                m_pos += 2;
                // Cleared by the very first unit, whatever it is, so the same mark further on
                // stays in the text. A file holding nothing but the mark has no lines, as readAny
                // is not yet set.
                if (m_atStart)
                {
                    m_atStart = false;
                    if (unit == CUtf16Text::kByteOrderMark)
                        continue;
                }
                // Set before the LF test, so that a blank line counts as a line.
                readAny = true;
                if (unit == u'\n')
                    return true;
                // Units beyond the limit are consumed but dropped, so the next call starts after
                // this line's LF and not in the middle of it.
                if (line.size() < kMaxLineUnits)
                    line.append(QChar(unit));
            }
        }
    }

private:
    bool Refill()
    {
        if (m_fd < 0 || m_read >= kMaxTaskFileBytes)
            return false;
        // Keep a dangling odd byte so that code units split across reads stay whole.
        QByteArray rest = m_buffer.mid(m_pos);
        QByteArray chunk;
        // The request shrinks near the size cap: with 10 bytes left under it, 10 are asked for
        // instead of 65536. This bounds a file that grows while it is read.
        if (!ReadSome(m_fd, chunk, std::min<qint64>(64 * 1024, kMaxTaskFileBytes - m_read)) ||
            chunk.isEmpty())
            return false;
        m_read += chunk.size();
        // If 5 bytes were buffered, two units were taken and m_pos is 4; the fifth byte goes in
        // front of the new chunk and pairs with its first byte.
        m_buffer = rest + chunk;
        m_pos = 0;
        return m_buffer.size() >= 2;
    }

    QString m_path;
    int m_fd = -1;
    // Bytes read from the file so far, measured against kMaxTaskFileBytes.
    qint64 m_read = 0;
    bool m_atStart = true;
    QByteArray m_buffer;
    // Byte offset into m_buffer of the next code unit; it moves in steps of 2.
    qsizetype m_pos = 0;
};

// The file form needs this spelling, since IsYes accepts upper-case "YES" only. YesNo serves the
// summary.
QString YesNoUpper(int flag)
{
    return flag ? QStringLiteral("YES") : QStringLiteral("NO");
}

QString YesNo(int flag)
{
    return flag ? QStringLiteral("Yes") : QStringLiteral("No");
}

// Lets lists that run in parallel differ in length: an index past the end gives an empty text
// instead of an invalid access.
QString EntryOrEmpty(const QStringList& list, qsizetype i)
{
    return i < list.size() ? list.at(i) : QString();
}
} // namespace

QString CTaskFile::GetNameText(const CTaskInfo& task, int form)
{
    if (form == FORM_FILE)
        return kNameMarker + task.TaskName + kCrLf + kDescriptionMarker + task.TaskDescription;
    return QStringLiteral("Task Name : ") + task.TaskName + kCrLf + QStringLiteral("Task Description : ") +
           task.TaskDescription;
}

QString CTaskFile::GetModeText(const CTaskInfo& task, int form)
{
    if (form == FORM_FILE)
        return QStringLiteral("FOLDER_COLLECTION ") + YesNoUpper(task.FolderCollection);
    return QStringLiteral("Search in individual folder : ") + YesNo(task.FolderCollection);
}

QString CTaskFile::GetFolderText(const CTaskInfo& task, int form)
{
    QString text;
    if (form == FORM_FILE)
    {
        // Each folder writes its path and three ids or names, even empty ones, so that the n-th
        // lines of each kind still match when read back. The section ends in CR LF and
        // BuildFileText adds another; the resulting blank line has no key and is ignored by the
        // reader.
        for (const ST_TASK_FOLDER& folder : task.SelectedFolders)
        {
            text += QStringLiteral("SELECTED_FOLDER ") + folder.Path + kCrLf;
            text += QStringLiteral("STORE_ID ") + folder.StoreId + kCrLf;
            text += QStringLiteral("ENTRY_ID ") + folder.EntryId + kCrLf;
            text += QStringLiteral("STORE_NAME ") + folder.StoreName + kCrLf;
        }
        return text;
    }
    if (task.SelectedFolders.isEmpty())
        return text;
    text = QStringLiteral("Selected Folder : ") + kCrLf;
    for (const ST_TASK_FOLDER& folder : task.SelectedFolders)
        text += QStringLiteral("    ") + folder.Path + kCrLf;
    return text;
}

QString CTaskFile::GetPeriodText(const CTaskInfo& task, int form)
{
    QString text;
    if (form == FORM_FILE)
    {
        text = QStringLiteral("IF_PREDEFINED ") + YesNoUpper(task.Period.IfPredefined) + kCrLf;
        text += QStringLiteral("PREDIFINED_OPTION ") + QString::number(task.Period.PredefinedOption) + kCrLf;
        // Manual ranges are not written for a predefined period. The "Process" line is for human
        // readers: LookupKey does not know that key, and PREDIFINED_OPTION carries the choice.
        if (task.Period.IfPredefined)
            return text + QStringLiteral("Process : ") +
                   CTaskInfo::GetPeriodLabel(task.Period.PredefinedOption);
        for (qsizetype j = 0; j < task.Period.StartDates.size(); ++j)
        {
            // Start dates set the number of pairs. A missing end date is written as an empty
            // END_DATE, which reads back as an empty entry and keeps later pairs aligned; surplus
            // end dates are not written.
            text += QStringLiteral("START_DATE ") + task.Period.StartDates.at(j) + kCrLf;
            text += QStringLiteral("END_DATE ") + EntryOrEmpty(task.Period.EndDates, j) + kCrLf;
        }
        return text;
    }
    if (task.Period.IfPredefined)
        return QStringLiteral("Process : ") + CTaskInfo::GetPeriodLabel(task.Period.PredefinedOption);
    if (task.Period.StartDates.isEmpty())
        return text;
    text = QStringLiteral("Start Date\\End date") + kCrLf;
    for (qsizetype j = 0; j < task.Period.StartDates.size(); ++j)
        text +=
            task.Period.StartDates.at(j) + QLatin1Char('\\') + EntryOrEmpty(task.Period.EndDates, j) + kCrLf;
    return text;
}

QString CTaskFile::GetActionText(const CTaskInfo& task, int form)
{
    // The number is stored rather than the label, so label wording can change without touching
    // saved tasks.
    if (form == FORM_FILE)
        return QStringLiteral("TO_IMPLIMENT_OPTION ") + QString::number(task.Action.ImplementOption) + kCrLf +
               QStringLiteral("TO_IMPLIMENT_SUB_FOLDER ") + task.Action.ImplementSubFolder + kCrLf +
               QStringLiteral("TO_MAKE_SUB_FOLDER ") + YesNoUpper(task.Action.MakeSubFolder);
    return QStringLiteral("Operation : ") + CTaskInfo::GetActionLabel(task.Action.ImplementOption) + kCrLf +
           QStringLiteral("Sub folder name : ") + task.Action.ImplementSubFolder + kCrLf +
           QStringLiteral("Make sub folder : ") + YesNo(task.Action.MakeSubFolder);
}

QString CTaskFile::GetCriteriaText(const CTaskInfo& task, int form)
{
    const ST_COMPARE_INFO& c = task.Criteria;
    struct Line
    {
        const char* label;
        QString value;
    };
    if (form == FORM_FILE)
    {
        // Each label is a key of LookupKey followed by one blank, at which SplitKeyValue cuts.
        const Line lines[] = {
            {"COMPAIR_TEXT ", YesNoUpper(c.CompareText)},
            {"COMPAIR_SUB ", YesNoUpper(c.CompareSubject)},
            {"COMPAIR_SENDER_EML ", YesNoUpper(c.CompareSenderEmail)},
            {"COMPAIR_SENDER_NAME ", YesNoUpper(c.CompareSenderName)},
            {"COMPAIR_R_NAME ", YesNoUpper(c.CompareReceiverName)},
            {"COMPAIR_EML_HDR ", YesNoUpper(c.CompareInternetHeader)},
            {"COMPAIR_SEND_DATE ", YesNoUpper(c.CompareSendDate)},
            {"COMPAIR_ATTACHMENT ", YesNoUpper(c.CompareAttachment)},
            {"COMPAIR_IGNORE_BODY_FORMAT ", YesNoUpper(c.IgnoreBodyFormat)},
        };
        QString text;
        for (const Line& line : lines)
            text += QLatin1String(line.label) + line.value + kCrLf;
        return text;
    }
    const Line lines[] = {
        {"Compare Text : ", YesNo(c.CompareText)},
        {"Do not compair text formating : ", YesNoUpper(c.IgnoreBodyFormat)},
        {"Compare Subject : ", YesNo(c.CompareSubject)},
        {"Compare Sender Email : ", YesNo(c.CompareSenderEmail)},
        {"Compare Sender Name : ", YesNo(c.CompareSenderName)},
        {"Compare Receiver Name(s) : ", YesNo(c.CompareReceiverName)},
        {"Compare Internet Header : ", YesNo(c.CompareInternetHeader)},
        {"Compare Date and Time of Sending : ", YesNo(c.CompareSendDate)},
        {"Compare Attachment : ", YesNo(c.CompareAttachment)},
    };
    QString text;
    for (const Line& line : lines)
        text += QLatin1String(line.label) + line.value + kCrLf;
    return text;
}

QString CTaskFile::BuildFileText(const CTaskInfo& task)
{
    return GetNameText(task, FORM_FILE) + kCrLf + GetModeText(task, FORM_FILE) + kCrLf +
           GetFolderText(task, FORM_FILE) + kCrLf + GetPeriodText(task, FORM_FILE) + kCrLf +
           GetActionText(task, FORM_FILE) + kCrLf + GetCriteriaText(task, FORM_FILE);
}

QString CTaskFile::BuildSummaryText(const CTaskInfo& task)
{
    return GetNameText(task, FORM_SUMMARY) + kCrLf + GetModeText(task, FORM_SUMMARY) + kCrLf +
           GetFolderText(task, FORM_SUMMARY) + kCrLf + GetPeriodText(task, FORM_SUMMARY) + kCrLf +
           GetActionText(task, FORM_SUMMARY) + kCrLf + GetCriteriaText(task, FORM_SUMMARY);
}

void CTaskFile::ShowSummary(const CTaskInfo& task, const std::function<void(const QString&)>& setText)
{
    // Calling an empty std::function would throw, so without a receiver nothing is built.
    if (setText)
        setText(BuildSummaryText(task));
}

bool CTaskFile::WriteTaskFile(const CTaskInfo& task, const QString& path)
{
    // Renamed into place, so that a failed write never leaves a truncated task behind.
    return CFileWrite::WriteAtomically(path, CUtf16Text::ToUtf16Le(BuildFileText(task)));
}

// Single values are overwritten, with the last of repeated keys winning, while folders and dates
// are appended. Members whose keys are absent keep what they had, so a task that should hold only
// the file's content has to be reset beforehand.
bool CTaskFile::ReadTaskFile(CTaskInfo& task, const QString& path)
{
    CUtf16LineReader reader(path);
    if (!reader.Open())
        return false;
    // The n-th STORE_ID, ENTRY_ID and STORE_NAME line belong to the n-th folder, wherever they stand;
    // a folder without one gets an empty text, and one without a folder is ignored.
    QStringList paths;
    QStringList storeIds;
    QStringList entryIds;
    QStringList storeNames;
    QString line;
    while (reader.ReadLine(line))
    {
        // Declared inside the loop so that both start empty: SplitKeyValue leaves them untouched
        // for a line it cannot split, and an older key would otherwise be applied again.
        QString key;
        QString value;
        SplitKeyValue(line, key, value);
        switch (LookupKey(key))
        {
        // Blank lines and unknown keys end up here and do not make the read fail.
        case KEY_NONE:
            break;
        case KEY_TASK_NAME:
            task.TaskName = value;
            break;
        case KEY_TASK_DISCRIPTION:
            task.TaskDescription = value;
            break;
        case KEY_FOLDER_COLLECTION:
            task.FolderCollection = IsYes(value);
            break;
        case KEY_SELECTED_FOLDER:
            paths.append(value);
            break;
        case KEY_STORE_ID:
            storeIds.append(value);
            break;
        case KEY_ENTRY_ID:
            entryIds.append(value);
            break;
        case KEY_STORE_NAME:
            storeNames.append(value);
            break;
        case KEY_IF_PREDEFINED:
            task.Period.IfPredefined = IsYes(value);
            break;
        case KEY_PREDIFINED_OPTION:
            task.Period.PredefinedOption = ToInt(value);
            break;
        // Dates are kept as text and not checked here; the n-th start and n-th end form a range.
        case KEY_START_DATE:
            task.Period.StartDates.append(value);
            break;
        case KEY_END_DATE:
            task.Period.EndDates.append(value);
            break;
        case KEY_TO_IMPLIMENT_OPTION:
            task.Action.ImplementOption = ToInt(value);
            break;
        case KEY_TO_IMPLIMENT_SUB_FOLDER:
            task.Action.ImplementSubFolder = value;
            break;
        case KEY_TO_MAKE_SUB_FOLDER:
            task.Action.MakeSubFolder = IsYes(value);
            break;
        case KEY_COMPAIR_TEXT:
            task.Criteria.CompareText = IsYes(value);
            break;
        case KEY_COMPAIR_SUB:
            task.Criteria.CompareSubject = IsYes(value);
            break;
        case KEY_COMPAIR_SENDER_EML:
            task.Criteria.CompareSenderEmail = IsYes(value);
            break;
        case KEY_COMPAIR_SENDER_NAME:
            task.Criteria.CompareSenderName = IsYes(value);
            break;
        case KEY_COMPAIR_R_NAME:
            task.Criteria.CompareReceiverName = IsYes(value);
            break;
        case KEY_COMPAIR_EML_HDR:
            task.Criteria.CompareInternetHeader = IsYes(value);
            break;
        case KEY_COMPAIR_SEND_DATE:
            task.Criteria.CompareSendDate = IsYes(value);
            break;
        case KEY_COMPAIR_ATTACHMENT:
            task.Criteria.CompareAttachment = IsYes(value);
            break;
        case KEY_COMPAIR_IGNORE_BODY_FORMAT:
            task.Criteria.IgnoreBodyFormat = IsYes(value);
            break;
        }
    }
    // Folders are assembled only after the last line, since their ids may stand anywhere. With two
    // paths and one STORE_ID, the second folder gets an empty store id.
    for (qsizetype i = 0; i < paths.size(); ++i)
        task.SelectedFolders.append(
            {paths.at(i), EntryOrEmpty(storeIds, i), EntryOrEmpty(entryIds, i), EntryOrEmpty(storeNames, i)});
    return true;
}

QString CTaskFile::ReadTaskHeader(const QString& path, QString& description)
{
    CUtf16LineReader reader(path);
    if (!reader.Open())
        return {};
    QString line1;
    QString line2;
    if (reader.ReadLine(line1))
        reader.ReadLine(line2);

    // Upper-casing the whole line makes the name marker match in any case and gives the name in
    // upper case: "Task_Name Mail" yields "MAIL". The description marker below has to match
    // exactly, and its text keeps its case.
    QString name = AsciiUpper(line1);
    if (name.startsWith(kNameMarker))
    {
        name.remove(kNameMarker);
        name.remove(QLatin1Char('\r'));
        name.remove(QLatin1Char('\n'));
    }
    if (line2.startsWith(kDescriptionMarker))
    {
        line2.remove(kDescriptionMarker);
        line2.remove(QLatin1Char('\r'));
        line2.remove(QLatin1Char('\n'));
        description = line2;
    }
    return name;
}

bool CTaskFile::ReadTaskFileBytes(const QString& path, QByteArray& bytes, EOpenFailure* failure)
{
    // When the open fails, bytes keeps its old content; it is cleared only once there is a file to
    // read.
    const int fd = OpenTaskFile(path, failure);
    if (fd < 0)
        return false;
    bytes.clear();
    bool ok = true;
    QByteArray chunk;
    // The file may grow after the size was checked; the cap holds for what is read.
    while (bytes.size() <= kMaxTaskFileBytes)
    {
        if (!ReadSome(fd, chunk, 64 * 1024))
        {
            ok = false;
            break;
        }
        if (chunk.isEmpty())
            break;
        bytes += chunk;
    }
    ::close(fd);
    // The loop may run past the cap by part of a chunk, which is how a file that grew is noticed.
    // Exactly 32 MiB is still accepted.
    if (ok && bytes.size() > kMaxTaskFileBytes)
    {
        if (failure)
            *failure = OPEN_TOO_LARGE;
        return false;
    }
    // The open had set OPEN_OK, so a later read error has to replace it. In that case bytes holds
    // what was read before the error.
    if (!ok && failure)
        *failure = OPEN_DENIED;
    return ok;
}

QString CTaskFile::FirstLine(const QByteArray& bytes)
{
    QString line;
    // Stepping while at + 1 is inside the data skips an odd last byte, as the line reader does.
    // The CR before the LF stays in the result, and a line without LF ends with the data or at the
    // length limit.
    for (qsizetype at = 0; at + 1 < bytes.size(); at += 2)
    {
        const char16_t unit = CUtf16Text::UnitAt(bytes, at);
        if (unit == u'\n' || line.size() >= kMaxLineUnits)
            break;
        line.append(QChar(unit));
    }
    return line;
}

void CTaskFile::SplitKeyValue(const QString& line, QString& key, QString& value)
{
    // Only the first blank separates, so values may contain blanks: "TASK_NAME My Mail" followed
    // by CR gives the key "TASK_NAME" and the value "My Mail".
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    if (blank <= 0)
        return;
    key = line.left(blank);
    value = line.mid(blank + 1);
    value.remove(QLatin1Char('\r'));
    value.remove(QLatin1Char('\n'));
}

CTaskFile::ETaskKey CTaskFile::LookupKey(const QString& key)
{
    // Built once and searched in order. A new key needs an entry here, an ETaskKey value, a case
    // in ReadTaskFile and a line in a section builder.
    static const struct
    {
        const char* text;
        ETaskKey key;
    } kKeys[] = {
        {"TASK_NAME", KEY_TASK_NAME},
        {"TASK_DISCRIPTION", KEY_TASK_DISCRIPTION},
        {"FOLDER_COLLECTION", KEY_FOLDER_COLLECTION},
        {"SELECTED_FOLDER", KEY_SELECTED_FOLDER},
        {"STORE_ID", KEY_STORE_ID},
        {"ENTRY_ID", KEY_ENTRY_ID},
        {"STORE_NAME", KEY_STORE_NAME},
        {"IF_PREDEFINED", KEY_IF_PREDEFINED},
        {"PREDIFINED_OPTION", KEY_PREDIFINED_OPTION},
        {"START_DATE", KEY_START_DATE},
        {"END_DATE", KEY_END_DATE},
        {"TO_IMPLIMENT_OPTION", KEY_TO_IMPLIMENT_OPTION},
        {"TO_IMPLIMENT_SUB_FOLDER", KEY_TO_IMPLIMENT_SUB_FOLDER},
        {"TO_MAKE_SUB_FOLDER", KEY_TO_MAKE_SUB_FOLDER},
        {"COMPAIR_TEXT", KEY_COMPAIR_TEXT},
        {"COMPAIR_SUB", KEY_COMPAIR_SUB},
        {"COMPAIR_SENDER_EML", KEY_COMPAIR_SENDER_EML},
        {"COMPAIR_SENDER_NAME", KEY_COMPAIR_SENDER_NAME},
        {"COMPAIR_R_NAME", KEY_COMPAIR_R_NAME},
        {"COMPAIR_EML_HDR", KEY_COMPAIR_EML_HDR},
        {"COMPAIR_SEND_DATE", KEY_COMPAIR_SEND_DATE},
        {"COMPAIR_ATTACHMENT", KEY_COMPAIR_ATTACHMENT},
        {"COMPAIR_IGNORE_BODY_FORMAT", KEY_COMPAIR_IGNORE_BODY_FORMAT},
    };
    if (key.isEmpty())
        return KEY_NONE;
    for (const auto& entry : kKeys)
    {
        // The comparison is exact, case included, so "task_name" is not recognised here.
        if (key == QLatin1String(entry.text))
            return entry.key;
    }
    return KEY_NONE;
}

int CTaskFile::IsYes(const QString& value)
{
    // "Yes", "yes" or "YES" with a trailing blank all give 0.
    return value == QLatin1String("YES") ? 1 : 0;
}

// Never fails: " -12abc" gives -12, while "abc" and an empty text give 0.
int CTaskFile::ToInt(const QString& value)
{
    qsizetype i = 0;
    const qsizetype n = value.size();
    // The blanks the C library skips: space, tab, LF, VT, FF, CR.
    while (i < n &&
           (value.at(i) == QLatin1Char(' ') || (value.at(i).unicode() >= 9 && value.at(i).unicode() <= 13)))
        ++i;
    bool negative = false;
    if (i < n && (value.at(i) == QLatin1Char('+') || value.at(i) == QLatin1Char('-')))
    {
        negative = value.at(i) == QLatin1Char('-');
        ++i;
    }
    // Capped at 2147483648, one above INT_MAX, so that a negative value can still reach INT_MIN.
    // Capping at each digit keeps the next multiplication by 10 far inside long long, however many
    // digits follow.
    long long magnitude = 0;
    for (; i < n; ++i)
    {
        const char16_t u = value.at(i).unicode();
        if (u < u'0' || u > u'9')
            break;
        // Out-of-range values clamp as the C conversion does.
        magnitude = std::min<long long>(magnitude * 10 + (u - u'0'), (long long)INT_MAX + 1);
    }
    const long long signedValue = negative ? -magnitude : magnitude;
    // "99999999999" is capped to 2147483648 and comes out as 2147483647; with a minus sign it
    // comes out as -2147483648.
    return int(std::clamp<long long>(signedValue, INT_MIN, INT_MAX));
}
