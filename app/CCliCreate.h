#pragma once

#include <QString>
#include <QStringList>

// `quorvel-cli create NAME [OPTIONS]`: a new task from options, one per choice of the task wizard,
// checked with the wizard's checks in the wizard's order and saved as the wizard saves it.
namespace CliCreate
{
enum EResult
{
    CREATED = 0,
    FAILED = 1, // the stores could not be read or the file could not be written
    REFUSED = 64,
};

// The option help printed by `quorvel-cli create --help`.
QString Help();

// Runs the command with arguments, the words after "create". On success *out is the new task
// file's path; otherwise *errors holds what to say. *warnings holds what is said without refusing.
EResult Run(const QStringList& arguments, const QString& programFolder, QString* out, QStringList* errors,
            QStringList* warnings);
} // namespace CliCreate
