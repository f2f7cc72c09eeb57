#pragma once

#include "mailstore/journal/CJournalRecord.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The journal of one run: a file of JSON lines, one record a line, each made durable before the
// call returns. The first record names the run; then each change has a "begin" record, written before
// the change, and a "done" record after it. Journals live in the journal folder, one per run, with
// the run's quarantine folder beside them. Every record is appended whole in one write. Records that
// need not be durable at once (those of a batch) are written in their order by a thread of the
// journal's own, several in one write, and are all written and durable once Sync returns.
class CStoreError;

class CRunJournal
{
public:
    ~CRunJournal();

    // The folder of the journals: $XDG_STATE_HOME/quorvel/journal (else ~/.local/state/quorvel/journal).
    static QString JournalFolder();

    // The journal file of a run id.
    static QString PathOf(const QString& runId);

    // Starts the journal of a new run (mode 0600 in a folder of mode 0700) and writes its first
    // record: id, start time, task name and the fields of extra. Null, with the reason, when it
    // cannot be written.
    static std::shared_ptr<CRunJournal> Create(const QString& taskName, const QJsonObject& extra,
                                               QString* error);

    // The journal of a run in progress in this process, by its id; null when there is none.
    static std::shared_ptr<CRunJournal> Running(const QString& runId);

    // The quarantine folder of a run id (which may not exist).
    static QString QuarantineFolderOf(const QString& runId);

    // Appends a record to an existing journal file and makes it durable; false when it cannot.
    static bool AppendTo(const QString& runId, const QJsonObject& record);

    // Removes the quarantine folders of runs started more than days days ago; logs each one.
    // Returns how many were removed.
    static int PurgeQuarantine(int days);

    // A time as the records give it: UTC, ISO 8601 with milliseconds ("2026-05-01T10:20:30.123Z").
    static QString TimeText(const QDateTime& time);

    const QString& Id() const { return m_id; }

    // The run's quarantine folder (mode 0700), made on first use; throws CStoreError when it cannot be.
    QString QuarantineFolder();

    // Writes a "begin" record for the next change and returns its sequence number; throws CStoreError
    // when the record cannot be made durable, so that the change is never made. A record that is not
    // durable at once (a batched change) must be made so by Sync before its change is: it is written
    // by the writer thread, and Sync throws when it could not be.
    qint64 Begin(CJournalRecord record, bool durable = true);

    // Writes the "done" record of a change. The change is made by then: a record that cannot be
    // written is logged, and the change counts as half-done for undo.
    void Done(qint64 seq, CJournalRecord record, bool durable = true);
    // The same for several changes (sequence number and record each), in their order, written by the
    // writer thread and not made durable: those of a batch, made durable with the next records.
    void DoneAll(const QList<QPair<qint64, CJournalRecord>>& changes);

    // Makes every record asked for so far written and durable; throws CStoreError when it cannot.
    void Sync();
    // How many records were asked for so far. WrittenThrough(Mark()) waits, on any thread and while
    // more are asked for, until those are written (not yet durable) and returns the journal file's
    // descriptor to sync; it throws CStoreError when one of them could not be written.
    qint64 Mark();
    int WrittenThrough(qint64 mark);

    // Fields written into every "begin" record from now on (an undo names the change it takes back).
    void SetTag(const QJsonObject& fields);

    // Writes any other record; throws CStoreError when it cannot.
    void Append(const QJsonObject& record);

private:
    struct ST_QUEUED
    {
        QByteArray Line;
        qint64 Seq = 0;
        bool IsBegin = false;
    };

    CRunJournal(QString id, int fd);
    // Hands a record to the writer thread, or writes it here when there is no thread to be had.
    // Called with m_mutex held; false when a record written here cannot be.
    bool Queue(std::unique_lock<std::mutex>& lock, ST_QUEUED queued);
    // Waits, with m_mutex held, until every queued record is written (or the first mark of them).
    void AwaitWritten(std::unique_lock<std::mutex>& lock);
    void AwaitWritten(std::unique_lock<std::mutex>& lock, qint64 mark);
    // The error of a sync that failed with errno error: the waiting changes are not made.
    CStoreError CannotSync(int error) const;
    void WriterLoop();

    QString m_id;
    int m_fd = -1;
    qint64 m_nextSeq = 1;
    CJournalRecord m_tag;
    std::mutex m_mutex; // guards all of the below, and every write made outside the writer thread
    std::condition_variable m_queued;
    std::condition_variable m_written;
    std::vector<ST_QUEUED> m_queue;
    qint64 m_queuedCount = 0;  // records ever handed to the writer
    qint64 m_writtenCount = 0; // of them, those it is done with
    int m_awaiting = 0;        // threads waiting for the queue to be written
    bool m_stop = false;
    // errno of a "begin" record the writer could not write: every later Sync fails, so that no change
    // is made whose record may be missing.
    int m_beginError = 0;
    std::thread m_writer;
};
