/*
 * Turns the words after `create` into a saved task file, or into the messages that say why it was
 * not made. Run joins the two dates of a range into one word and parses the options, then checks
 * the wording of the choices before it opens a mail store. The folder paths are looked up in a
 * table that LoadFolders fills through the engine and a CCliFolderTree. The checked choices end up
 * in one CTaskInfo, which the task library saves. The word tables at the top serve as parser, help
 * text and code list at once, so the position of a word in them is part of the saved format.
 */
#include "app/CCliCreate.h"

#include "app/CCliFolderTree.h"
#include "engine/COstrelOutlookFile.h"
#include "mailstore/backend/CMailProfile.h"
#include "mailstore/backend/CStoreError.h"
#include "tasks/CTaskChecks.h"
#include "tasks/CTaskInfo.h"
#include "tasks/CTaskLibrary.h"

#include <QCommandLineParser>
#include <QDate>
#include <QFile>
#include <QSet>

namespace CliCreate
{
namespace
{
// The predefined periods in the wizard's order (the index is the period code).
const char* const kPeriods[] = {"all", "1w", "2w", "3w", "1m", "3m", "6m", "9m", "1y", "2y", "3y"};
// The actions by code.
const char* const kActions[] = {"none", "delete", "expire", "trash", "flag", "copy", "move"};
// Positions in kActions: "copy" is entry 5 and "move" entry 6, counted from 0. A change in that
// table's order has to be made here too.
constexpr int kCopy = 5;
constexpr int kMove = 6;
// The criteria words, each with the member it sets.
struct ST_CRITERION
{
    // Compared exactly and with case, after the blanks around the typed word are cut off.
    const char* word;
    // A pointer to member, so that Run can set whichever criterion was named with one assignment
    // instead of a branch per word.
    int ST_COMPARE_INFO::*member;
};
// Help() lists these words in this order. A new criterion needs just a row here to be both
// accepted and shown.
const ST_CRITERION kCriteria[] = {
    {"body", &ST_COMPARE_INFO::CompareText},
    {"subject", &ST_COMPARE_INFO::CompareSubject},
    {"sender-email", &ST_COMPARE_INFO::CompareSenderEmail},
    {"sender-name", &ST_COMPARE_INFO::CompareSenderName},
    {"receivers", &ST_COMPARE_INFO::CompareReceiverName},
    {"header", &ST_COMPARE_INFO::CompareInternetHeader},
    {"sent-date", &ST_COMPARE_INFO::CompareSendDate},
    {"attachments", &ST_COMPARE_INFO::CompareAttachment},
    {"ignore-format", &ST_COMPARE_INFO::IgnoreBodyFormat},
};

// Gives the position of a word in its table, which is the code the task stores: "1m" in kPeriods
// gives 4, "delete" in kActions gives 1. The array's length is deduced, so a longer table needs no
// other change.
template <size_t N> int IndexOf(const char* const (&words)[N], const QString& word)
{
    for (size_t i = 0; i < N; ++i)
    {
        if (word == QLatin1String(words[i]))
            return int(i);
    }
    // No code is negative, so callers test for a value below 0.
    return -1;
}

// Joins a table as "all|1w|2w|...". Help() and the refusals both use it, so they name the same
// words that IndexOf accepts.
template <size_t N> QString Words(const char* const (&words)[N])
{
    QStringList list;
    for (const char* word : words)
        list.append(QLatin1String(word));
    return list.join(QLatin1Char('|'));
}

// Gives an invalid QDate for a wrong form and for a day that does not exist: "2024-02-30" has the
// right length but fails in fromString. Callers test isValid().
QDate ParseDate(const QString& text)
{
    // Exactly YYYY-MM-DD: the form the task file keeps.
    if (text.size() != 10)
        return {};
    return QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
}

// "--range A B" takes two words; the parser takes options of one value, so it becomes "--range=A B".
bool JoinRanges(const QStringList& arguments, QStringList* joined, QString* error)
{
    // Walks by index because a range uses up three words at once.
    for (qsizetype i = 0; i < arguments.size(); ++i)
    {
        const QString& word = arguments.at(i);
        // Both spellings are caught because Run's parser reads single-dash words as long options.
        // A word that already reads "--range=..." is passed on as it stands.
        if (word != QLatin1String("--range") && word != QLatin1String("-range"))
        {
            joined->append(word);
            continue;
        }
        // Two words must follow. With the arguments T, --range, 2024-01-01 the option is at 1 and
        // the size is 3, so 1 + 2 >= 3 refuses the call.
        if (i + 2 >= arguments.size())
        {
            *error = QStringLiteral("--range needs a start and an end date: --range YYYY-MM-DD YYYY-MM-DD.");
            return false;
        }
        // The blank between the dates is what Run splits on later. The two words are not looked at
        // here: if the second is really the next option, the pair fails as a date range in Run.
        joined->append(QStringLiteral("--range=") + arguments.at(i + 1) + QLatin1Char(' ') +
                       arguments.at(i + 2));
        // Steps over the two dates; the loop's own increment then moves past them to the next
        // option.
        i += 2;
    }
    return true;
}

// The folders of the profile's stores as the wizard's folder page gets them, by path text.
struct ST_KNOWN_FOLDERS
{
    // The keys end in a backslash, as PathOf() builds them, so a path has to be brought to that
    // form before it is looked up.
    QHash<QString, ST_TASK_FOLDER> ByPath;
    // Set when two store names differ at most in case. It leads to a warning, not to a refusal.
    bool IdenticalStoreNames = false;
};

// Fills known from the profile's stores. On false, *error holds the reason, and Run reports it as
// FAILED rather than REFUSED, since the choices themselves were not at fault.
bool LoadFolders(ST_KNOWN_FOLDERS* known, QString* error)
{
    // The profile is tested on its own before the engine starts, so that an empty or unreadable
    // profile gets its own message. Load() reports trouble by throwing, which is turned into the
    // text here.
    try
    {
        if (CMailProfile::Load().Stores().isEmpty())
        {
            *error = QStringLiteral("No mail store is set up, so no folder can be chosen.");
            return false;
        }
    }
    catch (const CStoreError& failure)
    {
        *error = failure.Message();
        return false;
    }
    COstrelOutlookFile engine;
    if (!engine.StartSession())
    {
        *error = QStringLiteral("The mail stores could not be opened.");
        return false;
    }
    // The engine fills both: the tree gets names and parents, and the folder list gets the ids.
    // TreeItem is the number that ties an entry of the list to its item in the tree.
    CCliFolderTree tree;
    ST_FOLDER_TREE folders;
    if (!engine.LoadFolderTree(tree, folders))
    {
        *error = QStringLiteral("The folders of the mail stores could not be read.");
        return false;
    }
    for (const ST_TREE_FOLDER& folder : folders.Folders)
    {
        const QString path = tree.PathOf(folder.TreeItem);
        // An item the tree does not know has an empty path. Of two folders with the same path text
        // the first one read stays.
        if (path.isEmpty() || known->ByPath.contains(path))
            continue;
        known->ByPath.insert(path, ST_TASK_FOLDER{path, folder.StoreId, folder.EntryId, folder.StoreName});
    }
    QSet<QString> seen;
    for (const QString& name : folders.StoreNames)
    {
        // Compared in upper case, so "Mail" and "MAIL" count as the same name.
        if (seen.contains(name.toUpper()))
            known->IdenticalStoreNames = true;
        seen.insert(name.toUpper());
    }
    return true;
}
} // namespace

QString Help()
{
    // The three placeholders are filled from the word tables, so the help follows a change in
    // them. The texts go in through one arg() call, which replaces the placeholders in a single
    // pass.
    return QStringLiteral(
               "create NAME --description TEXT --folder PATH [--folder PATH ...] --action ACTION [OPTIONS]\n"
               "  --description TEXT     the task's description (required, at most 100 characters)\n"
               "  --folder PATH          a folder to search, as `quorvel-cli folders` prints it;\n"
               "                         repeat it for more, in the order they are searched\n"
               "  --across-folders       look for copies across all the folders, not within each\n"
               "  --period P             %1 (default all)\n"
               "  --range START END      search the items received from START to END (YYYY-MM-DD);\n"
               "                         repeat it for more ranges; not with --period\n"
               "  --action A             %2\n"
               "  --target FOLDER        the folder of a copy or a move, e.g. Duplicates\n"
               "  --create-target        make the target folder where it is missing (copy, move)\n"
               "  --criteria LIST        what two mails must share, a comma list of\n"
               "                         %3\n"
               "                         (default body,subject,sender-email)\n"
               "  --force                replace a task of the same name\n")
        .arg(Words(kPeriods), Words(kActions),
             []
             {
                 QStringList words;
                 for (const ST_CRITERION& c : kCriteria)
                     words.append(QLatin1String(c.word));
                 return words.join(QLatin1Char(','));
             }());
}

// Works in stages: the wording, the name, the folders, the dates, the target, and then the save.
// The first failing check ends the call with one message. REFUSED means that a choice has to
// change, FAILED that the stores or the library could not be used.
EResult Run(const QStringList& arguments, const QString& programFolder, QString* out, QStringList* errors,
            QStringList* warnings)
{
    // Adds the message and yields the result, so that a check can refuse in a single return
    // statement.
    const auto refuse = [errors](const QString& text)
    {
        errors->append(text);
        return REFUSED;
    };

    // The parser takes the first entry of its list for the program name, so one is put before the
    // caller's words. Without it the first argument would be skipped.
    QStringList joined{QStringLiteral("quorvel-cli")};
    QString error;
    if (!JoinRanges(arguments, &joined, &error))
        return refuse(error);

    QCommandLineParser parser;
    // Makes "-folder" mean "--folder"; by default the parser would read it as a row of one-letter
    // options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption description(QStringLiteral("description"), QString(), QStringLiteral("TEXT"));
    const QCommandLineOption folder(QStringLiteral("folder"), QString(), QStringLiteral("PATH"));
    const QCommandLineOption across(QStringLiteral("across-folders"));
    const QCommandLineOption period(QStringLiteral("period"), QString(), QStringLiteral("P"));
    const QCommandLineOption range(QStringLiteral("range"), QString(), QStringLiteral("START END"));
    const QCommandLineOption action(QStringLiteral("action"), QString(), QStringLiteral("A"));
    const QCommandLineOption target(QStringLiteral("target"), QString(), QStringLiteral("FOLDER"));
    const QCommandLineOption createTarget(QStringLiteral("create-target"));
    const QCommandLineOption criteria(QStringLiteral("criteria"), QString(), QStringLiteral("LIST"));
    const QCommandLineOption force(QStringLiteral("force"));
    parser.addOptions(
        {description, folder, across, period, range, action, target, createTarget, criteria, force});
    if (!parser.parse(joined))
        return refuse(parser.errorText());
    const QStringList names = parser.positionalArguments();
    // A name with blanks that was not quoted arrives as several words and is refused here, as is a
    // call with no name.
    if (names.size() != 1)
        return refuse(QStringLiteral("create takes one task name; quote a name with spaces."));
    // value() gives the last of several values, so a repeated option would silently drop the
    // earlier ones. The folder and range options are left out of this list because they may be
    // repeated.
    for (const QCommandLineOption* once : {&description, &period, &action, &target, &criteria})
    {
        if (parser.values(*once).size() > 1)
            return refuse(QStringLiteral("--%1 is given more than once.").arg(once->names().first()));
    }

    // The words first: a call that is not well formed is refused before anything is checked.
    int periodCode = 0;
    // Without the option the code stays 0, which is "all" in kPeriods.
    if (parser.isSet(period))
    {
        periodCode = IndexOf(kPeriods, parser.value(period));
        if (periodCode < 0)
            return refuse(QStringLiteral("Unknown period \"%1\": use one of %2.")
                              .arg(parser.value(period), Words(kPeriods)));
        if (parser.isSet(range))
            return refuse(QStringLiteral("Give either --period or --range, not both."));
    }
    QList<QPair<QDate, QDate>> ranges;
    for (const QString& text : parser.values(range))
    {
        const QStringList dates = text.split(QLatin1Char(' '));
        // A text that does not split into exactly two parts gives invalid dates, so one test below
        // covers both a wrong count and a wrong date.
        const QDate start = dates.size() == 2 ? ParseDate(dates.at(0)) : QDate();
        const QDate end = dates.size() == 2 ? ParseDate(dates.at(1)) : QDate();
        if (!start.isValid() || !end.isValid())
            return refuse(
                QStringLiteral("Not a date range: \"%1\"; write --range YYYY-MM-DD YYYY-MM-DD.").arg(text));
        ranges.append({start, end});
    }
    // The action has no default: what happens to the duplicates has to be said outright.
    if (!parser.isSet(action))
        return refuse(
            QStringLiteral("Say what happens to the duplicates: --action %1.").arg(Words(kActions)));
    const int actionCode = IndexOf(kActions, parser.value(action));
    if (actionCode < 0)
        return refuse(QStringLiteral("Unknown action \"%1\": use one of %2.")
                          .arg(parser.value(action), Words(kActions)));
    const bool copyOrMove = actionCode == kCopy || actionCode == kMove;
    // Refused rather than ignored, so that a target given with "delete", say, does not look as if
    // it had an effect.
    if (!copyOrMove && (parser.isSet(target) || parser.isSet(createTarget)))
        return refuse(QStringLiteral("--target and --create-target go with --action copy or move only."));
    // Without --criteria the struct's own initial values stand.
    ST_COMPARE_INFO compare;
    if (parser.isSet(criteria))
    {
        // Starts from zero in all nine members, so that the list replaces the defaults instead of
        // adding to them: "subject" alone compares the subject and nothing else.
        compare = ST_COMPARE_INFO{0, 0, 0, 0, 0, 0, 0, 0, 0};
        const QString list = parser.value(criteria);
        for (const QString& word : list.split(QLatin1Char(','), Qt::SkipEmptyParts))
        {
            const ST_CRITERION* found = nullptr;
            for (const ST_CRITERION& c : kCriteria)
            {
                // The trim lets a quoted list such as "body, subject" pass with the blank after
                // its comma.
                if (word.trimmed() == QLatin1String(c.word))
                    found = &c;
            }
            if (!found)
                return refuse(QStringLiteral("Unknown criterion \"%1\" in --criteria.").arg(word));
            compare.*(found->member) = 1;
        }
    }

    // Then the wizard's checks, page by page.
    const QString name = names.first();
    // The name check is told about --force, since a name that is already taken is then meant to be
    // replaced.
    const bool replacing = parser.isSet(force);
    const QString refusal =
        TaskChecks::NameAndDescription(programFolder, name, parser.value(description), replacing);
    if (!refusal.isEmpty())
        return refuse(refusal);

    const QStringList paths = parser.values(folder);
    // The number of folders is checked first because it needs no store; opening the stores comes
    // after it.
    if (const QString none = TaskChecks::FolderCount(paths.size()); !none.isEmpty())
        return refuse(none);
    ST_KNOWN_FOLDERS known;
    if (!LoadFolders(&known, &error))
    {
        errors->append(error);
        return FAILED;
    }
    QList<ST_TASK_FOLDER> chosen;
    QSet<QString> taken;
    for (const QString& path : paths)
    {
        // The closing backslash may be left out: "Store\Inbox" becomes "Store\Inbox\", the form of
        // the table's keys. The same form goes into taken, so the two spellings of one folder
        // count as a repeat.
        const QString wanted = path.endsWith(QLatin1Char('\\')) ? path : path + QLatin1Char('\\');
        const auto found = known.ByPath.constFind(wanted);
        if (found == known.ByPath.constEnd())
            return refuse(
                QStringLiteral("No folder \"%1\" in the mail stores: `quorvel-cli folders` lists them.")
                    .arg(path));
        if (taken.contains(wanted))
            return refuse(QStringLiteral("The folder \"%1\" is given twice.").arg(path));
        taken.insert(wanted);
        // The order of the command line is kept, as the help promises for the search.
        chosen.append(*found);
    }
    if (known.IdenticalStoreNames)
        warnings->append(TaskChecks::IdenticalStoreNamesWarning());

    QStringList starts;
    QStringList ends;
    // Checked in the order given. The two lists grow together, so the entries at the same index
    // form one range.
    for (const auto& [start, end] : ranges)
    {
        if (const QString wrong = TaskChecks::DateRange(start, end); !wrong.isEmpty())
            return refuse(wrong);
        const QString from = start.toString(QStringLiteral("yyyy-MM-dd"));
        const QString to = end.toString(QStringLiteral("yyyy-MM-dd"));
        bool repeated = false;
        // Both ends must match: two ranges that share just their start are both kept.
        for (qsizetype i = 0; i < starts.size(); ++i)
            repeated = repeated || (starts.at(i) == from && ends.at(i) == to);
        if (repeated) // the wizard keeps one of two equal ranges
            continue;
        starts.append(from);
        ends.append(to);
    }

    QString targetFolder;
    if (copyOrMove)
    {
        // The check also delivers the folder name to store, through its last argument. For the
        // other actions targetFolder stays empty.
        if (const QString wrong =
                TaskChecks::TargetFolder(parser.value(target), actionCode == kCopy, &targetFolder);
            !wrong.isEmpty())
            return refuse(wrong);
    }

    CTaskInfo task;
    task.ProgramFolder = programFolder;
    task.Reset();
    task.SetNameAndDescription(name, parser.value(description));
    // 1 looks for copies within each folder, 0 across all the chosen ones.
    task.FolderCollection = parser.isSet(across) ? 0 : 1;
    task.SelectedFolders = chosen;
    // The ranges take the place of the predefined period. The code on the next line is then 0,
    // because --period together with --range was refused above.
    task.Period.IfPredefined = ranges.isEmpty() ? 1 : 0;
    task.Period.PredefinedOption = periodCode;
    task.Period.StartDates = starts;
    task.Period.EndDates = ends;
    task.Action.ImplementOption = actionCode;
    task.Action.ImplementSubFolder = targetFolder;
    task.Action.MakeSubFolder = parser.isSet(createTarget) ? 1 : 0;
    task.Criteria = compare;

    // A replaced task goes only once its successor is saved, so a failed save loses nothing.
    const CTaskLibrary library(programFolder);
    // Looked up before the save, while the name can lead to no file but the earlier one.
    const QString old = replacing ? library.FindTaskFile(name) : QString();
    const QString path = CTaskLibrary::SaveTask(task, library.GetLibraryFolder());
    if (path.isEmpty())
    {
        errors->append(QStringLiteral("The new task could not be saved in the task library %1.")
                           .arg(library.GetLibraryFolder()));
        return FAILED;
    }
    // The new task is already saved at this point, so an old file that stays behind is a warning
    // and the result is still CREATED.
    if (!old.isEmpty() && !QFile::remove(old))
        warnings->append(QStringLiteral("The earlier task file %1 could not be removed.").arg(old));
    *out = path;
    return CREATED;
}
} // namespace CliCreate
