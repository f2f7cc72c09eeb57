#pragma once

#include <QDate>
#include <QString>

// The checks a new task's choices pass before it is saved, with the messages the user sees, shared
// by the task wizard and `quorvel-cli create`. Each returns the message of the first check that
// fails, in the order the wizard makes them, or an empty text when the choices pass.
namespace TaskChecks
{
constexpr int kMaxNameLength = 20;
constexpr int kMaxDescriptionLength = 100;

// The name and the description, taken exactly as typed. A name already in the library of
// programFolder is refused unless replacing is true.
QString NameAndDescription(const QString& programFolder, const QString& name, const QString& description,
                           bool replacing = false);

// The number of folders chosen.
QString FolderCount(qsizetype count);

// Said, not refused, when two stores share a name (folder paths would then be ambiguous).
QString IdenticalStoreNamesWarning();

// A manual date range.
QString DateRange(const QDate& start, const QDate& end);

// The number of manual date ranges, when the period is given by ranges.
QString DateRangeCount(qsizetype count);

// The target folder of a copy (copy true) or a move: on success *folder is the text ending in "\".
QString TargetFolder(const QString& text, bool copy, QString* folder);
} // namespace TaskChecks
