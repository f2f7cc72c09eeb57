/*
 * Keeps a run's journal as a file of JSON lines, with a begin record before each change and a done
 * record after it. Durable records are written and synced by the calling thread; queued ones go to
 * a writer thread that joins many into one write. Both ways share one mutex and one descriptor,
 * and a direct write first waits for the records queued before it. For queued begins the caller
 * must call Sync, or Mark, WrittenThrough and its own fdatasync, before making the changes. A
 * failed begin throws because nothing has changed yet, while a failed done is only logged because
 * the change is already made.
 */
#include "mailstore/journal/CRunJournal.h"

#include "base/CLog.h"
#include "base/CPosixFile.h"
#include "base/CUserFolders.h"
#include "mailstore/backend/CStoreError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTimeZone>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace
{
// The quoted T and Z are plain letters, so the text is 16 characters long, which StartOfId relies
// on when it cuts the time from an id.
const QString kIdTimeFormat = QStringLiteral("yyyyMMdd'T'HHmmss'Z'");
// How many records the writer thread is woken for.
constexpr size_t kWriteChunk = 128;

// Guards s_running, whose weak pointers let a journal close when its last user drops it; the table
// itself keeps none open.
std::mutex s_runningMutex;
QHash<QString, std::weak_ptr<CRunJournal>> s_running;

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Makes every missing folder of the path; the last one is private to the user.
bool MakePrivateFolder(const QString& path)
{
    // The path must be absolute, since each part is added after a slash: "/a/b" makes "/a", then
    // "/a/b". Folders already there are accepted, and errno is left for the caller when a step
    // fails.
    const QStringList parts = QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts)
    {
        current += QLatin1Char('/') + part;
        if (::mkdir(QFile::encodeName(current).constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // A last folder that already existed may have wider rights, which mkdir does not alter.
    return ::chmod(QFile::encodeName(current).constData(), 0700) == 0;
}

// One record as one line of the journal.
QByteArray LineOf(const QJsonObject& record)
{
    // Compact JSON holds no line breaks of its own and escapes those inside strings, so the
    // newline always ends the record.
    return QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
}

// Appends one line and, unless told otherwise, makes it durable.
bool WriteLine(int fd, const QByteArray& line, bool durable = true)
{
    // Without the sync the line may still be lost in a power cut, though other readers of the file
    // see it at once.
    return CPosixFile::WriteAll(fd, line) && (!durable || ::fdatasync(fd) == 0);
}

bool WriteRecord(int fd, const QJsonObject& record, bool durable = true)
{
    return WriteLine(fd, LineOf(record), durable);
}

// The line of the "done" record of change seq.
QByteArray DoneLine(qint64 seq, CJournalRecord record)
{
    record.AddText(QLatin1StringView("type"), u"done");
    record.AddInt(QLatin1StringView("seq"), seq);
    return record.Line();
}

// The start time a run id carries; invalid for a name that is no run id.
QDateTime StartOfId(const QString& id)
{
    QDateTime start = QDateTime::fromString(id.left(16), kIdTimeFormat);
    // The Z was parsed as a letter, not as a zone, so the time read is local until it is declared
    // UTC here; the clock digits stay the same.
    start.setTimeZone(QTimeZone::utc());
    return start;
}
} // namespace

// Takes ownership of fd, which the destructor closes.
CRunJournal::CRunJournal(QString id, int fd) : m_id(std::move(id)), m_fd(fd) {}

CRunJournal::~CRunJournal()
{
    {
        // The order matters: queued records are written out first, then the writer is told to stop
        // and joined, and only then is the descriptor it writes to closed.
        std::unique_lock<std::mutex> lock(m_mutex);
        AwaitWritten(lock);
        m_stop = true;
    }
    m_queued.notify_all();
    if (m_writer.joinable())
        m_writer.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

// Called with the lock held. True means only that the record is queued: a later write error shows
// up in WriterLoop. False comes only from the direct write made when no thread can be started,
// with errno set.
bool CRunJournal::Queue(std::unique_lock<std::mutex>& lock, ST_QUEUED queued)
{
    if (!m_writer.joinable())
    {
        try
        {
            m_writer = std::thread([this] { WriterLoop(); });
        }
        catch (const std::system_error&)
        {
            // No thread to be had: written here, as a durable record is.
            AwaitWritten(lock);
            return WriteLine(m_fd, queued.Line, false);
        }
    }
    // The writer is woken for a chunk of records, or when they are waited for: not for each one.
    m_queue.push_back(std::move(queued));
    ++m_queuedCount;
    // Equality wakes the writer once, at the 128th record. If it is busy writing then, it finds
    // the full queue itself when it tests its condition before waiting again.
    if (m_queue.size() == kWriteChunk)
        m_queued.notify_one();
    return true;
}

void CRunJournal::AwaitWritten(std::unique_lock<std::mutex>& lock)
{
    AwaitWritten(lock, m_queuedCount);
}

// Waits until the first mark records have been handed to the file, successfully or not. The wait
// releases the lock, so other threads may queue more meanwhile; those are not waited for.
void CRunJournal::AwaitWritten(std::unique_lock<std::mutex>& lock, qint64 mark)
{
    if (m_writtenCount >= mark)
        return;
    // A waiter makes the writer take even a single queued record, which would otherwise lie there
    // until the chunk is full or the journal closes.
    ++m_awaiting;
    m_queued.notify_one();
    m_written.wait(lock, [this, mark] { return m_writtenCount >= mark; });
    --m_awaiting;
}

CStoreError CRunJournal::CannotSync(int error) const
{
    return CStoreError(
        QStringLiteral("the run journal %1 cannot be written: %2; the waiting changes were not made")
            .arg(PathOf(m_id), ErrnoText(error)));
}

// Sleeps until there is a full chunk, a waiter with something queued, or a stop. On a stop it
// still writes what is queued, and returns only once the queue is empty.
void CRunJournal::WriterLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        m_queued.wait(
            lock, [this]
            { return m_queue.size() >= kWriteChunk || (!m_queue.empty() && m_awaiting > 0) || m_stop; });
        if (m_queue.empty())
            return;
        // The whole queue is taken and written without the lock, so that callers can go on
        // queueing during the disk write.
        const std::vector<ST_QUEUED> records = std::exchange(m_queue, {});
        lock.unlock();
        QByteArray lines;
        bool begins = false;
        qint64 firstDone = 0;
        qint64 lastDone = 0;
        for (const ST_QUEUED& queued : records)
        {
            lines += queued.Line;
            begins = begins || queued.IsBegin;
            if (!queued.IsBegin)
            {
                // 0 stands for no done record yet. A chunk of done 5, begin 7, done 6 gives 5 and
                // 6 for the warning.
                firstDone = firstDone == 0 ? queued.Seq : firstDone;
                lastDone = queued.Seq;
            }
        }
        const bool ok = CPosixFile::WriteAll(m_fd, lines);
        // Saved at once, since the logging and locking below may change errno.
        const int error = errno;
        if (!ok && lastDone != 0)
            qCWarning(lcStore).noquote()
                << "the run journal" << PathOf(m_id) << "cannot be written:" << ErrnoText(error) << "(changes"
                << firstDone << "to" << lastDone << "were made)";
        lock.lock();
        // The first error of a chunk holding begins is kept for good, so each later WrittenThrough
        // throws and the changes that wait on it are not made.
        if (!ok && begins && m_beginError == 0)
            m_beginError = error;
        // Counted even when the write failed, or those waiting for these records would never wake.
        m_writtenCount += qint64(records.size());
        m_written.notify_all();
    }
}

QString CRunJournal::JournalFolder()
{
    return CUserFolders::StateFolder() + QStringLiteral("/journal");
}

QString CRunJournal::PathOf(const QString& runId)
{
    return JournalFolder() + QLatin1Char('/') + runId + QStringLiteral(".jsonl");
}

std::shared_ptr<CRunJournal> CRunJournal::Create(const QString& taskName, const QJsonObject& extra,
                                                 QString* error)
{
    const QString folder = JournalFolder();
    auto fail = [&](const QString& why)
    {
        if (error)
            *error = QStringLiteral("The run journal cannot be written in %1: %2. No mail was changed.")
                         .arg(folder, why);
        return std::shared_ptr<CRunJournal>();
    };
    if (!MakePrivateFolder(folder))
        return fail(ErrnoText(errno));
    const QDateTime start = QDateTime::currentDateTimeUtc();
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        // The lower bound keeps the random part at six hex digits. Two runs started in the same
        // second differ by it, and O_EXCL below turns a clash into another attempt.
        const QString id = start.toString(kIdTimeFormat) + QLatin1Char('-') +
                           QString::number(QRandomGenerator::global()->bounded(0x100000, 0xFFFFFF), 16);
        const int fd = ::open(QFile::encodeName(PathOf(id)).constData(),
                              O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return fail(ErrnoText(errno));
        // The extra fields go in first, so the run's own type, id, start and task replace any of
        // the same name.
        QJsonObject record = extra;
        record.insert(QStringLiteral("type"), QStringLiteral("run"));
        record.insert(QStringLiteral("id"), id);
        record.insert(QStringLiteral("start"), start.toString(Qt::ISODateWithMs));
        record.insert(QStringLiteral("task"), taskName);
        if (!WriteRecord(fd, record))
        {
            // Closing and unlinking may change errno, so the reason is saved before the file
            // without a usable first record is removed.
            const int why = errno;
            ::close(fd);
            ::unlink(QFile::encodeName(PathOf(id)).constData());
            return fail(ErrnoText(why));
        }
        // The new file's name must outlive a crash as well as its first record.
        const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0)
        {
            ::fsync(dirFd);
            ::close(dirFd);
        }
        std::shared_ptr<CRunJournal> journal(new CRunJournal(id, fd));
        const std::lock_guard<std::mutex> lock(s_runningMutex);
        s_running.insert(id, journal);
        return journal;
    }
    return fail(QStringLiteral("no free name for the journal"));
}

// Null when the id was not created in this process or its journal has since been destroyed.
std::shared_ptr<CRunJournal> CRunJournal::Running(const QString& runId)
{
    const std::lock_guard<std::mutex> lock(s_runningMutex);
    return s_running.value(runId).lock();
}

// Writes through a descriptor of its own and does not create a missing file: an unknown run gives
// false. Reading is needed too, for the look at the last byte.
bool CRunJournal::AppendTo(const QString& runId, const QJsonObject& record)
{
    const QByteArray path = QFile::encodeName(PathOf(runId));
    const int fd = ::open(path.constData(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A crash may have cut the last record short: the new one starts on a line of its own.
    bool ok = true;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    // The starting value covers an empty file, which needs no extra newline. A file ending in a
    // half record gets one, so the cut text spoils only its own line.
    char last = '\n';
    if (size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n')
        ok = CPosixFile::WriteAll(fd, QByteArray("\n"));
    ok = ok && WriteRecord(fd, record);
    ::close(fd);
    return ok;
}

// Removes the quarantine folders of runs started more than the given days ago and returns how many
// went; the journals themselves stay. A folder that cannot be removed entirely is not counted.
int CRunJournal::PurgeQuarantine(int days)
{
    const QDir folder(JournalFolder());
    const QDateTime limit = QDateTime::currentDateTimeUtc().addDays(-days);
    int removed = 0;
    const QStringList names =
        folder.entryList({QStringLiteral("*.quarantine")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : names)
    {
        // The age comes from the run id in the name, not from the folder's own time, which changes
        // as messages are added. That time serves only for names that hold no valid start.
        QDateTime start = StartOfId(name);
        if (!start.isValid())
            start = QFileInfo(folder.filePath(name)).lastModified();
        if (start >= limit)
            continue;
        if (QDir(folder.filePath(name)).removeRecursively())
        {
            // Cuts off ".quarantine", 11 characters, to leave the run id.
            qCInfo(lcStore).noquote()
                << "quarantine of run" << name.chopped(11) << "purged: older than" << days << "days";
            ++removed;
        }
    }
    return removed;
}

QString CRunJournal::QuarantineFolderOf(const QString& runId)
{
    return JournalFolder() + QLatin1Char('/') + runId + QStringLiteral(".quarantine");
}

// Makes the folder on first use and accepts it afterwards, so a run that quarantines nothing
// leaves none behind.
QString CRunJournal::QuarantineFolder()
{
    const QString folder = QuarantineFolderOf(m_id);
    if (!MakePrivateFolder(folder))
        throw CStoreError(
            QStringLiteral("the quarantine folder %1 cannot be made: %2").arg(folder, ErrnoText(errno)));
    return folder;
}

QString CRunJournal::TimeText(const QDateTime& time)
{
    // Qt's formatting costs more than the rest of a message's record; from 1970 to 9999 the same
    // text is made here.
    constexpr qint64 kDayMs = 86400000;
    constexpr qint64 kYear10000Ms = 253402300800000;
    // An invalid time becomes -1 and so takes Qt's path with the times before 1970.
    const qint64 ms = time.isValid() ? time.toMSecsSinceEpoch() : -1;
    if (ms < 0 || ms >= kYear10000Ms)
        return time.toUTC().toString(Qt::ISODateWithMs);
    // The civil date of a day count, in the proleptic Gregorian calendar (eras of 400 years from
    // 0000-03-01).
    const qint64 z = ms / kDayMs + 719468;
    const qint64 era = z / 146097;
    const qint64 dayOfEra = z - era * 146097;
    // Takes out the leap days before dividing by 365: 135080 gives year 369 of the era and day 306
    // of that year.
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March, which puts the leap day at the year's end. Day 306 gives index 10,
    // so January, day 1.
    const qint64 monthIndex = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    const int month = int(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    // January and February belong to the next civil year: 369 + 1600 + 1 is 1970.
    const int year = int(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    const qint64 inDay = ms % kDayMs;
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month,
                                     day, int(inDay / 3600000), int(inDay / 60000 % 60),
                                     int(inDay / 1000 % 60), int(inDay % 1000));
    return QString::fromLatin1(text, length);
}

// Returns the number that the matching Done must carry. With durable false the record is only
// queued, and the change must wait for Sync or WrittenThrough, where a write error then appears.
qint64 CRunJournal::Begin(CJournalRecord record, bool durable)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const qint64 seq = m_nextSeq;
    record.AddFields(m_tag);
    record.AddText(QLatin1StringView("type"), u"begin");
    record.AddInt(QLatin1StringView("seq"), seq);
    bool written = false;
    if (durable)
    {
        AwaitWritten(lock);
        written = WriteLine(m_fd, record.Line(), true);
    }
    else
        written = Queue(lock, {record.Line(), seq, true});
    if (!written)
        throw CStoreError(QStringLiteral("the run journal %1 cannot be written: %2; nothing was changed")
                              .arg(PathOf(m_id), ErrnoText(errno)));
    // Raised only after success, so a begin that failed uses up no number.
    ++m_nextSeq;
    return seq;
}

// The fields are added to begin records made from now on; those already queued keep the tag they
// were made with.
void CRunJournal::SetTag(const QJsonObject& fields)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_tag = CJournalRecord::FromObject(fields);
}

// Waits for the queue first so that this record cannot come before its own queued begin. Not
// durable, it may be lost in a crash, leaving the change begun but not told as done.
void CRunJournal::Done(qint64 seq, CJournalRecord record, bool durable)
{
    const QByteArray line = DoneLine(seq, std::move(record));
    std::unique_lock<std::mutex> lock(m_mutex);
    AwaitWritten(lock);
    if (!WriteLine(m_fd, line, durable))
        qCWarning(lcStore).noquote() << "the run journal" << PathOf(m_id)
                                     << "cannot be written:" << ErrnoText(errno) << "(change" << seq
                                     << "was made)";
}

void CRunJournal::DoneAll(const QList<QPair<qint64, CJournalRecord>>& changes)
{
    // Made into lines before the lock is taken: the thread that begins the next changes waits for it.
    std::vector<ST_QUEUED> lines;
    lines.reserve(size_t(changes.size()));
    for (const auto& [seq, record] : changes)
        lines.push_back({DoneLine(seq, record), seq, false});
    std::unique_lock<std::mutex> lock(m_mutex);
    for (ST_QUEUED& queued : lines)
    {
        const qint64 seq = queued.Seq;
        // False here means the direct write without a thread failed; errors of queued lines are
        // logged by the writer.
        if (!Queue(lock, std::move(queued)))
            qCWarning(lcStore).noquote()
                << "the run journal" << PathOf(m_id) << "cannot be written:" << ErrnoText(errno) << "(change"
                << seq << "was made)";
    }
}

void CRunJournal::Append(const QJsonObject& record)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    AwaitWritten(lock);
    if (!WriteRecord(m_fd, record))
        throw CStoreError(
            QStringLiteral("the run journal %1 cannot be written: %2").arg(PathOf(m_id), ErrnoText(errno)));
}

// One sync makes all begins queued so far durable, and it runs outside the lock so that others can
// go on queueing.
void CRunJournal::Sync()
{
    const int fd = WrittenThrough(Mark());
    if (::fdatasync(fd) != 0)
        throw CannotSync(errno);
}

// A place in the stream of queued records: passed to WrittenThrough, it waits for the records
// queued up to now and not for later ones.
qint64 CRunJournal::Mark()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_queuedCount;
}

// Written is not yet durable: the caller still has to sync the returned descriptor, which stays
// the journal's and must not be closed.
int CRunJournal::WrittenThrough(qint64 mark)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    AwaitWritten(lock, mark);
    if (m_beginError != 0)
        throw CannotSync(m_beginError);
    return m_fd;
}
