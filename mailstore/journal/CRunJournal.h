#pragma once

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <mutex>

// The journal of one run: a file of JSON lines, one record a line, each made durable before the
// call returns. The first record names the run; then each change has a "begin" record, written before
// the change, and a "done" record after it. Journals live in the journal folder, one per run, with
// the run's quarantine folder beside them. Every record is appended whole in one write.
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

    const QString& Id() const { return m_id; }

    // The run's quarantine folder (mode 0700), made on first use; throws CStoreError when it cannot be.
    QString QuarantineFolder();

    // Writes a "begin" record for the next change and returns its sequence number; throws CStoreError
    // when the record cannot be made durable, so that the change is never made. A record that is not
    // durable at once (a batched change) must be made so by Sync before its change is.
    qint64 Begin(QJsonObject record, bool durable = true);

    // Writes the "done" record of a change. The change is made by then: a record that cannot be
    // written is logged, and the change counts as half-done for undo.
    void Done(qint64 seq, QJsonObject record, bool durable = true);
    // The same for several changes (sequence number and record each), in their order, with one write
    // and without making them durable: those of a batch, made durable with the next records.
    void DoneAll(const QList<QPair<qint64, QJsonObject>>& changes);

    // Makes every record written so far durable; throws CStoreError when it cannot.
    void Sync();

    // Fields written into every "begin" record from now on (an undo names the change it takes back).
    void SetTag(const QJsonObject& fields);

    // Writes any other record; throws CStoreError when it cannot.
    void Append(const QJsonObject& record);

private:
    CRunJournal(QString id, int fd);

    QString m_id;
    int m_fd = -1;
    qint64 m_nextSeq = 1;
    QJsonObject m_tag;
    std::mutex m_mutex;
};
