/*
 * Implements the in-memory task definition: resetting it, turning its numeric codes into labels,
 * and deciding whether its action can be carried out. RunRefusal looks at the action code first
 * and at the target folder only for copy and move, handing that path to IsFolderBelowStore, which
 * judges the text alone and opens no store. Both label functions check the range of their index,
 * so an odd code from a task file gives an empty text instead of a read past the table.
 */
#include "tasks/CTaskInfo.h"

#include <iterator>

namespace
{
// True for a mail-store folder path below the store root: components separated by backslashes, at
// most one backslash at the end, and no component that is empty, "." or "..", or that holds a slash,
// NUL, CR or LF, so that a copy or move can never reach outside its store.
bool IsFolderBelowStore(const QString& path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('\\')))
        return false;
    QStringList components = path.split(QLatin1Char('\\'));
    // A closing backslash makes split return one empty last piece; only that one is dropped. A
    // path ending in two backslashes therefore still has an empty component and is refused below.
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
} // namespace

QStringList CTaskInfo::FolderPaths() const
{
    QStringList paths;
    for (const ST_TASK_FOLDER& folder : SelectedFolders)
        paths.append(folder.Path);
    return paths;
}

void CTaskInfo::Reset()
{
    // The assignment of a fresh object resets every member, including ones added later, so the
    // value that must survive is copied out first.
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

QString CTaskInfo::RunRefusal() const
{
    const int action = Action.ImplementOption;
    if (action < 1 || action > 6)
        return QStringLiteral("The action of task \"%1\" is unknown (code %2); the task was not run.")
            .arg(TaskName, QString::number(action));
    // Codes 1 to 4 use no target folder, so whatever text the task holds there does not stop them.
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
