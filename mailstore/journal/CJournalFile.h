#pragma once

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// One change of a run as its journal tells it: the record written before it, and the record written
// after it when the change was made (none when the run ended between the two, or when it failed).
struct ST_JOURNAL_CHANGE
{
    qint64 Seq = 0;
    int Line = 0; // the line of the record written before it, from 1
    QJsonObject Begin;
    QJsonObject Done;
    bool HasDone = false;
    bool Failed = false; // the store refused the change: nothing was changed
};

// A run's journal as read back. A line that is no record (cut short by a crash, or damaged) is
// skipped and its number kept, so that the rest is still used.
class CJournalFile
{
public:
    // Reads the journal of a run id; Exists() is false when there is none.
    static CJournalFile Read(const QString& runId);

    // The ids of every run that has a journal, in no order.
    static QStringList RunIds();

    // Every run that has a journal, oldest first (by start time, then id).
    static QList<CJournalFile> History();

    bool Exists() const { return m_exists; }
    const QString& Id() const { return m_id; }
    const QString& Start() const { return m_start; } // ISO 8601, UTC
    const QString& Task() const { return m_task; }
    const QString& Undoes() const { return m_undoes; } // the run an undo run takes back
    // True when an undo took back every change of the run; an undo that met conflicts leaves it false.
    bool Undone() const { return m_undone; }
    const QList<ST_JOURNAL_CHANGE>& Changes() const { return m_changes; }
    const QList<int>& DamagedLines() const { return m_damaged; }

    // For an undo run: the changes of the run it takes back that it took back, by their number.
    const QSet<qint64>& Reversed() const { return m_reversed; }

    // The changes of messages that were made (begun and not refused); folders made or removed on the
    // way are not counted.
    int ChangeCount() const;

    // True for the making or removing of a folder.
    static bool IsFolderChange(const ST_JOURNAL_CHANGE& change);

private:
    bool m_exists = false;
    QString m_id;
    QString m_start;
    QString m_task;
    QString m_undoes;
    bool m_undone = false;
    QList<ST_JOURNAL_CHANGE> m_changes;
    QList<int> m_damaged;
    QSet<qint64> m_reversed;
};
