/*
 * Reads a run's journal, one JSON object per line, back into a list of changes. A begin record
 * opens a change, and a later done or failed record with the same number is joined to it, so a
 * change with neither was cut short. Other records describe the run as a whole. History does this
 * for the runs found in the journal folder and sorts them by time.
 */
#include "mailstore/journal/CJournalFile.h"

#include "mailstore/journal/CRunJournal.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>

#include <algorithm>

CJournalFile CJournalFile::Read(const QString& runId)
{
    CJournalFile journal;
    journal.m_id = runId;
    // An id is a file name in the journal folder, never a path.
    if (runId.isEmpty() || runId.contains(QLatin1Char('/')) || runId.startsWith(QLatin1Char('.')))
        return journal;
    QFile file(CRunJournal::PathOf(runId));
    if (!file.open(QIODevice::ReadOnly))
        return journal;
    journal.m_exists = true;
    // Maps a change's number to its index in m_changes. An index stays right while the list grows,
    // where a pointer to an element might not.
    QHash<qint64, qsizetype> bySeq;
    int lineNumber = 0;
    while (!file.atEnd())
    {
        const QByteArray line = file.readLine();
        ++lineNumber;
        if (line.trimmed().isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        const QJsonObject record = document.object();
        const QString type = record.value(QStringLiteral("type")).toString();
        // A record without a whole number here gets -1. A begin needs a number above 0 and a done
        // or failed one already begun, so such a record ends up among the damaged lines.
        const qint64 seq = record.value(QStringLiteral("seq")).toInteger(-1);
        if (error.error != QJsonParseError::NoError || !document.isObject() || type.isEmpty())
        {
            journal.m_damaged.append(lineNumber);
            continue;
        }
        if (type == QLatin1String("run"))
        {
            journal.m_start = record.value(QStringLiteral("start")).toString();
            journal.m_task = record.value(QStringLiteral("task")).toString();
            journal.m_undoes = record.value(QStringLiteral("undoes")).toString();
        }
        else if (type == QLatin1String("begin") && seq > 0 && !bySeq.contains(seq))
        {
            // The first begin record of a number is kept; a second one with that number fails the
            // test above and is counted as damaged.
            ST_JOURNAL_CHANGE change;
            change.Seq = seq;
            change.Line = lineNumber;
            change.Begin = record;
            bySeq.insert(seq, journal.m_changes.size());
            journal.m_changes.append(change);
        }
        else if ((type == QLatin1String("done") || type == QLatin1String("failed")) && bySeq.contains(seq))
        {
            ST_JOURNAL_CHANGE& change = journal.m_changes[bySeq.value(seq)];
            if (type == QLatin1String("failed"))
            {
                change.Failed = true;
            }
            else
            {
                change.Done = record;
                change.HasDone = true;
            }
        }
        else if (type == QLatin1String("reversed"))
        {
            // Without a number this adds -1, which matches no change, as the numbers accepted are
            // above 0.
            journal.m_reversed.insert(record.value(QStringLiteral("of")).toInteger(-1));
        }
        else if (type == QLatin1String("conflict"))
        {
            // Left as it was: a later undo tries it again.
        }
        else if (type == QLatin1String("undone"))
        {
            // An undo that met conflicts took the run back only in part.
            if (record.value(QStringLiteral("conflicts")).toInteger(0) == 0)
                journal.m_undone = true;
        }
        else
        {
            journal.m_damaged.append(lineNumber);
        }
    }
    return journal;
}

QStringList CJournalFile::RunIds()
{
    QStringList ids;
    const QStringList names =
        QDir(CRunJournal::JournalFolder()).entryList({QStringLiteral("*.jsonl")}, QDir::Files);
    // Takes off ".jsonl", six characters: "a1.jsonl" gives the id "a1".
    for (const QString& name : names)
        ids.append(name.chopped(6));
    return ids;
}

QList<CJournalFile> CJournalFile::History()
{
    QList<CJournalFile> runs;
    for (const QString& id : RunIds())
        runs.append(Read(id));
    std::sort(runs.begin(), runs.end(),
              [](const CJournalFile& a, const CJournalFile& b)
              { return a.Start() != b.Start() ? a.Start() < b.Start() : a.Id() < b.Id(); });
    return runs;
}

int CJournalFile::ChangeCount() const
{
    int count = 0;
    for (const ST_JOURNAL_CHANGE& change : m_changes)
    {
        // A change without a done record counts too, as it may have been made. Of four begun, with
        // one failed and one a folder, the count is 2.
        if (!change.Failed && !IsFolderChange(change))
            ++count;
    }
    return count;
}

bool CJournalFile::IsFolderChange(const ST_JOURNAL_CHANGE& change)
{
    const QString op = change.Begin.value(QStringLiteral("op")).toString();
    return op == QLatin1String("folder") || op == QLatin1String("unfolder");
}
