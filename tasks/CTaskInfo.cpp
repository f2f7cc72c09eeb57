#include "tasks/CTaskInfo.h"

#include "base/CPosixFile.h"

#include "base/CUiService.h"
#include "base/TextCase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const QString kCrLf = QStringLiteral("\r\n");
const QString kNameMarker = QStringLiteral("TASK_NAME ");
const QString kDescriptionMarker = QStringLiteral("TASK_DISCRIPTION ");
const QString kTaskFileName = QStringLiteral("taskInfo.DTSK");
const QString kTaskFileSuffix = QStringLiteral(".DTSK");

// A task file is a few hundred bytes; a line longer than this is cut so that a hostile file
// cannot make the reader hold gigabytes.
constexpr qsizetype kMaxLineUnits = qsizetype(1) << 20;

// A task file is read only up to this size; anything larger is not a task file. Generous, so that a
// task with a very long description still loads.
constexpr qint64 kMaxTaskFileBytes = qint64(32) << 20;

// Why a task file could not be opened for reading.
enum EOpenFailure
{
    OPEN_OK,
    OPEN_MISSING,
    OPEN_DENIED,      // any other error of open() or fstat()
    OPEN_NOT_REGULAR, // a FIFO, a device, a folder, a socket
    OPEN_TOO_LARGE,
};

// Opens path for reading when it is a regular file (a link to one is fine) of at most
// kMaxTaskFileBytes; -1 otherwise. Nothing else is even opened, so that no device is touched;
// O_NONBLOCK keeps the open of a FIFO put there meanwhile from waiting for a writer.
int OpenTaskFile(const QString& path, EOpenFailure* failure)
{
    EOpenFailure dummy;
    EOpenFailure& why = failure ? *failure : dummy;
    why = OPEN_OK;
    if (path.isEmpty())
    {
        why = OPEN_MISSING;
        return -1;
    }
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::stat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode))
    {
        why = OPEN_NOT_REGULAR;
        return -1;
    }
    int fd;
    do
        fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        why = errno == ENOENT || errno == ENOTDIR ? OPEN_MISSING : OPEN_DENIED;
        return -1;
    }
    if (::fstat(fd, &st) != 0)
        why = OPEN_DENIED;
    else if (!S_ISREG(st.st_mode))
        why = OPEN_NOT_REGULAR;
    else if (st.st_size > kMaxTaskFileBytes)
        why = OPEN_TOO_LARGE;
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
    chunk.resize(qsizetype(wanted));
    ssize_t n;
    do
        n = ::read(fd, chunk.data(), size_t(wanted));
    while (n < 0 && errno == EINTR);
    chunk.resize(n > 0 ? qsizetype(n) : 0);
    return n >= 0;
}

// The whole of a task file (see OpenTaskFile); false when it cannot be read.
bool ReadTaskFileBytes(const QString& path, QByteArray& bytes, EOpenFailure* failure)
{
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
    if (ok && bytes.size() > kMaxTaskFileBytes)
    {
        if (failure)
            *failure = OPEN_TOO_LARGE;
        return false;
    }
    if (!ok && failure)
        *failure = OPEN_DENIED;
    return ok;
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
    CUtf16LineReader(const CUtf16LineReader&) = delete;
    CUtf16LineReader& operator=(const CUtf16LineReader&) = delete;

    bool Open()
    {
        m_fd = OpenTaskFile(m_path, nullptr);
        return m_fd >= 0;
    }

    // Reads the next line; false at the end of the file when nothing was left to read.
    bool ReadLine(QString& line)
    {
        line.clear();
        bool readAny = false;
        for (;;)
        {
            if (m_pos + 1 >= m_buffer.size())
            {
                if (!Refill())
                    return readAny;
            }
            while (m_pos + 1 < m_buffer.size())
            {
                const char16_t unit = qFromLittleEndian<quint16>(m_buffer.constData() + m_pos);
                m_pos += 2;
                if (m_atStart)
                {
                    m_atStart = false;
                    if (unit == 0xFEFF)
                        continue;
                }
                readAny = true;
                if (unit == u'\n')
                    return true;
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
        if (!ReadSome(m_fd, chunk, std::min<qint64>(64 * 1024, kMaxTaskFileBytes - m_read)) ||
            chunk.isEmpty())
            return false;
        m_read += chunk.size();
        m_buffer = rest + chunk;
        m_pos = 0;
        return m_buffer.size() >= 2;
    }

    QString m_path;
    int m_fd = -1;
    qint64 m_read = 0;
    bool m_atStart = true;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
};

// How writing a new file ended.
enum ENewFile
{
    NEW_FILE_WRITTEN,
    NEW_FILE_EXISTS, // something (a file, a folder, a link, even a dangling one) holds the name
    NEW_FILE_FAILED,
};


// Creates path exclusively and writes bytes into it, durable before it returns; on failure the file
// it created is removed again.
ENewFile WriteExclusive(const QByteArray& native, const QByteArray& bytes)
{
    int fd;
    do
        fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno == EEXIST ? NEW_FILE_EXISTS : NEW_FILE_FAILED;
    bool written = CPosixFile::WriteAll(fd, bytes) && ::fsync(fd) == 0;
    if (::close(fd) != 0)
        written = false;
    if (!written)
        ::unlink(native.constData());
    return written ? NEW_FILE_WRITTEN : NEW_FILE_FAILED;
}

void SyncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Writes bytes as a new file at path and never replaces whatever holds that name. The bytes go into a
// temporary file of the same folder and are made durable first; the name then appears in one step, so
// a crash leaves either the whole file or none.
ENewFile WriteNewFile(const QString& path, const QByteArray& bytes)
{
    const QByteArray target = QFile::encodeName(path);
    struct stat st;
    if (::lstat(target.constData(), &st) == 0)
        return NEW_FILE_EXISTS;
    const QString folder = QFileInfo(path).absolutePath();
    QByteArray temporary;
    ENewFile created = NEW_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && created == NEW_FILE_EXISTS; ++attempt)
    {
        temporary = QFile::encodeName(
            folder + QStringLiteral("/.%1.%2.tmp")
                         .arg(QFileInfo(path).fileName())
                         .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
        created = WriteExclusive(temporary, bytes);
    }
    if (created != NEW_FILE_WRITTEN)
        return NEW_FILE_FAILED;
    if (::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
    {
        SyncFolder(folder);
        return NEW_FILE_WRITTEN;
    }
    const int error = errno;
    ::unlink(temporary.constData());
    if (error == EEXIST)
        return NEW_FILE_EXISTS;
    // A file system without an exclusive rename (some network ones): an exclusive create still never
    // replaces anything.
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)
        return WriteExclusive(target, bytes);
    return NEW_FILE_FAILED;
}

QString YesNoUpper(int flag)
{
    return flag ? QStringLiteral("YES") : QStringLiteral("NO");
}

QString YesNo(int flag)
{
    return flag ? QStringLiteral("Yes") : QStringLiteral("No");
}

QString EntryOrEmpty(const QStringList& list, qsizetype i)
{
    return i < list.size() ? list.at(i) : QString();
}

QString WithSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

QByteArray ToUtf16Le(const QString& text)
{
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    char* out = bytes.data();
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian<quint16>(text.at(i).unicode(), out + 2 * i);
    return bytes;
}

// True for a mail-store folder path below the store root: components separated by backslashes, at
// most one backslash at the end, and no component that is empty, "." or "..", or that holds a slash,
// NUL, CR or LF, so that a copy or move can never reach outside its store.
bool IsFolderBelowStore(const QString& path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('\\')))
        return false;
    QStringList components = path.split(QLatin1Char('\\'));
    if (path.endsWith(QLatin1Char('\\')))
        components.removeLast();
    for (const QString& component : components)
    {
        if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
            return false;
        for (const QChar c : component)
        {
            if (c == QLatin1Char('/') || c == QChar(0) || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
                return false;
        }
    }
    return true;
}

bool IsTaskFileName(const QString& fileName)
{
    // Task files are matched as the platform's file finder matched "*.DTSK": letter case ignored.
    return AsciiUpper(fileName).endsWith(kTaskFileSuffix) && fileName.size() > kTaskFileSuffix.size();
}
} // namespace

void CTaskInfo::Reset()
{
    const QString programFolder = ProgramFolder;
    *this = CTaskInfo();
    ProgramFolder = programFolder;
}

void CTaskInfo::SetNameAndDescription(const QString& name, const QString& description)
{
    TaskName.clear();
    TaskDescription.clear();
    TaskName = name;
    TaskDescription = description;
}

QString CTaskInfo::GetNameText(int form) const
{
    if (form == FORM_FILE)
        return kNameMarker + TaskName + kCrLf + kDescriptionMarker + TaskDescription;
    return QStringLiteral("Task Name : ") + TaskName + kCrLf + QStringLiteral("Task Description : ") +
           TaskDescription;
}

QString CTaskInfo::GetModeText(int form) const
{
    if (form == FORM_FILE)
        return QStringLiteral("FOLDER_COLLECTION ") + YesNoUpper(FolderCollection);
    return QStringLiteral("Search in individual folder : ") + YesNo(FolderCollection);
}

QString CTaskInfo::GetFolderText(int form) const
{
    QString text;
    if (form == FORM_FILE)
    {
        // The four lists are kept the same length; a shorter one still never reads past its end.
        for (qsizetype i = 0; i < SelectedFolders.size(); ++i)
        {
            text += QStringLiteral("SELECTED_FOLDER ") + SelectedFolders.at(i) + kCrLf;
            text += QStringLiteral("STORE_ID ") + EntryOrEmpty(StoreIds, i) + kCrLf;
            text += QStringLiteral("ENTRY_ID ") + EntryOrEmpty(EntryIds, i) + kCrLf;
            text += QStringLiteral("STORE_NAME ") + EntryOrEmpty(StoreNames, i) + kCrLf;
        }
        return text;
    }
    if (SelectedFolders.isEmpty())
        return text;
    text = QStringLiteral("Selected Folder : ") + kCrLf;
    for (const QString& folder : SelectedFolders)
        text += QStringLiteral("    ") + folder + kCrLf;
    return text;
}

QString CTaskInfo::GetPeriodText(int form) const
{
    QString text;
    if (form == FORM_FILE)
    {
        text = QStringLiteral("IF_PREDEFINED ") + YesNoUpper(Period.IfPredefined) + kCrLf;
        text += QStringLiteral("PREDIFINED_OPTION ") + QString::number(Period.PredefinedOption) + kCrLf;
        if (Period.IfPredefined)
            return text + QStringLiteral("Process : ") + GetPeriodLabel(Period.PredefinedOption);
        for (qsizetype j = 0; j < Period.StartDates.size(); ++j)
        {
            text += QStringLiteral("START_DATE ") + Period.StartDates.at(j) + kCrLf;
            text += QStringLiteral("END_DATE ") + EntryOrEmpty(Period.EndDates, j) + kCrLf;
        }
        return text;
    }
    if (Period.IfPredefined)
        return QStringLiteral("Process : ") + GetPeriodLabel(Period.PredefinedOption);
    if (Period.StartDates.isEmpty())
        return text;
    text = QStringLiteral("Start Date\\End date") + kCrLf;
    for (qsizetype j = 0; j < Period.StartDates.size(); ++j)
        text += Period.StartDates.at(j) + QLatin1Char('\\') + EntryOrEmpty(Period.EndDates, j) + kCrLf;
    return text;
}

QString CTaskInfo::GetActionText(int form) const
{
    if (form == FORM_FILE)
        return QStringLiteral("TO_IMPLIMENT_OPTION ") + QString::number(Action.ImplementOption) + kCrLf +
               QStringLiteral("TO_IMPLIMENT_SUB_FOLDER ") + Action.ImplementSubFolder + kCrLf +
               QStringLiteral("TO_MAKE_SUB_FOLDER ") + YesNoUpper(Action.MakeSubFolder);
    return QStringLiteral("Operation : ") + GetActionLabel(Action.ImplementOption) + kCrLf +
           QStringLiteral("Sub folder name : ") + Action.ImplementSubFolder + kCrLf +
           QStringLiteral("Make sub folder : ") + YesNo(Action.MakeSubFolder);
}

QString CTaskInfo::GetCriteriaText(int form) const
{
    const ST_COMPARE_INFO& c = Criteria;
    struct Line
    {
        const char* label;
        QString value;
    };
    if (form == FORM_FILE)
    {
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

QString CTaskInfo::GetPeriodLabel(int period)
{
    static const char* const kLabels[] = {
        "All",
        "Letest 1 weak items",
        "Letest 2 weak items",
        "Letest 3 weak items",
        "Letest 1 month items",
        "Letest 3 month items",
        "Letest 6 month items",
        "Letest 9 month items",
        "Letest 1 Year items",
        "Letest 2 Year items",
        "Letest 3 Year items",
    };
    if (period < 0 || period >= int(std::size(kLabels)))
        return {};
    return QLatin1String(kLabels[period]);
}

QString CTaskInfo::GetActionLabel(int action)
{
    static const char* const kLabels[] = {
        "",
        "Delete permanently",
        "Mark as expire",
        "Move to deleted folder",
        "Just mark read and put flag",
        "Copy to sub folder",
        "Move to sub folder",
    };
    if (action < 0 || action >= int(std::size(kLabels)))
        return {};
    return QLatin1String(kLabels[action]);
}

QString CTaskInfo::BuildFileText() const
{
    return GetNameText(FORM_FILE) + kCrLf + GetModeText(FORM_FILE) + kCrLf + GetFolderText(FORM_FILE) + kCrLf +
           GetPeriodText(FORM_FILE) + kCrLf + GetActionText(FORM_FILE) + kCrLf + GetCriteriaText(FORM_FILE);
}

QString CTaskInfo::BuildSummaryText() const
{
    return GetNameText(FORM_SUMMARY) + kCrLf + GetModeText(FORM_SUMMARY) + kCrLf + GetFolderText(FORM_SUMMARY) +
           kCrLf + GetPeriodText(FORM_SUMMARY) + kCrLf + GetActionText(FORM_SUMMARY) + kCrLf +
           GetCriteriaText(FORM_SUMMARY);
}

QString CTaskInfo::RunRefusal() const
{
    const int action = Action.ImplementOption;
    if (action < 1 || action > 6)
        return QStringLiteral("The action of task \"%1\" is unknown (code %2); the task was not run.")
            .arg(TaskName, QString::number(action));
    if (action != 5 && action != 6)
        return {};
    const QString& target = Action.ImplementSubFolder;
    if (target.isEmpty())
        return QStringLiteral("Task \"%1\" names no target folder; the task was not run.").arg(TaskName);
    if (!IsFolderBelowStore(target))
        return QStringLiteral(
                   "The target folder \"%1\" of task \"%2\" is not a folder below the store; the task "
                   "was not run.")
            .arg(target, TaskName);
    return {};
}

void CTaskInfo::ShowSummary(const std::function<void(const QString&)>& setText) const
{
    if (setText)
        setText(BuildSummaryText());
}

bool CTaskInfo::WriteTaskFile(const QString& path) const
{
    // Written to a temporary file and renamed into place, so that a failed write never leaves a
    // truncated task behind.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = ToUtf16Le(BuildFileText());
    if (file.write(bytes) != bytes.size())
    {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool CTaskInfo::ReadTaskFile(const QString& path)
{
    CUtf16LineReader reader(path);
    if (!reader.Open())
        return false;
    QString line;
    while (reader.ReadLine(line))
    {
        QString key;
        QString value;
        SplitKeyValue(line, key, value);
        switch (LookupKey(key))
        {
        case KEY_NONE:
            break;
        case KEY_TASK_NAME:
            TaskName = value;
            break;
        case KEY_TASK_DISCRIPTION:
            TaskDescription = value;
            break;
        case KEY_FOLDER_COLLECTION:
            FolderCollection = IsYes(value);
            break;
        case KEY_SELECTED_FOLDER:
            SelectedFolders.append(value);
            break;
        case KEY_STORE_ID:
            StoreIds.append(value);
            break;
        case KEY_ENTRY_ID:
            EntryIds.append(value);
            break;
        case KEY_STORE_NAME:
            StoreNames.append(value);
            break;
        case KEY_IF_PREDEFINED:
            Period.IfPredefined = IsYes(value);
            break;
        case KEY_PREDIFINED_OPTION:
            Period.PredefinedOption = ToInt(value);
            break;
        case KEY_START_DATE:
            Period.StartDates.append(value);
            break;
        case KEY_END_DATE:
            Period.EndDates.append(value);
            break;
        case KEY_TO_IMPLIMENT_OPTION:
            Action.ImplementOption = ToInt(value);
            break;
        case KEY_TO_IMPLIMENT_SUB_FOLDER:
            Action.ImplementSubFolder = value;
            break;
        case KEY_TO_MAKE_SUB_FOLDER:
            Action.MakeSubFolder = IsYes(value);
            break;
        case KEY_COMPAIR_TEXT:
            Criteria.CompareText = IsYes(value);
            break;
        case KEY_COMPAIR_SUB:
            Criteria.CompareSubject = IsYes(value);
            break;
        case KEY_COMPAIR_SENDER_EML:
            Criteria.CompareSenderEmail = IsYes(value);
            break;
        case KEY_COMPAIR_SENDER_NAME:
            Criteria.CompareSenderName = IsYes(value);
            break;
        case KEY_COMPAIR_R_NAME:
            Criteria.CompareReceiverName = IsYes(value);
            break;
        case KEY_COMPAIR_EML_HDR:
            Criteria.CompareInternetHeader = IsYes(value);
            break;
        case KEY_COMPAIR_SEND_DATE:
            Criteria.CompareSendDate = IsYes(value);
            break;
        case KEY_COMPAIR_ATTACHMENT:
            Criteria.CompareAttachment = IsYes(value);
            break;
        case KEY_COMPAIR_IGNORE_BODY_FORMAT:
            Criteria.IgnoreBodyFormat = IsYes(value);
            break;
        }
    }
    return true;
}

QString CTaskInfo::ReadTaskHeader(const QString& path, QString& description)
{
    CUtf16LineReader reader(path);
    if (!reader.Open())
        return {};
    QString line1;
    QString line2;
    if (reader.ReadLine(line1))
        reader.ReadLine(line2);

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

void CTaskInfo::SplitKeyValue(const QString& line, QString& key, QString& value)
{
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    if (blank <= 0)
        return;
    key = line.left(blank);
    value = line.mid(blank + 1);
    value.remove(QLatin1Char('\r'));
    value.remove(QLatin1Char('\n'));
}

CTaskInfo::ETaskKey CTaskInfo::LookupKey(const QString& key)
{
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
        if (key == QLatin1String(entry.text))
            return entry.key;
    }
    return KEY_NONE;
}

int CTaskInfo::IsYes(const QString& value)
{
    return value == QLatin1String("YES") ? 1 : 0;
}

int CTaskInfo::ToInt(const QString& value)
{
    qsizetype i = 0;
    const qsizetype n = value.size();
    // The blanks the C library skips: space, tab, LF, VT, FF, CR.
    while (i < n && (value.at(i) == QLatin1Char(' ') || (value.at(i).unicode() >= 9 && value.at(i).unicode() <= 13)))
        ++i;
    bool negative = false;
    if (i < n && (value.at(i) == QLatin1Char('+') || value.at(i) == QLatin1Char('-')))
    {
        negative = value.at(i) == QLatin1Char('-');
        ++i;
    }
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
    return int(std::clamp<long long>(signedValue, INT_MIN, INT_MAX));
}

QString CTaskInfo::DefaultProgramFolder()
{
    const QString home = qEnvironmentVariable("QUORVEL_HOME");
    if (!home.isEmpty())
        return WithSlash(home);
    return WithSlash(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                     QStringLiteral("/quorvel"));
}

QString CTaskInfo::GetLibraryFolder() const
{
    return WithSlash(ProgramFolder) + QStringLiteral("TaskInfo/");
}

bool CTaskInfo::EnsureLibraryFolder() const
{
    return QDir().mkpath(GetLibraryFolder());
}

void CTaskInfo::ListTaskFiles(const QString& folder, QStringList& paths)
{
    QDir dir(folder);
    QStringList names;
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString& name : entries)
    {
        // Only regular files (or links to them): reading a FIFO or a device would never end.
        struct stat st;
        if (IsTaskFileName(name) && ::stat(QFile::encodeName(dir.filePath(name)).constData(), &st) == 0 &&
            S_ISREG(st.st_mode))
            names.append(name);
    }
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const QString ua = AsciiUpper(a);
        const QString ub = AsciiUpper(b);
        return ua != ub ? ua < ub : a < b;
    });
    for (const QString& name : names)
        paths.append(WithSlash(folder) + name);
}

QList<ST_TASK_ROW> CTaskInfo::GetTaskListRows() const
{
    QStringList paths;
    ListTaskFiles(GetLibraryFolder(), paths);
    QList<ST_TASK_ROW> rows;
    for (const QString& path : paths)
    {
        QString description;
        const QString name = ReadTaskHeader(path, description);
        if (!name.isEmpty())
            rows.prepend(ST_TASK_ROW{name, description});
    }
    return rows;
}

bool CTaskInfo::TaskNameExists(const QString& name) const
{
    return !FindTaskFile(name).isEmpty();
}

QString CTaskInfo::FindTaskFile(const QString& name) const
{
    QStringList paths;
    ListTaskFiles(GetLibraryFolder(), paths);
    const QString wanted = AsciiUpper(name);
    for (const QString& path : paths)
    {
        QString description;
        if (ReadTaskHeader(path, description) == wanted)
            return path;
    }
    return {};
}

bool CTaskInfo::LoadTaskByName(const QString& name, const std::function<void(const QString&)>& setText)
{
    if (setText)
        setText(QString());
    const QString path = FindTaskFile(name);
    if (path.isEmpty())
        return false;
    ReadTaskFile(path);
    ShowSummary(setText);
    return true;
}

CTaskInfo::ERemoveResult CTaskInfo::RemoveTaskByName(const QString& name) const
{
    const QString path = FindTaskFile(name);
    if (path.isEmpty())
        return REMOVE_NOT_FOUND;
    const CUiService::EAnswer answer = CUiService::Instance().MessageBox(
        QStringLiteral("Do you want to remove the selected task?"), CUiService::BUTTONS_YES_NO,
        CUiService::ICON_QUESTION);
    if (answer != CUiService::ANSWER_YES)
        return REMOVE_DECLINED;
    return QFile::remove(path) ? REMOVE_DONE : REMOVE_FAILED;
}

QString CTaskInfo::MakeFreeTaskFileName(const QString& folder)
{
    const QString base = WithSlash(folder);
    QString candidate = kTaskFileName;
    for (qint64 counter = 0; QFileInfo::exists(base + candidate) || QFileInfo(base + candidate).isSymLink();
         ++counter)
        candidate = QString::number(counter) + kTaskFileName;
    return base + candidate;
}

QString CTaskInfo::SaveTask(const QString& folder) const
{
    const QString path = MakeFreeTaskFileName(folder);
    // The free name is claimed with an exclusive create, so that a file that appeared meanwhile is
    // never replaced.
    QFile claim(path);
    if (!claim.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return {};
    claim.close();
    if (!WriteTaskFile(path))
    {
        QFile::remove(path);
        return {};
    }
    return path;
}

CTaskInfo::EImportResult CTaskInfo::ImportTaskFile(const QString& sourcePath, const QString& libraryFolder,
                                                   QString* message)
{
    // The bytes checked are the bytes copied: the file is read once, so it cannot change in between.
    QByteArray bytes;
    EOpenFailure failure = OPEN_OK;
    if (!ReadTaskFileBytes(sourcePath, bytes, &failure))
    {
        if (message)
        {
            switch (failure)
            {
            case OPEN_MISSING:
                *message = QStringLiteral("%1 was not found.").arg(sourcePath);
                break;
            case OPEN_NOT_REGULAR:
                *message = QStringLiteral("%1 is not a regular file; nothing was imported.").arg(sourcePath);
                break;
            case OPEN_TOO_LARGE:
                *message = QStringLiteral("%1 is too large to be a task file; nothing was imported.")
                               .arg(sourcePath);
                break;
            case OPEN_OK:
            case OPEN_DENIED:
                *message = QStringLiteral("Access to %1 was denied.").arg(sourcePath);
                break;
            }
        }
        return IMPORT_CANNOT_OPEN;
    }
    // Import checks the first key as the file holds it, so a file that begins with a byte-order mark is
    // still refused here.
    QString line;
    for (qsizetype at = 0; at + 1 < bytes.size(); at += 2)
    {
        const char16_t unit = qFromLittleEndian<quint16>(bytes.constData() + at);
        if (unit == u'\n' || line.size() >= kMaxLineUnits)
            break;
        line.append(QChar(unit));
    }
    QString key;
    QString value;
    SplitKeyValue(line, key, value);
    if (key != QLatin1String("TASK_NAME"))
    {
        if (message)
            *message = QStringLiteral("File is not valid to import.");
        return IMPORT_NOT_VALID;
    }
    switch (WriteNewFile(WithSlash(libraryFolder) + QFileInfo(sourcePath).fileName(), bytes))
    {
    case NEW_FILE_WRITTEN:
        return IMPORT_DONE;
    case NEW_FILE_EXISTS:
        return IMPORT_NAME_IN_USE;
    case NEW_FILE_FAILED:
        break;
    }
    return IMPORT_COPY_FAILED;
}

bool CTaskInfo::ExportTaskFile(const QString& taskPath, const QString& folder, QString* message)
{
    const QString fileName = QFileInfo(taskPath).fileName();
    const QString couldNotWrite = QStringLiteral("The task file could not be written into %1.").arg(folder);
    QByteArray bytes;
    if (taskPath.isEmpty() || !ReadTaskFileBytes(taskPath, bytes, nullptr))
    {
        if (message)
            *message = QStringLiteral("The task file %1 could not be read.").arg(taskPath);
        return false;
    }
    switch (WriteNewFile(WithSlash(folder) + fileName, bytes))
    {
    case NEW_FILE_WRITTEN:
        return true;
    case NEW_FILE_EXISTS:
        if (message)
            *message = QStringLiteral("%1 already holds a file named %2; nothing was exported.")
                           .arg(folder, fileName);
        return false;
    case NEW_FILE_FAILED:
        break;
    }
    if (message)
        *message = couldNotWrite;
    return false;
}

bool CTaskInfo::IsReadOnlyMedium(const QString& folder)
{
    const QStorageInfo storage(folder);
    if (!storage.isValid())
        return false;
    const QByteArray type = storage.fileSystemType().toLower();
    return storage.isReadOnly() || type == "iso9660" || type == "udf";
}
