/*
 * Validates the choices for a new task one group at a time and answers with the message to show,
 * or an empty text when they pass. Checks run from first to last and stop at the first failure, so
 * their order decides which message the user gets. Only the name check goes beyond its arguments,
 * by looking into the task library.
 */
#include "tasks/CTaskChecks.h"

#include "tasks/CTaskLibrary.h"

namespace TaskChecks
{
QString NameAndDescription(const QString& programFolder, const QString& name, const QString& description,
                           bool replacing)
{
    if (name.isEmpty())
        return QStringLiteral("Please enter task name and then click Next button.");
    // The empty test has to come first, since at(0) needs a character.
    if (name.at(0) == QLatin1Char(' '))
        return QStringLiteral("The task name should not have space at the beginning");
    if (description.isEmpty())
        return QStringLiteral("Please enter task description and then click Next button.");
    // Comes before the length test, so a name that is both taken and too long is reported as
    // taken.
    if (!replacing && CTaskLibrary(programFolder).TaskNameExists(name))
        return QStringLiteral("Please provide different task name , as task name already exist");
    if (name.size() > kMaxNameLength)
        return QStringLiteral(
            "Please provide different task name, as task name cannot be more then 20 characters.");
    if (description.size() > kMaxDescriptionLength)
        return QStringLiteral("Task Description cannot be more then 100 characters");
    return {};
}

QString FolderCount(qsizetype count)
{
    if (count == 0)
        return QStringLiteral("Please select the folder(s) to search duplicates and then click Next button.");
    return {};
}

QString IdenticalStoreNamesWarning()
{
    return QStringLiteral("Some store names are identical , please rename the store name for best results.");
}

QString DateRange(const QDate& start, const QDate& end)
{
    // An invalid date skips the comparison and passes; a range of one day passes too.
    if (start.isValid() && end.isValid() && start > end)
        return QStringLiteral("The starting date cannot be greater than ending date");
    return {};
}

QString DateRangeCount(qsizetype count)
{
    if (count == 0)
        return QStringLiteral("Please add date range to search duplicates.");
    return {};
}

QString TargetFolder(const QString& text, bool copy, QString* folder)
{
    if (text.isEmpty())
    {
        return copy
                   ? QStringLiteral("Please specify the folder name where you want to copy duplicate items.")
                   : QStringLiteral("Please specify the folder name where you want to move duplicate items.");
    }
    // Both failing paths return before *folder is written, so it keeps its old text. On success
    // "Dup" becomes "Dup\" and "Dup\" stays as it is.
    if (text.at(0) == QLatin1Char('\\'))
        return QStringLiteral("Please provide valid folder name. Folder name can not start with \"\\\".");
    *folder = text.endsWith(QLatin1Char('\\')) ? text : text + QLatin1Char('\\');
    return {};
}
} // namespace TaskChecks
