/*
 * Manages task files as a plain folder on disk, with no index: every lookup lists the folder again
 * and reads the header of each file, so changes made by other programs show at once. ListTaskFiles
 * fixes the order, and FindTaskFile takes the first match in it, which loading and removing by
 * name then act on. Saving, importing and exporting write only names that are not yet in use and
 * report a clash to the caller. The library folder has to exist before anything is saved or
 * imported, which is what EnsureLibraryFolder is for.
 */
#include "tasks/CTaskLibrary.h"

#include "base/CFileWrite.h"
#include "base/TextCase.h"
#include "tasks/CTaskFile.h"
#include "tasks/CTaskInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <sys/stat.h>

namespace
{
const QString kTaskFileName = QStringLiteral("taskInfo.DTSK");
const QString kTaskFileSuffix = QStringLiteral(".DTSK");

QString WithSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// The length test demands at least one character before the suffix, so a file named just ".DTSK"
// does not count.
bool IsTaskFileName(const QString& fileName)
{
    // Task files are matched as the platform's file finder matched "*.DTSK": letter case ignored.
    return AsciiUpper(fileName).endsWith(kTaskFileSuffix) && fileName.size() > kTaskFileSuffix.size();
}
} // namespace

CTaskLibrary::CTaskLibrary(const QString& programFolder) : m_programFolder(programFolder) {}

QString CTaskLibrary::DefaultProgramFolder()
{
    // An empty variable is treated like an unset one, as otherwise the program folder would become
    // "/".
    const QString home = qEnvironmentVariable("QUORVEL_HOME");
    if (!home.isEmpty())
        return WithSlash(home);
    return WithSlash(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                     QStringLiteral("/quorvel"));
}

QString CTaskLibrary::GetLibraryFolder() const
{
    return WithSlash(m_programFolder) + QStringLiteral("TaskInfo/");
}

bool CTaskLibrary::EnsureLibraryFolder() const
{
    return QDir().mkpath(GetLibraryFolder());
}

void CTaskLibrary::ListTaskFiles(const QString& folder, QStringList& paths)
{
    QDir dir(folder);
    QStringList names;
    // The System filter also lists FIFOs, devices and dangling links; the stat call below sorts
    // those out. Sorting is left to the comparison further down, so none is asked for here.
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString& name : entries)
    {
        // Only regular files (or links to them): reading a FIFO or a device would never end.
        struct stat st;
        // stat follows links, so a link to a regular file passes, while a dangling link fails the
        // call and a link to a device fails the type test.
        if (IsTaskFileName(name) && ::stat(QFile::encodeName(dir.filePath(name)).constData(), &st) == 0 &&
            S_ISREG(st.st_mode))
            names.append(name);
    }
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b)
              {
                  const QString ua = AsciiUpper(a);
                  const QString ub = AsciiUpper(b);
                  // Names that differ only in letter case compare by their exact text, so that two
                  // such files still have a fixed order and the first match of a lookup stays the
                  // same.
                  return ua != ub ? ua < ub : a < b;
              });
    for (const QString& name : names)
        paths.append(WithSlash(folder) + name);
}

QList<ST_TASK_ROW> CTaskLibrary::GetTaskListRows() const
{
    QStringList paths;
    ListTaskFiles(GetLibraryFolder(), paths);
    QList<ST_TASK_ROW> rows;
    for (const QString& path : paths)
    {
        QString description;
        const QString name = CTaskFile::ReadTaskHeader(path, description);
        // A file whose header gives no name gets no row. Prepending reverses the order: files
        // 0taskInfo.DTSK and taskInfo.DTSK give the row of taskInfo.DTSK first.
        if (!name.isEmpty())
            rows.prepend(ST_TASK_ROW{name, description});
    }
    return rows;
}

bool CTaskLibrary::TaskNameExists(const QString& name) const
{
    return !FindTaskFile(name).isEmpty();
}

QString CTaskLibrary::FindTaskFile(const QString& name) const
{
    QStringList paths;
    ListTaskFiles(GetLibraryFolder(), paths);
    // Only the wanted name is converted, because the header's name already comes back in upper
    // case; "weekly CLEAN" becomes "WEEKLY CLEAN" before the comparison.
    const QString wanted = AsciiUpper(name);
    for (const QString& path : paths)
    {
        QString description;
        if (CTaskFile::ReadTaskHeader(path, description) == wanted)
            return path;
    }
    return {};
}

bool CTaskLibrary::LoadTaskByName(const QString& name, CTaskInfo& task,
                                  const std::function<void(const QString&)>& setText) const
{
    if (setText)
        setText(QString());
    const QString path = FindTaskFile(name);
    if (path.isEmpty())
        return false;
    CTaskFile::ReadTaskFile(task, path);
    CTaskFile::ShowSummary(task, setText);
    return true;
}

CTaskLibrary::ERemoveResult CTaskLibrary::RemoveTaskByName(const QString& name) const
{
    const QString path = FindTaskFile(name);
    if (path.isEmpty())
        return REMOVE_NOT_FOUND;
    return QFile::remove(path) ? REMOVE_DONE : REMOVE_FAILED;
}

QString CTaskLibrary::MakeFreeTaskFileName(const QString& folder)
{
    const QString base = WithSlash(folder);
    QString candidate = kTaskFileName;
    // exists() follows links and says no for a dangling one, hence the second test. With
    // taskInfo.DTSK and 0taskInfo.DTSK present, the loop tries "0", then "1", and stops at
    // 1taskInfo.DTSK.
    for (qint64 counter = 0; QFileInfo::exists(base + candidate) || QFileInfo(base + candidate).isSymLink();
         ++counter)
        candidate = QString::number(counter) + kTaskFileName;
    return base + candidate;
}

QString CTaskLibrary::SaveTask(const CTaskInfo& task, const QString& folder)
{
    const QString path = MakeFreeTaskFileName(folder);
    // The free name is claimed with an exclusive create, so that a file that appeared meanwhile is
    // never replaced.
    if (CFileWrite::WriteExclusive(path, QByteArray()) != CFileWrite::NEW_FILE_WRITTEN)
        return {};
    // The claimed file is still empty at this point. If the task cannot be written, the file is
    // removed again, so that no empty task file stays in the folder.
    if (!CTaskFile::WriteTaskFile(task, path))
    {
        QFile::remove(path);
        return {};
    }
    return path;
}

CTaskLibrary::EImportResult CTaskLibrary::ImportTaskFile(const QString& sourcePath,
                                                         const QString& libraryFolder, QString* message)
{
    // The bytes checked are the bytes copied: the file is read once, so it cannot change in between.
    QByteArray bytes;
    CTaskFile::EOpenFailure failure = CTaskFile::OPEN_OK;
    if (!CTaskFile::ReadTaskFileBytes(sourcePath, bytes, &failure))
    {
        if (message)
        {
            switch (failure)
            {
            case CTaskFile::OPEN_MISSING:
                *message = QStringLiteral("%1 was not found.").arg(sourcePath);
                break;
            case CTaskFile::OPEN_NOT_REGULAR:
                *message = QStringLiteral("%1 is not a regular file; nothing was imported.").arg(sourcePath);
                break;
            case CTaskFile::OPEN_TOO_LARGE:
                *message = QStringLiteral("%1 is too large to be a task file; nothing was imported.")
                               .arg(sourcePath);
                break;
            case CTaskFile::OPEN_OK:
            case CTaskFile::OPEN_DENIED:
                *message = QStringLiteral("Access to %1 was denied.").arg(sourcePath);
                break;
            }
        }
        return IMPORT_CANNOT_OPEN;
    }
    // Import checks the first key as the file holds it, so a file that begins with a byte-order mark is
    // still refused here.
    QString key;
    QString value;
    // The first line "TASK_NAME Mover" splits into the key TASK_NAME and the value Mover. Only the
    // key decides; the rest of the file is copied without being judged here.
    CTaskFile::SplitKeyValue(CTaskFile::FirstLine(bytes), key, value);
    if (key != QLatin1String("TASK_NAME"))
    {
        if (message)
            *message = QStringLiteral("File is not valid to import.");
        return IMPORT_NOT_VALID;
    }
    // The copy keeps the source's file name, so a clash concerns file names, not task names: two
    // files with different names may hold tasks of the same name.
    switch (CFileWrite::WriteNewFile(WithSlash(libraryFolder) + QFileInfo(sourcePath).fileName(), bytes))
    {
    case CFileWrite::NEW_FILE_WRITTEN:
        return IMPORT_DONE;
    case CFileWrite::NEW_FILE_EXISTS:
        return IMPORT_NAME_IN_USE;
    case CFileWrite::NEW_FILE_FAILED:
        break;
    }
    return IMPORT_COPY_FAILED;
}

bool CTaskLibrary::ExportTaskFile(const QString& taskPath, const QString& folder, QString* message)
{
    const QString fileName = QFileInfo(taskPath).fileName();
    const QString couldNotWrite = QStringLiteral("The task file could not be written into %1.").arg(folder);
    QByteArray bytes;
    // An empty path is what FindTaskFile returns for an unknown name, so a caller may pass its
    // result on directly and gets a failure here.
    if (taskPath.isEmpty() || !CTaskFile::ReadTaskFileBytes(taskPath, bytes, nullptr))
    {
        if (message)
            *message = QStringLiteral("The task file %1 could not be read.").arg(taskPath);
        return false;
    }
    switch (CFileWrite::WriteNewFile(WithSlash(folder) + fileName, bytes))
    {
    case CFileWrite::NEW_FILE_WRITTEN:
        return true;
    case CFileWrite::NEW_FILE_EXISTS:
        if (message)
            *message = QStringLiteral("%1 already holds a file named %2; nothing was exported.")
                           .arg(folder, fileName);
        return false;
    case CFileWrite::NEW_FILE_FAILED:
        break;
    }
    if (message)
        *message = couldNotWrite;
    return false;
}
