#include "tasks/CTaskInfo.h"

#include "base/CUiService.h"
#include "base/TextCase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QtEndian>

#include <algorithm>
#include <climits>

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

// Reads a UTF-16LE file line by line: a line ends at LF, which is dropped; CR stays in the line.
// An odd byte at the very end (a cut code unit) is ignored.
class CUtf16LineReader
{
public:
    explicit CUtf16LineReader(const QString& path) : m_file(path) {}

    bool Open() { return m_file.open(QIODevice::ReadOnly); }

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
        // Keep a dangling odd byte so that code units split across reads stay whole.
        QByteArray rest = m_buffer.mid(m_pos);
        QByteArray chunk = m_file.read(64 * 1024);
        if (chunk.isEmpty())
            return false;
        m_buffer = rest + chunk;
        m_pos = 0;
        return m_buffer.size() >= 2;
    }

    QFile m_file;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
};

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
        if (IsTaskFileName(name))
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
    CUtf16LineReader reader(sourcePath);
    if (QFileInfo(sourcePath).isDir() || !reader.Open())
    {
        if (message)
        {
            if (!QFileInfo::exists(sourcePath))
                *message = QStringLiteral("%1 was not found.").arg(sourcePath);
            else
                *message = QStringLiteral("Access to %1 was denied.").arg(sourcePath);
        }
        return IMPORT_CANNOT_OPEN;
    }
    QString line;
    reader.ReadLine(line);
    QString key;
    QString value;
    SplitKeyValue(line, key, value);
    if (key != QLatin1String("TASK_NAME"))
    {
        if (message)
            *message = QStringLiteral("File is not valid to import.");
        return IMPORT_NOT_VALID;
    }
    const QString target = WithSlash(libraryFolder) + QFileInfo(sourcePath).fileName();
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        return IMPORT_NAME_IN_USE;
    // QFile::copy writes a temporary file and refuses to replace an existing target.
    if (!QFile::copy(sourcePath, target))
        return QFileInfo::exists(target) ? IMPORT_NAME_IN_USE : IMPORT_COPY_FAILED;
    return IMPORT_DONE;
}

bool CTaskInfo::ExportTaskFile(const QString& taskPath, const QString& folder)
{
    if (taskPath.isEmpty())
        return false;
    QFile source(taskPath);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = source.readAll();
    if (source.error() != QFileDevice::NoError)
        return false;
    QSaveFile target(WithSlash(folder) + QFileInfo(taskPath).fileName());
    if (!target.open(QIODevice::WriteOnly))
        return false;
    if (target.write(bytes) != bytes.size())
    {
        target.cancelWriting();
        return false;
    }
    return target.commit();
}

bool CTaskInfo::IsReadOnlyMedium(const QString& folder)
{
    const QStorageInfo storage(folder);
    if (!storage.isValid())
        return false;
    const QByteArray type = storage.fileSystemType().toLower();
    return storage.isReadOnly() || type == "iso9660" || type == "udf";
}
