/*
 * Turns a list of stores into the profile's INI text and saves it. Write runs CheckStore on each
 * store, makes the folder, lets BuildText produce the text, and replaces the file in one step.
 * Since BuildText does not escape anything, the checks must come first. The dialog also calls
 * CheckStore and BuildText on their own to test a form before saving.
 */
#include "ui/main/CMailProfileWriter.h"

#include "base/CUserFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

namespace
{
// A value the reader would read back differently: a line break ends it, surrounding blanks are
// trimmed, and ";" at its start or after a blank begins a comment.
QString CheckValue(const QString& label, const QString& value)
{
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')) || value.contains(QChar(0)))
        return QStringLiteral("The %1 must be on one line.").arg(label);
    if (value != value.trimmed())
        return QStringLiteral("The %1 must not begin or end with a blank.").arg(label);
    // "a;b" passes, because the character before ";" is no blank; "a ;b" fails at index 2. At
    // index 0 the first test succeeds, so value[-1] is never read.
    for (qsizetype i = 0; i < value.size(); ++i)
    {
        if (value[i] == QLatin1Char(';') && (i == 0 || value[i - 1].isSpace()))
            return QStringLiteral("The %1 must not contain \";\" at its start or after a blank.").arg(label);
    }
    return {};
}

// Writes the value as UTF-8 without quoting, so a line break inside it would start a new line in
// the profile.
QByteArray Line(const char* key, const QString& value)
{
    return QByteArray(key) + '=' + value.toUtf8() + '\n';
}
} // namespace

// An empty variable counts as unset, the same rule that LoadProfile in the dialog applies when it
// chooses its starting list.
QString CMailProfileWriter::ProfilePath()
{
    const QString explicitFile = qEnvironmentVariable("QUORVEL_PROFILE");
    if (!explicitFile.isEmpty())
        return explicitFile;
    return CUserFolders::ConfigFolder() + QStringLiteral("/profile.ini");
}

// Returns the first problem as a message for the user, or an empty string when the store can be
// written. It looks at one store by itself: whether its folder exists, its name is already used or
// its port is in range is for the caller to check.
QString CMailProfileWriter::CheckStore(const ST_PROFILE_STORE& store)
{
    if (store.Name.isEmpty())
        return QStringLiteral("Please enter a name for the store.");
    QString problem = CheckValue(QStringLiteral("store name"), store.Name);
    if (!problem.isEmpty())
        return problem;
    if (store.Type == QLatin1String("maildir"))
    {
        if (store.Path.isEmpty() || !QDir::isAbsolutePath(store.Path))
            return QStringLiteral("Please choose the folder of the store.");
        problem = CheckValue(QStringLiteral("folder"), store.Path);
        if (!problem.isEmpty())
            return problem;
        if (!store.Layout.isEmpty() && store.Layout != QLatin1String("maildir++") &&
            store.Layout != QLatin1String("nested"))
            return QStringLiteral("The layout must be Maildir++ or nested.");
        return {};
    }
    if (store.Type == QLatin1String("imap"))
    {
        for (const auto& [label, value] :
             {std::pair{QStringLiteral("host"), store.Host}, std::pair{QStringLiteral("user"), store.User},
              std::pair{QStringLiteral("password command"), store.PasswordCommand},
              std::pair{QStringLiteral("CA file"), store.CaFile}})
        {
            problem = CheckValue(label, value);
            if (!problem.isEmpty())
                return problem;
        }
        // Needs its own test because CheckValue accepts an empty value, which is right for the
        // optional fields.
        if (store.Host.isEmpty())
            return QStringLiteral("The IMAP store has no host.");
        return {};
    }
    return QStringLiteral("The store type must be maildir or imap.");
}

QByteArray CMailProfileWriter::BuildText(const QList<ST_PROFILE_STORE>& stores)
{
    // All existing group names are collected before any is generated, so a new name cannot clash
    // with a store further down the list.
    QSet<QString> taken;
    for (const ST_PROFILE_STORE& store : stores)
        taken.insert(store.Group);
    int next = 1;
    QByteArray text =
        "; Quorvel mail-store profile: one [group] per store, in the order the stores are searched.\n";
    for (const ST_PROFILE_STORE& store : stores)
    {
        QString group = store.Group;
        // The default profile's group and any group name that cannot be written get a fresh name.
        if (group.isEmpty() || group == QLatin1String("default") || group.contains(QLatin1Char('[')) ||
            group.contains(QLatin1Char(']')) || !CheckValue(QString(), group).isEmpty())
        {
            // For groups "" and "store1", the first store tries "store1", finds it taken and gets
            // "store2"; next is then 3. The counter never goes back, so each name is tried once.
            do
                group = QStringLiteral("store%1").arg(next++);
            while (taken.contains(group));
            taken.insert(group);
        }
        text += "\n[" + group.toUtf8() + "]\n";
        text += Line("name", store.Name);
        text += Line("type", store.Type);
        if (store.Type == QLatin1String("maildir"))
        {
            text += Line("path", store.Path);
            if (!store.Layout.isEmpty())
                text += Line("layout", store.Layout);
        }
        else
        {
            text += Line("host", store.Host);
            // Port 0 stands for not set. Like the empty fields below, it is left out, so that the
            // reader applies its own default.
            if (store.Port != 0)
                text += Line("port", QString::number(store.Port));
            if (!store.Security.isEmpty())
                text += Line("security", store.Security);
            if (!store.User.isEmpty())
                text += Line("user", store.User);
            if (!store.PasswordCommand.isEmpty())
                text += Line("password-command", store.PasswordCommand);
            if (!store.CaFile.isEmpty())
                text += Line("ca-file", store.CaFile);
        }
    }
    return text;
}

bool CMailProfileWriter::Write(const QString& fileName, const QList<ST_PROFILE_STORE>& stores, QString* error)
{
    // Fills the message, if the caller wants one, and returns false, so each failing step can end
    // with a single return.
    const auto fail = [&](const QString& reason)
    {
        if (error)
            *error = QStringLiteral("The profile %1 could not be saved: %2")
                         .arg(QDir::toNativeSeparators(fileName), reason);
        return false;
    };
    // All stores are checked before the disk is touched, so one bad store stops the save with the
    // old file intact.
    for (const ST_PROFILE_STORE& store : stores)
    {
        const QString problem = CheckStore(store);
        if (!problem.isEmpty())
            return fail(problem);
    }
    const QString folder = QFileInfo(fileName).absolutePath();
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("its folder cannot be made."));
    const QByteArray text = BuildText(stores);
    // QSaveFile writes to a temporary file and puts it in place of the target only in commit(). A
    // failure before that leaves the previous profile as it was, and commit's own result must be
    // checked because the replacement can fail too.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    if (file.write(text) != text.size())
    {
        file.cancelWriting();
        return fail(file.errorString());
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}
