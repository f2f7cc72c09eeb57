#include "mailstore/maildir/CMaildirStore.h"

#include "base/CPosixFile.h"
#include "base/Sha256.h"

#include "mailstore/backend/CHeaderBlock.h"
#include "mailstore/backend/CMessageSource.h"
#include "mailstore/backend/CModifiedUtf7.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <sys/stat.h>
#include <sys/time.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
void (*s_stepHook)(const char*) = nullptr;
bool s_refuseExchange = false;

void Step(const char* step)
{
    if (s_stepHook)
        s_stepHook(step);
}

const QString kRootId = QStringLiteral("/");
const QString kRootDirId = QStringLiteral(".");
const qsizetype kHeaderLimit = 1024 * 1024;
// The Maildir rule: a file in tmp/ untouched this long is a leftover.
const qint64 kTmpLeftoverSeconds = 36 * 3600;
// How many replaced files a batch hands over at a time while it renames.
const qsizetype kReapChunk = 64;
// The smallest batch that goes before it is full.
const qsizetype kSmallBatch = 512;

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A real directory: a symbolic link is never taken for one, so no walk leaves the store or loops.
bool IsDir(const QByteArray& path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsMaildir(const QByteArray& dir)
{
    return IsDir(dir) && (IsDir(dir + "/cur") || IsDir(dir + "/new"));
}

// Opens a real directory for reading its entries; null (errno set) for anything else.
DIR* OpenDir(const QByteArray& dir)
{
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR* d = ::fdopendir(fd);
    if (!d)
    {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return d;
}

bool IsUtf8(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// The names in a directory, without "." and ".."; an unreadable directory gives none.
QList<QByteArray> DirEntries(const QByteArray& dir)
{
    QList<QByteArray> names;
    DIR* d = OpenDir(dir);
    if (!d)
        return names;
    while (const dirent* e = ::readdir(d))
    {
        const QByteArray name(e->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(d);
    return names;
}

struct ST_NAME
{
    QByteArray Base;  // before ":2,"
    QByteArray Flags; // after ":2,"
    bool HasInfo = false;
};

ST_NAME SplitName(const QByteArray& name)
{
    ST_NAME split;
    const qsizetype info = name.indexOf(":2,");
    split.HasInfo = info >= 0;
    split.Base = split.HasInfo ? name.left(info) : name;
    if (split.HasInfo)
        split.Flags = name.mid(info + 3);
    return split;
}

bool IsSizeField(QByteArrayView part)
{
    if (part.size() < 3 || (part[0] != 'S' && part[0] != 'W') || part[1] != '=')
        return false;
    return std::all_of(part.begin() + 2, part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The UTF-8 of the id of a file name: its unique part, without size fields that change when the file
// is rewritten. Bytes that are not UTF-8 are given as the id text reads them.
QByteArray PlainIdOf(QByteArrayView name)
{
    const qsizetype info = name.indexOf(QByteArrayView(":2,"));
    const QByteArrayView base = info >= 0 ? name.first(info) : name;
    QByteArray id;
    id.reserve(base.size());
    qsizetype start = 0;
    for (bool first = true;; first = false)
    {
        const qsizetype comma = base.indexOf(',', start);
        const QByteArrayView part = base.sliced(start, (comma < 0 ? base.size() : comma) - start);
        if (first)
            id.append(part);
        else if (!IsSizeField(part))
            id.append(',').append(part);
        if (comma < 0)
            break;
        start = comma + 1;
    }
    if (!std::all_of(id.begin(), id.end(), [](char c) { return uchar(c) < 0x80; }) && !IsUtf8(id))
        id = QString::fromUtf8(id).toUtf8();
    return id;
}

QString IdOfName(const QByteArray& name)
{
    return QString::fromUtf8(PlainIdOf(name));
}

// Appends bytes to a listing's arena of names; gives where they start.
quint32 AppendTo(std::vector<char>& arena, QByteArrayView bytes)
{
    if (arena.size() + size_t(bytes.size()) > std::numeric_limits<quint32>::max())
        throw CStoreError(QStringLiteral("a folder holds more file names than can be listed"));
    const quint32 at = quint32(arena.size());
    arena.insert(arena.end(), bytes.begin(), bytes.end());
    return at;
}

// What a write saw of the content it wrote.
struct ST_WROTE
{
    qint64 Size = 0;
    qint64 CrLfSize = 0; // the size with every line ended by CR LF
    QString Sha256;      // lower-case hexadecimal
};

// Takes the measure of content that passes a piece at a time: its size, its size with CR LF line
// ends and its SHA-256.
class CContentTally
{
public:
    void Add(QByteArrayView bytes)
    {
        if (bytes.isEmpty())
            return;
        m_hash.Add(bytes);
        const char* const start = bytes.data();
        const char* const end = start + bytes.size();
        for (const char* p = start; p < end;)
        {
            const char* newline = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            if (!newline)
                break;
            if (!(newline > start ? newline[-1] == '\r' : m_lastCr))
                ++m_bareLf;
            p = newline + 1;
        }
        m_lastCr = bytes.back() == '\r';
        m_size += bytes.size();
    }

    ST_WROTE Result()
    {
        return ST_WROTE{m_size, m_size + m_bareLf, QString::fromLatin1(m_hash.Result().toHex())};
    }

private:
    CSha256 m_hash;
    qint64 m_size = 0;
    qint64 m_bareLf = 0;
    bool m_lastCr = false;
};

// The base name with its size fields (",S=" bytes, ",W=" bytes with every line ended by CR LF) made
// true for the new content, as the servers that write them expect.
QByteArray UpdateSizeFields(const QByteArray& base, qint64 size, qint64 crLfSize)
{
    QList<QByteArray> parts = base.split(',');
    for (qsizetype i = 1; i < parts.size(); ++i)
    {
        if (IsSizeField(parts[i]))
            parts[i] = parts[i].left(2) + QByteArray::number(parts[i][0] == 'W' ? crLfSize : size);
    }
    return parts.join(',');
}

QByteArray MakeFlags(const QByteArray& old, bool seen, bool flagged)
{
    QByteArray flags;
    for (char c : old)
    {
        if (c != 'S' && c != 'F' && uchar(c) > 32 && uchar(c) < 127 && c != ',' && c != '/')
            flags += c;
    }
    if (seen)
        flags += 'S';
    if (flagged)
        flags += 'F';
    std::sort(flags.begin(), flags.end());
    flags.resize(std::unique(flags.begin(), flags.end()) - flags.begin());
    return flags;
}

// A message's state as its Maildir flags give it: seen, flagged, answered and the other flags.
void TakeFlags(const QByteArray& flags, ST_BACKEND_MESSAGE* message)
{
    message->Seen = flags.contains('S');
    message->Flagged = flags.contains('F');
    message->Answered = flags.contains('R');
    message->OtherFlags = QString::fromLatin1(MakeFlags(flags, false, false));
}

// The shape of UniqueName(): seconds, ".M" microseconds, "P" process, "Q" counter, "R" random hex,
// "." host; gives the seconds, or -1 for a name of another shape.
qint64 UniqueNameTime(const QByteArray& name)
{
    static const QRegularExpression shape(
        QStringLiteral("^([0-9]{1,12})\\.M[0-9]{1,6}P[0-9]+Q[0-9]+R[0-9a-f]{1,8}\\.[^:/]+$"));
    const QRegularExpressionMatch match = shape.match(QString::fromLatin1(name));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// True for a tmp/ file of our naming whose writer is no longer running: what a killed write left.
bool IsLeftOverWrite(const QByteArray& name)
{
    if (UniqueNameTime(name) < 0)
        return false;
    const qsizetype p = name.indexOf(".M");
    const qsizetype start = name.indexOf('P', p) + 1;
    const qsizetype end = name.indexOf('Q', start);
    bool ok = false;
    const long pid = name.mid(start, end - start).toLong(&ok);
    return ok && pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// The host part of UniqueName(), with "/" and ":" escaped; asked once, as a name needs it often.
QByteArray HostNamePart()
{
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    QByteArray hostName;
    for (const char* p = host; *p; ++p)
    {
        if (*p == '/')
            hostName += "\\057";
        else if (*p == ':')
            hostName += "\\072";
        else
            hostName += *p;
    }
    return hostName.isEmpty() ? QByteArray("localhost") : hostName;
}

QByteArray UniqueName()
{
    static std::atomic<quint64> counter{0};
    static const QByteArray hostName = HostNamePart();
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    return QByteArray::number(qint64(tv.tv_sec)) + ".M" + QByteArray::number(qint64(tv.tv_usec)) + "P" +
           QByteArray::number(::getpid()) + "Q" + QByteArray::number(++counter) + "R" +
           QByteArray::number(QRandomGenerator::system()->generate(), 16) + "." + hostName;
}

QByteArray ReadAll(int fd, const QString& what)
{
    QByteArray data;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        data.reserve(qsizetype(st.st_size));
    if (!CPosixFile::ReadPieces(fd, [&data](QByteArrayView piece) { data.append(piece); }))
    {
        const int error = errno;
        ::close(fd);
        throw CStoreError(QStringLiteral("cannot read %1: %2").arg(what, ErrnoText(error)));
    }
    return data;
}

// The head of the message open at fd (its header block and the empty line that ends it), read from
// the start of the file; the whole message, with whole set, when it holds no empty line.
QByteArray ReadHead(int fd, const QString& what, bool* whole)
{
    QByteArray data;
    qsizetype resume = 0;
    char buffer[65536];
    // Most heads fit in the first few kilobytes; those are read alone before larger pieces.
    size_t chunk = 4096;
    for (;;)
    {
        const qsizetype head = CHeaderBlock::HeadLength(data, &resume);
        if (head >= 0)
        {
            data.truncate(head);
            *whole = false;
            return data;
        }
        const ssize_t n = ::pread(fd, buffer, chunk, off_t(data.size()));
        chunk = sizeof buffer;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw CStoreError(what + QStringLiteral(": ") + ErrnoText(errno));
        if (n == 0)
        {
            *whole = true;
            return data;
        }
        data.append(buffer, n);
    }
}

void SyncDir(const QByteArray& dir)
{
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw CStoreError(
            QStringLiteral("cannot open folder %1: %2").arg(QFile::decodeName(dir), ErrnoText(errno)));
    // Some file systems cannot sync a directory; their renames are as durable as they get.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP)
    {
        const int error = errno;
        ::close(fd);
        throw CStoreError(
            QStringLiteral("cannot sync folder %1: %2").arg(QFile::decodeName(dir), ErrnoText(error)));
    }
    ::close(fd);
}

// Renames without ever replacing a file; returns 0 or the errno value (EEXIST when the target exists).
int RenameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    int error = errno;
    if (error != EINVAL && error != ENOSYS)
        return error;
    // A file system without RENAME_NOREPLACE: a hard link refuses an existing target just as well.
    if (::link(from.constData(), to.constData()) == 0)
    {
        ::unlink(from.constData());
        return 0;
    }
    error = errno;
    if (error == EEXIST || error == EXDEV || error == ENOENT)
        return error;
    struct stat st;
    if (::lstat(to.constData(), &st) == 0)
        return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

// What a new file holds: Head, then, when From is an open file, that file's bytes from Offset to its
// end, copied a piece at a time so that a large message is never held whole. The copy reads at
// offsets, so the same content can be written again.
struct ST_CONTENT
{
    QByteArray Head;
    int From = -1;
    off_t Offset = 0;
};

// Appends the content's bytes after Head to fd, each piece handed to the tally; false on an error
// (errno tells which). The bytes pass through here rather than from file to file in the kernel: their
// digest and line count are wanted, and reading them once costs less than reading them again after.
bool CopyRest(int fd, const ST_CONTENT& content, CContentTally* tally)
{
    bool written = true;
    const bool read = CPosixFile::ReadPiecesAt(
        content.From, content.Offset,
        [&](QByteArrayView piece)
        {
            if (!written)
                return;
            written = CPosixFile::WriteAll(fd, QByteArray::fromRawData(piece.data(), piece.size()));
            tally->Add(piece);
        });
    return read && written;
}

// How WriteTmp makes a file durable: synced before it returns; left for the batch's sync; or, on a
// thread that writes ahead of the batch, left for the batch's sync with its write-back begun at once
// (and with no test step: the steps are the batch's own).
enum class ESync
{
    Now,
    Batch,
    Ahead
};

// Writes a complete file with the given mode into the folder's tmp/; returns its path, or an empty
// path when the name is taken. times (access, modification) are kept on the file when given;
// written, when given, receives the new file's status, and wrote what the write saw of the content.
QByteArray WriteTmp(const QByteArray& folderDir, const QByteArray& name, const ST_CONTENT& content,
                    const struct timespec* times, mode_t mode, struct stat* written, ESync how = ESync::Now,
                    ST_WROTE* wrote = nullptr)
{
    const bool sync = how == ESync::Now;
    const QByteArray path = folderDir + "/tmp/" + name;
    int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // The folder was checked once for this store object (EnsureMaildir); a tmp/ another program
    // removed since is made again here, in the folder that is still there.
    if (fd < 0 && errno == ENOENT && ::mkdir((folderDir + "/tmp").constData(), 0700) == 0)
    {
        SyncDir(folderDir);
        fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0)
    {
        if (errno == EEXIST)
            return QByteArray();
        throw CStoreError(
            QStringLiteral("cannot create %1: %2").arg(QFile::decodeName(path), ErrnoText(errno)));
    }
    auto fail = [&](const char* what)
    {
        const int error = errno;
        ::close(fd);
        ::unlink(path.constData());
        throw CStoreError(QStringLiteral("cannot %1 %2: %3")
                              .arg(QLatin1String(what), QFile::decodeName(path), ErrnoText(error)));
    };
    CContentTally tally;
    if (!CPosixFile::WriteAll(fd, content.Head))
        fail("write");
    tally.Add(content.Head);
    if (content.From >= 0 && !CopyRest(fd, content, &tally))
        fail("copy the message into");
    if (how != ESync::Ahead)
        Step("tmp-written");
    if (times && ::futimens(fd, times) != 0)
        fail("set the time of");
    // The open mode passed the umask; a copy or rewrite keeps the mode of the file it stands for.
    if (::fchmod(fd, mode) != 0)
        fail("set the mode of");
    if (written && ::fstat(fd, written) != 0)
        fail("read the status of");
    // A batch syncs its files together before any of them is renamed into place; one written ahead
    // has its write-back started, so that the batch's sync has less to wait for.
    if (sync && ::fsync(fd) != 0)
        fail("sync");
    if (how == ESync::Ahead)
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (::close(fd) != 0)
    {
        const int error = errno;
        ::unlink(path.constData());
        throw CStoreError(
            QStringLiteral("cannot write %1: %2").arg(QFile::decodeName(path), ErrnoText(error)));
    }
    if (sync)
        Step("tmp-synced");
    if (wrote)
        *wrote = tally.Result();
    return path;
}

QDateTime FileTimeOf(const struct timespec& time)
{
    // In UTC: building a local-time value costs a time-zone lookup per message of a large folder.
    return QDateTime::fromMSecsSinceEpoch(qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000, Qt::UTC);
}

QDateTime FileTime(const struct stat& st)
{
    return FileTimeOf(st.st_mtim);
}

int CompareNames(const QString& a, const QString& b)
{
    const int byName = a.compare(b, Qt::CaseInsensitive);
    return byName != 0 ? byName : a.compare(b);
}
} // namespace

void CMaildirStore::SetStepHook(void (*hook)(const char* step))
{
    s_stepHook = hook;
}

void CMaildirStore::RefuseRenameExchange(bool refuse)
{
    s_refuseExchange = refuse;
}

bool CMaildirStore::Exchanges() const
{
    return !m_noExchange && !s_refuseExchange;
}

CMaildirStore::CMaildirStore(const QString& displayName, const QString& rootPath, ELayout layout)
    : m_displayName(displayName)
{
    const QFileInfo info(rootPath);
    m_root = info.canonicalFilePath();
    if (m_root.isEmpty() || !info.isDir())
        throw CStoreError(
            QStringLiteral("the mail folder %1 of store \"%2\" does not exist").arg(rootPath, displayName));
    m_rootBytes = QFile::encodeName(m_root);
    DIR* d = ::opendir(m_rootBytes.constData());
    if (!d)
        throw CStoreError(QStringLiteral("cannot read the mail folder %1 of store \"%2\": %3")
                              .arg(rootPath, displayName, ErrnoText(errno)));
    ::closedir(d);
    m_storeId = QStringLiteral("maildir:") +
                QString::fromLatin1(QCryptographicHash::hash(m_rootBytes, QCryptographicHash::Sha1).toHex());

    m_layout = layout;
    if (m_layout == ELayout::Detect)
    {
        // A dot-folder that is a maildir is the surest sign of Maildir++; a plain sub-directory that
        // is one, of the nested layout. A lone maildir root is Maildir++, as most servers make it.
        bool dotFolders = false;
        bool plainFolders = false;
        for (const QByteArray& name : DirEntries(m_rootBytes))
        {
            if (name == "cur" || name == "new" || name == "tmp")
                continue;
            const bool isMaildir = IsMaildir(m_rootBytes + "/" + name);
            (name.startsWith('.') ? dotFolders : plainFolders) |= isMaildir;
        }
        const bool nested = !IsMaildir(m_rootBytes) || (plainFolders && !dotFolders);
        m_layout = nested ? ELayout::Nested : ELayout::MaildirPlusPlus;
    }
}

// A folder's descriptor opened before some new files were written on its file system. A sync
// through it reports every write-back error there since it was opened, even one that another sync
// (ours or another program's) reported first; a descriptor opened later is told of none of those.
// Once a sync through it failed, it vouches for nothing any more: a file written before that
// failure may have lost its content, and the same error is not reported twice. Its files are then
// synced one by one: a file's own error is reported to the first sync of that file, whenever it
// was opened.
class CMaildirStore::CSyncPoint
{
public:
    explicit CSyncPoint(const QByteArray& folderDir)
        : m_fd(::open(folderDir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), m_seq(s_made++)
    {
        struct stat st;
        if (m_fd.Fd() >= 0 && ::fstat(m_fd.Fd(), &st) == 0)
            m_device = st.st_dev;
    }

    // True when everything written on the file system since this was made is durable.
    bool Sync()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failed || m_fd.Fd() < 0)
            return false;
        m_failed = ::syncfs(m_fd.Fd()) != 0;
        return !m_failed;
    }

    // Where Sync cannot tell (no descriptor), 0.
    dev_t Device() const { return m_device; }
    // In the order made: a sync through one tells of the files of those made after it too.
    quint64 Seq() const { return m_seq; }

private:
    static inline std::atomic<quint64> s_made = 0;
    const CFdGuard m_fd;
    const quint64 m_seq;
    dev_t m_device = 0;
    std::mutex m_mutex; // a failure is reported to one sync only: two at once would miss it
    bool m_failed = false;
};

// Unlinks, on threads of its own, the second names in tmp/ that kept the files a batch replaced:
// freeing a file costs the file system far more than renaming over it (where blocks are discarded as
// they are freed, it waits for the device), and no rename waits for it. Several unlinks at once keep
// the device busy; they wait for it, not for a core. Where an unlink does not wait for the device,
// more than two at once only queue for the folder's lock, which the renames take as well: there are
// more threads than two only once the first unlinks have shown that they wait. A name handed over
// with folders to sync goes only after a flush has synced those folders since, so that a batch's
// early files go while the next batch renames. The threads never sync a folder themselves while
// batches are flushed: on a journalled file system each such sync is a journal commit that the
// renames wait for. When the batches end, they sync what no flush could.
class CMaildirStore::CReaper
{
public:
    ~CReaper() { Drain(); }

    void Add(const QList<QByteArray>& paths, const QList<QByteArray>& syncFirst = {})
    {
        if (paths.isEmpty())
            return;
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (syncFirst.isEmpty())
            m_ready.append(paths);
        else
            m_waiting.push_back(ST_CHUNK{syncFirst, paths, m_handedOver++});
        while (m_threads.size() < std::min<size_t>(UnlinksWait() ? kThreads : kFewThreads,
                                                   size_t(m_ready.size()) + m_waiting.size()))
            m_threads.emplace_back([this] { Loop(); });
        m_wake.notify_all();
    }

    // How many chunks that wait for a sync were handed over so far.
    quint64 HandedOver()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_handedOver;
    }

    // These folders were synced after the first chunks were handed over (as many as HandedOver told
    // before the syncs began): those of them that wait for no other folder go without a sync of their
    // own. A chunk handed over later may hold names the syncs did not cover.
    void Synced(const QSet<QByteArray>& dirs, quint64 handedOver)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto covered = [&dirs, handedOver](const ST_CHUNK& chunk)
        {
            return chunk.Seq < handedOver &&
                   std::all_of(chunk.SyncFirst.cbegin(), chunk.SyncFirst.cend(),
                               [&dirs](const QByteArray& dir) { return dirs.contains(dir); });
        };
        for (auto it = m_waiting.begin(); it != m_waiting.end();)
        {
            if (!covered(*it))
            {
                ++it;
                continue;
            }
            m_ready.append(it->Paths);
            it = m_waiting.erase(it);
        }
        m_wake.notify_all();
    }

    // Returns when everything handed over is unlinked (or kept, where its folders could not be synced).
    void Drain()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_drain = true;
            // Nothing is renamed any more: more threads take what is left.
            size_t left = size_t(m_ready.size());
            for (const ST_CHUNK& chunk : m_waiting)
                left += size_t(chunk.Paths.size());
            const size_t most = UnlinksWait()
                                    ? std::min<size_t>(kDrainThreads, 2 * std::thread::hardware_concurrency())
                                    : kFewThreads;
            while (m_threads.size() < std::min<size_t>(most, m_threads.size() + left / 32))
                m_threads.emplace_back([this] { Loop(); });
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
        m_threads.clear();
        m_drain = false;
    }

private:
    static constexpr size_t kThreads = 8;
    static constexpr size_t kFewThreads = 2;
    // An unlink that waits for the device takes a tenth of a millisecond and more; one that does not,
    // a few hundredths, a little more when it queues for the folder's lock. Most of the first ones
    // tell which it is.
    static constexpr auto kWaitingUnlink = std::chrono::microseconds(80);
    static constexpr int kUnlinksTimed = 64;
    // Most of the first unlinks waited for the device: more threads than two go faster.
    bool UnlinksWait() const { return m_timed == kUnlinksTimed && 2 * m_waited > kUnlinksTimed; }

    // Removing a file waits for the disk to drop its blocks, where it does so at once (a file system
    // mounted with discard): more of them at a time go faster, up to two a core (they spin for the
    // folder's lock).
    static constexpr size_t kDrainThreads = 32;

    struct ST_CHUNK
    {
        QList<QByteArray> SyncFirst;
        QList<QByteArray> Paths;
        quint64 Seq = 0; // its place in the order handed over
    };

    void Loop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;)
        {
            m_wake.wait(lock, [this] { return !m_ready.isEmpty() || m_drain; });
            if (!m_ready.isEmpty())
            {
                const QByteArray path = m_ready.takeFirst();
                lock.unlock();
                const auto began = std::chrono::steady_clock::now();
                ::unlink(path.constData());
                const bool waited = std::chrono::steady_clock::now() - began >= kWaitingUnlink;
                lock.lock();
                if (m_timed < kUnlinksTimed)
                {
                    ++m_timed;
                    m_waited += waited ? 1 : 0;
                }
                continue;
            }
            if (m_waiting.empty())
                return;
            ST_CHUNK chunk = std::move(m_waiting.front());
            m_waiting.pop_front();
            lock.unlock();
            bool synced = true;
            for (const QByteArray& dir : std::as_const(chunk.SyncFirst))
            {
                try
                {
                    SyncDir(dir);
                }
                catch (const CStoreError& error)
                {
                    // Left in tmp/ as leftovers: the replacing file's name may not be durable yet.
                    qWarning("%s", qPrintable(error.Message()));
                    synced = false;
                }
            }
            lock.lock();
            if (synced)
            {
                m_ready.append(chunk.Paths);
                m_wake.notify_all();
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    QList<QByteArray> m_ready;
    std::deque<ST_CHUNK> m_waiting;
    quint64 m_handedOver = 0; // chunks ever put in m_waiting
    bool m_drain = false;
    int m_timed = 0;  // the first unlinks, timed
    int m_waited = 0; // of them, those that waited for the device
    std::vector<std::thread> m_threads;
};

// Writes the new content of a folder's coming header rewrites into its tmp/ on threads of its own, in
// the order they will be asked for and at most a window ahead of the last one taken. Nothing it writes
// is seen: BatchSetHeaders takes a prepared rewrite only while the message's file is still the one it
// read, and what is not taken is removed when this ends; after a kill its files are tmp/ leftovers.
class CMaildirStore::CRewriteAhead
{
public:
    struct ST_PREPARED
    {
        ST_FILE Original; // the file read, as listed
        qint64 Size = 0;  // what the original holds: its size, digest and header block
        QString Sha256;
        QByteArray HeaderBlock;
        bool Unchanged = false; // the fields were as asked already: nothing was written
        QByteArray Tmp;         // else the new content's file in tmp/
        struct stat Written = {};
        ST_WROTE Wrote;
        bool Durable = false; // a sync that began after it was written ended well
    };

    CRewriteAhead(QString folderId, QByteArray dir, FolderIndex index, const QStringList& ids,
                  QList<ST_BACKEND_HEADER> headers)
        : m_folderId(std::move(folderId)), m_dir(std::move(dir)), m_index(std::move(index)),
          m_headers(std::move(headers))
    {
        m_items.reserve(size_t(ids.size()));
        for (const QString& id : ids)
        {
            const FolderIndex::Pos pos = m_index.Find(id);
            if (pos == CMaildirIndex::kNone || m_at.contains(id))
                continue;
            m_at.insert(id, qsizetype(m_items.size()));
            m_items.push_back(ST_ITEM{pos, EState::Waiting, {}});
        }
        // The thread that asks for the rewrites keeps a core of its own.
        const size_t threads = std::min<size_t>(
            {kThreads, std::max(2u, std::thread::hardware_concurrency()) - 1, m_items.size() / 16 + 1});
        for (size_t i = 0; i < threads && !m_items.empty(); ++i)
            m_threads.emplace_back([this] { Loop(); });
        // What others left unwritten on the file system (a search's own cache among them) is written
        // now, beside the rewrites, rather than when the batch's first sync would have to wait for it.
        if (!m_items.empty())
            m_threads.emplace_back(
                [dir = m_dir]
                {
                    const CFdGuard folder(::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                    if (folder.Fd() >= 0)
                        ::syncfs(folder.Fd());
                });
    }

    ~CRewriteAhead()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
        for (const ST_ITEM& item : m_items)
        {
            if (item.State == EState::Ready && !item.Prepared.Tmp.isEmpty())
                ::unlink(item.Prepared.Tmp.constData());
        }
    }

    const QString& FolderId() const { return m_folderId; }

    // What tells whether the files it wrote and did not make durable itself are durable.
    const std::shared_ptr<CSyncPoint>& SyncPoint() const { return m_syncPoint; }

    // True when the rewrites of this folder with these fields are the ones prepared.
    bool Serves(const QString& folderId, const QList<ST_BACKEND_HEADER>& headers) const
    {
        return folderId == m_folderId && headers == m_headers;
    }

    // How many of the rewrites asked for are still to come.
    qsizetype Remaining() const { return qsizetype(m_items.size()) - m_taken; }

    // True when those of the ids that this prepares come in the order it prepares them.
    bool InOrder(const QStringList& ids) const
    {
        qsizetype last = -1;
        for (const QString& id : ids)
        {
            const auto at = m_at.constFind(id);
            if (at == m_at.constEnd())
                continue;
            if (*at <= last)
                return false;
            last = *at;
        }
        return true;
    }

    // The prepared rewrite of a message, waited for while a thread writes it; null when there is none
    // (not asked for, or it failed). One not begun yet is never begun: the caller does it itself.
    const ST_PREPARED* Find(const QString& messageId)
    {
        const auto at = m_at.constFind(messageId);
        if (at == m_at.constEnd())
            return nullptr;
        ST_ITEM& item = m_items[size_t(*at)];
        std::unique_lock<std::mutex> lock(m_mutex);
        if (item.State == EState::Waiting)
            item.State = EState::Skipped;
        m_done.wait(lock, [&item] { return item.State != EState::Working; });
        if (*at + 1 > m_taken)
        {
            m_taken = *at + 1;
            Refill();
        }
        return item.State == EState::Ready ? &item.Prepared : nullptr;
    }

    // Hands a prepared rewrite over: its file is the caller's from now on.
    std::optional<ST_PREPARED> Take(const QString& messageId)
    {
        if (!Find(messageId))
            return std::nullopt;
        const qsizetype at = m_at.value(messageId);
        ST_ITEM& item = m_items[size_t(at)];
        const std::lock_guard<std::mutex> lock(m_mutex);
        item.State = EState::Taken;
        item.Prepared.Durable = !item.Prepared.Tmp.isEmpty() && at < m_syncedUpTo;
        m_aheadBytes -= item.Prepared.Written.st_size;
        Refill();
        return std::move(item.Prepared);
    }

private:
    static constexpr size_t kThreads = 4;
    // How far ahead of the last one taken, in messages and in what their new files hold in tmp/: the
    // copies of a folder of 100,000 messages with one in ten a copy are all written while the walk
    // compares, and made durable with it, so that the batches only rename.
    static constexpr qsizetype kWindow = 16384;
    static constexpr qsizetype kRefill = 32;
    static constexpr qint64 kAheadBytes = qint64(256) << 20;
    static constexpr qint64 kRefillBytes = kAheadBytes / 4;
    // How many new files make a sync worth it while the threads wait.
    static constexpr int kSyncAfter = 256;
    // A larger message is left to the rewrite itself, which never holds it whole.
    static constexpr qint64 kLargest = qint64(1) << 20;

    enum class EState
    {
        Waiting,
        Working,
        Ready,
        Failed,
        Skipped,
        Taken
    };
    struct ST_ITEM
    {
        FolderIndex::Pos Pos;
        EState State;
        ST_PREPARED Prepared;
    };

    bool HasRoom() const { return m_next < m_taken + kWindow && m_aheadBytes < kAheadBytes; }

    // Threads that stopped where the window ended go on once a part of it is free again, not at every
    // message taken. Called with m_mutex held.
    void Refill()
    {
        if (m_full && m_next + kRefill <= m_taken + kWindow && m_aheadBytes + kRefillBytes <= kAheadBytes)
        {
            m_full = false;
            m_wake.notify_all();
        }
    }

    void Loop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;)
        {
            if (!HasRoom())
                m_full = true;
            const bool idle = m_full || m_next >= qsizetype(m_items.size());
            // The last thread to stop makes what was written durable meanwhile, when that is much:
            // the flush's own sync then finds little left to do.
            if (idle && m_working == 0 && !m_stop &&
                (m_unsynced >= kSyncAfter || (m_unsynced > 0 && m_next >= qsizetype(m_items.size()))))
            {
                m_unsynced = 0;
                // No thread writes now: every item before the next one is written.
                const qsizetype upTo = m_next;
                lock.unlock();
                const bool synced = m_syncPoint->Sync();
                lock.lock();
                if (synced)
                    m_syncedUpTo = std::max(m_syncedUpTo, upTo);
                continue;
            }
            m_wake.wait(lock, [this]
                        { return m_stop || (!m_full && m_next < qsizetype(m_items.size()) && HasRoom()); });
            if (m_stop || m_next >= qsizetype(m_items.size()))
                return;
            ST_ITEM& item = m_items[size_t(m_next++)];
            if (item.State != EState::Waiting)
                continue;
            item.State = EState::Working;
            ++m_working;
            lock.unlock();
            ST_PREPARED prepared;
            const bool ready = Prepare(item.Pos, &prepared);
            lock.lock();
            --m_working;
            item.Prepared = std::move(prepared);
            item.State = ready ? EState::Ready : EState::Failed;
            if (ready)
            {
                m_aheadBytes += item.Prepared.Written.st_size;
                m_unsynced += item.Prepared.Tmp.isEmpty() ? 0 : 1;
            }
            m_done.notify_all();
        }
    }

    // What BatchSetHeaders would write for the message, from one read of its listed file.
    bool Prepare(FolderIndex::Pos pos, ST_PREPARED* prepared) const
    {
        try
        {
            const ST_FILE file = m_index.File(pos);
            const QByteArray path = m_dir + "/" + file.SubDir + "/" + file.Name;
            const CFdGuard source(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat st;
            if (source.Fd() < 0 || ::fstat(source.Fd(), &st) != 0 || !IsSameFile(file, st) ||
                st.st_size > kLargest)
                return false;
            QByteArray content;
            content.reserve(qsizetype(st.st_size));
            if (!CPosixFile::ReadPieces(source.Fd(),
                                        [&content](QByteArrayView piece) { content.append(piece); }) ||
                content.size() != st.st_size)
                return false;
            prepared->Original = file;
            prepared->Size = content.size();
            prepared->Sha256 = QString::fromLatin1(CSha256::HexOf(content));
            const qsizetype blockEnd = CHeaderBlock::FindEnd(content);
            prepared->HeaderBlock = blockEnd < 0 ? content : content.left(blockEnd);
            const qsizetype headEnd = CHeaderBlock::HeadLength(content);
            const QByteArray head = headEnd < 0 ? content : content.left(headEnd);
            QByteArray changed = CHeaderBlock::SetFields(head, m_headers);
            if (changed == head)
            {
                prepared->Unchanged = true;
                return true;
            }
            if (headEnd >= 0)
                changed.append(content.constData() + headEnd, content.size() - headEnd);
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            while (prepared->Tmp.isEmpty())
                prepared->Tmp =
                    WriteTmp(m_dir, UniqueName(), ST_CONTENT{changed, -1, 0}, times, st.st_mode & 07777,
                             &prepared->Written, ESync::Ahead, &prepared->Wrote);
            return true;
        }
        catch (const CStoreError&)
        {
            return false;
        }
    }

    const QString m_folderId;
    const QByteArray m_dir;
    // Made before anything is written: once one of its syncs failed, no file it wrote is durable.
    const std::shared_ptr<CSyncPoint> m_syncPoint = std::make_shared<CSyncPoint>(m_dir);
    const FolderIndex m_index; // never changed: the positions stay valid
    const QList<ST_BACKEND_HEADER> m_headers;
    std::vector<ST_ITEM> m_items; // in the order the rewrites come
    QHash<QString, qsizetype> m_at;
    std::mutex m_mutex;
    std::condition_variable m_wake; // for the threads: more may be prepared, or the end
    std::condition_variable m_done; // for the taker: an item is prepared
    qsizetype m_next = 0;           // the next item a thread takes up
    qsizetype m_taken = 0;          // one past the last item asked for
    qint64 m_aheadBytes = 0;        // what the prepared files not taken yet hold
    int m_working = 0;              // items being prepared
    int m_unsynced = 0;             // files written since the last sync
    qsizetype m_syncedUpTo = 0;     // the items before it were written when a sync began that ended well
    bool m_full = false;            // the threads wait for a part of the window to be free
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

CMaildirStore::~CMaildirStore()
{
    m_rewriteAhead.reset();
    // What waits in a batch is put in place; an owner's callbacks may be gone by now, and a flush
    // under way may still call them.
    try
    {
        AwaitApply();
    }
    catch (const CStoreError& error)
    {
        qWarning("%s", qPrintable(error.Message()));
    }
    catch (...)
    {
        qWarning("a batch of changes could not be put in place");
    }
    m_batch.BeforeApply = nullptr;
    m_batch.Durable = nullptr;
    m_batch.AfterApply = nullptr;
    try
    {
        FlushBatch();
    }
    catch (const CStoreError& error)
    {
        qWarning("%s", qPrintable(error.Message()));
    }
}

QString CMaildirStore::RootFolderId() const
{
    return kRootId;
}

bool CMaildirStore::IsValidFolderId(const QString& folderId) const
{
    if (folderId == kRootId || folderId == kRootDirId)
        return true;
    if (folderId.isEmpty() || folderId.contains(QChar(0)) || folderId.contains(QLatin1Char('\r')) ||
        folderId.contains(QLatin1Char('\n')))
        return false;
    if (m_layout == ELayout::MaildirPlusPlus)
    {
        return folderId.size() > 1 && folderId.startsWith(QLatin1Char('.')) &&
               !folderId.contains(QLatin1Char('/')) && !folderId.contains(QLatin1String("..")) &&
               !folderId.endsWith(QLatin1Char('.'));
    }
    const QStringList parts = folderId.split(QLatin1Char('/'));
    for (const QString& part : parts)
    {
        if (part.isEmpty() || part.startsWith(QLatin1Char('.')) || part == QLatin1String("cur") ||
            part == QLatin1String("new") || part == QLatin1String("tmp"))
            return false;
    }
    return true;
}

QByteArray CMaildirStore::FolderDir(const QString& folderId) const
{
    if (!IsValidFolderId(folderId))
        throw CStoreError(QStringLiteral("store \"%1\" has no folder \"%2\"").arg(m_displayName, folderId));
    if (folderId == kRootId)
        throw CStoreError(QStringLiteral("the root of store \"%1\" holds no messages").arg(m_displayName));
    if (folderId == kRootDirId)
        return m_rootBytes;
    return m_rootBytes + "/" + QFile::encodeName(folderId);
}

QString CMaildirStore::Describe(const QString& folderId, const QString& messageId) const
{
    return QStringLiteral("message %1 in folder \"%2\" of store \"%3\"")
        .arg(messageId, folderId, m_displayName);
}

// ---- folders ----

const QStringList& CMaildirStore::PlusPlusFolders()
{
    struct stat st;
    if (::stat(m_rootBytes.constData(), &st) == 0 && st.st_mtim.tv_sec == m_plusPlusStamp[0] &&
        st.st_mtim.tv_nsec == m_plusPlusStamp[1])
        return m_plusPlusFolders;
    QSet<QString> ids;
    for (const QByteArray& name : DirEntries(m_rootBytes))
    {
        if (!name.startsWith('.') || !IsUtf8(name))
            continue;
        const QString id = QString::fromUtf8(name);
        if (!IsValidFolderId(id) || id == kRootDirId || !IsMaildir(m_rootBytes + "/" + name))
            continue;
        // Every folder on the way is a folder, even when its own directory is missing.
        const QStringList parts = id.mid(1).split(QLatin1Char('.'));
        const bool inInbox =
            parts.size() > 1 && parts[0].compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0;
        for (qsizetype k = inInbox ? 2 : 1; k <= parts.size(); ++k)
            ids.insert(QLatin1Char('.') + parts.mid(0, k).join(QLatin1Char('.')));
    }
    m_plusPlusFolders = QStringList(ids.begin(), ids.end());
    // A directory's time is kept in coarse ticks: a change made within the tick of this read would
    // leave the time as it is. A list read that close to the root's last change is not trusted again.
    struct timespec now;
    const bool settled = ::clock_gettime(CLOCK_REALTIME, &now) == 0 && now.tv_sec - st.st_mtim.tv_sec >= 2;
    m_plusPlusStamp[0] = settled ? st.st_mtim.tv_sec : -1;
    m_plusPlusStamp[1] = st.st_mtim.tv_nsec;
    return m_plusPlusFolders;
}

QString CMaildirStore::PlusPlusParent(const QString& folderId) const
{
    const QStringList parts = folderId.mid(1).split(QLatin1Char('.'));
    if (parts.size() == 1)
        return kRootId;
    if (parts.size() == 2 && parts[0].compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0)
        return kRootDirId;
    return QLatin1Char('.') + parts.mid(0, parts.size() - 1).join(QLatin1Char('.'));
}

bool CMaildirStore::IsNestedFolder(const QByteArray& dir, int depth) const
{
    if (IsMaildir(dir))
        return true;
    // A directory that only groups folders is a folder too, within a few levels.
    if (depth >= 4 || !IsDir(dir))
        return false;
    for (const QByteArray& name : DirEntries(dir))
    {
        if (name.startsWith('.') || name == "cur" || name == "new" || name == "tmp")
            continue;
        if (IsNestedFolder(dir + "/" + name, depth + 1))
            return true;
    }
    return false;
}

QString CMaildirStore::NestedInboxId()
{
    if (IsMaildir(m_rootBytes))
        return kRootDirId;
    QStringList candidates;
    for (const QByteArray& name : DirEntries(m_rootBytes))
    {
        if (QString::fromLatin1(name).compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0 &&
            IsNestedFolder(m_rootBytes + "/" + name, 0))
            candidates.append(QString::fromLatin1(name));
    }
    std::sort(candidates.begin(), candidates.end());
    return candidates.isEmpty() ? QString() : candidates.first();
}

QStringList CMaildirStore::ChildFolderIds(const QString& folderId)
{
    RequireFolder(folderId);
    QStringList result;
    QStringList others;
    if (m_layout == ELayout::MaildirPlusPlus)
    {
        if (folderId == kRootId)
            result.append(kRootDirId);
        for (const QString& id : PlusPlusFolders())
        {
            if (PlusPlusParent(id) == folderId)
                others.append(id);
        }
    }
    else
    {
        QString inbox;
        QString prefix;
        QByteArray dir;
        if (folderId == kRootId)
        {
            inbox = NestedInboxId();
            if (!inbox.isEmpty())
                result.append(inbox);
            dir = m_rootBytes;
        }
        else if (folderId != kRootDirId)
        {
            prefix = folderId + QLatin1Char('/');
            dir = FolderDir(folderId);
        }
        // The root directory's sub-directories are listed beside the inbox, not below it.
        if (!dir.isEmpty())
        {
            for (const QByteArray& name : DirEntries(dir))
            {
                if (!IsUtf8(name))
                    continue;
                const QString id = prefix + QString::fromUtf8(name);
                if (id != inbox && IsValidFolderId(id) && IsNestedFolder(dir + "/" + name, 0))
                    others.append(id);
            }
        }
    }
    std::sort(others.begin(), others.end(),
              [this](const QString& a, const QString& b)
              { return CompareNames(FolderName(a), FolderName(b)) < 0; });
    return result + others;
}

QString CMaildirStore::ParentFolderId(const QString& folderId)
{
    RequireFolder(folderId);
    if (folderId == kRootId)
        return QString();
    if (folderId == kRootDirId)
        return kRootId;
    if (m_layout == ELayout::MaildirPlusPlus)
        return PlusPlusParent(folderId);
    const qsizetype slash = folderId.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? kRootId : folderId.left(slash);
}

bool CMaildirStore::FolderExists(const QString& folderId)
{
    if (!IsValidFolderId(folderId))
        return false;
    if (folderId == kRootId)
        return true;
    if (m_layout == ELayout::MaildirPlusPlus)
        return folderId == kRootDirId || PlusPlusFolders().contains(folderId);
    if (folderId == kRootDirId)
        return IsMaildir(m_rootBytes);
    return IsRealFolderPath(folderId) && IsNestedFolder(FolderDir(folderId), 0);
}

bool CMaildirStore::IsRealFolderPath(const QString& folderId) const
{
    // Checked level by level: a link anywhere on the way could lead out of the store.
    QByteArray path = m_rootBytes;
    for (const QString& part : folderId.split(QLatin1Char('/')))
    {
        path += "/" + QFile::encodeName(part);
        if (!IsDir(path))
            return false;
    }
    return true;
}

void CMaildirStore::RequireFolder(const QString& folderId)
{
    if (!FolderExists(folderId))
        throw CStoreError(QStringLiteral("store \"%1\" has no folder \"%2\"").arg(m_displayName, folderId));
}

QString CMaildirStore::FolderName(const QString& folderId)
{
    if (!IsValidFolderId(folderId))
        throw CStoreError(QStringLiteral("store \"%1\" has no folder \"%2\"").arg(m_displayName, folderId));
    if (folderId == kRootId)
        return m_displayName;
    if (folderId == kRootDirId)
        return QStringLiteral("Inbox");
    if (m_layout == ELayout::MaildirPlusPlus)
    {
        const QString last = folderId.mid(folderId.lastIndexOf(QLatin1Char('.')) + 1);
        const QString decoded = CModifiedUtf7::Decode(last.toUtf8());
        return decoded.isNull() ? last : decoded;
    }
    if (!folderId.contains(QLatin1Char('/')) &&
        folderId.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0 && !IsMaildir(m_rootBytes))
        return QStringLiteral("Inbox");
    return folderId.mid(folderId.lastIndexOf(QLatin1Char('/')) + 1);
}

void CMaildirStore::EnsureMaildir(const QString& folderId, bool justMade)
{
    const QByteArray dir = FolderDir(folderId);
    // Once per folder and store object, not for every message written to it.
    if (!justMade && m_ensured.contains(dir))
        return;
    // Only a folder that is a Maildir already (or that we have just made) is written to: a profile
    // naming an ordinary folder must never get Maildir folders made in it.
    if (!justMade && !(IsDir(dir) && IsDir(dir + "/cur") && IsDir(dir + "/new")))
        throw CStoreError(
            QStringLiteral("folder \"%1\" of store \"%2\" is not a Maildir; nothing is written to it")
                .arg(folderId, m_displayName));
    bool created = false;
    for (const char* sub : {"tmp", "new", "cur"})
    {
        const QByteArray path = dir + "/" + sub;
        if (IsDir(path))
            continue;
        if (::mkdir(path.constData(), 0700) != 0)
            throw CStoreError(
                QStringLiteral("cannot create %1: %2").arg(QFile::decodeName(path), ErrnoText(errno)));
        created = true;
    }
    if (created)
        SyncDir(dir);
    // Our own leftovers in tmp/ go on the first write to the folder.
    if (m_ensured.contains(dir))
        return;
    SweepTmp(dir);
    m_ensured.insert(dir);
}

void CMaildirStore::SweepTmp(const QByteArray& dir)
{
    DIR* d = OpenDir(dir + "/tmp");
    if (!d)
        return;
    const int dfd = ::dirfd(d);
    const qint64 now = qint64(::time(nullptr));
    while (const dirent* e = ::readdir(d))
    {
        // Only names we make, and only when both the name and the file are old: a rewrite keeps the
        // old modification time on its fresh tmp/ file, and another program's files are its own.
        const qint64 made = UniqueNameTime(QByteArray(e->d_name));
        struct stat st;
        if (made < 0 || now - made < kTmpLeftoverSeconds ||
            ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            now - qint64(st.st_mtim.tv_sec) < kTmpLeftoverSeconds)
            continue;
        ::unlinkat(dfd, e->d_name, 0);
    }
    ::closedir(d);
}

bool CMaildirStore::IsMaildirTree()
{
    if (IsMaildir(m_rootBytes))
        return true;
    if (m_layout == ELayout::MaildirPlusPlus)
        return !PlusPlusFolders().isEmpty();
    for (const QByteArray& name : DirEntries(m_rootBytes))
    {
        if (!name.startsWith('.') && name != "cur" && name != "new" && name != "tmp" &&
            IsNestedFolder(m_rootBytes + "/" + name, 0))
            return true;
    }
    return false;
}

QString CMaildirStore::NewFolderId(const QString& parentId, const QString& name, QString* refusal)
{
    const QString generic = CStoreBackend::FolderNameRefusal(parentId, name);
    if (!generic.isEmpty())
    {
        *refusal = generic;
        return QString();
    }
    if (!FolderExists(parentId))
    {
        *refusal = QStringLiteral("store \"%1\" has no folder \"%2\"").arg(m_displayName, parentId);
        return QString();
    }
    QString id;
    if (m_layout == ELayout::MaildirPlusPlus)
    {
        const QString encoded = QString::fromLatin1(CModifiedUtf7::Encode(name));
        // The dot separates the levels of a Maildir++ name, so no level can hold one.
        if (encoded.contains(QLatin1Char('.')))
        {
            *refusal = QStringLiteral("\"%1\" is not a folder name this store can hold").arg(name);
            return QString();
        }
        if (parentId == kRootId)
            id = QLatin1Char('.') + encoded;
        else if (parentId == kRootDirId)
            id = QStringLiteral(".INBOX.") + encoded;
        else
            id = parentId + QLatin1Char('.') + encoded;
    }
    else
    {
        if (name.startsWith(QLatin1Char('.')) || name == QLatin1String("cur") ||
            name == QLatin1String("new") || name == QLatin1String("tmp"))
        {
            *refusal = QStringLiteral("\"%1\" is not a folder name in store \"%2\"").arg(name, m_displayName);
            return QString();
        }
        if (parentId == kRootDirId)
        {
            *refusal = QStringLiteral("the inbox of store \"%1\" is its root folder and holds no sub-folders")
                           .arg(m_displayName);
            return QString();
        }
        id = parentId == kRootId ? name : parentId + QLatin1Char('/') + name;
    }
    if (FolderExists(id))
        return id;
    if (!IsMaildirTree())
    {
        *refusal =
            QStringLiteral("the mail folder %1 of store \"%2\" is not a Maildir").arg(m_root, m_displayName);
        return QString();
    }
    // An empty directory holds nothing to lose (a folder creation cut short leaves one).
    const QByteArray dir = FolderDir(id);
    struct stat st;
    if (::lstat(dir.constData(), &st) == 0 && !(S_ISDIR(st.st_mode) && DirEntries(dir).isEmpty()))
    {
        // Something that is no mail folder has the name: it is never turned into one.
        *refusal =
            QStringLiteral("\"%1\" in store \"%2\" exists and is not a mail folder").arg(name, m_displayName);
        return QString();
    }
    return id;
}

QString CMaildirStore::FolderNameRefusal(const QString& parentId, const QString& name)
{
    QString refusal;
    NewFolderId(parentId, name, &refusal);
    return refusal;
}

QString CMaildirStore::CreateFolder(const QString& parentId, const QString& name)
{
    FlushFirst();
    QString refusal;
    const QString id = NewFolderId(parentId, name, &refusal);
    if (id.isEmpty())
        throw CStoreError(refusal);
    const QByteArray dir = FolderDir(id);
    // A Maildir++ folder may stand only as the parent of others, without a directory of its own.
    if (FolderExists(id) && (m_layout != ELayout::MaildirPlusPlus || IsDir(dir)))
        return id;
    if (::mkdir(dir.constData(), 0700) != 0 && !(errno == EEXIST && IsDir(dir) && DirEntries(dir).isEmpty()))
        throw CStoreError(QStringLiteral("cannot create folder \"%1\" in store \"%2\": %3")
                              .arg(name, m_displayName, ErrnoText(errno)));
    EnsureMaildir(id, true);
    if (m_layout == ELayout::MaildirPlusPlus)
    {
        const int fd = ::open((dir + "/maildirfolder").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    SyncDir(dir);
    SyncDir(dir.left(dir.lastIndexOf('/')));
    m_plusPlusStamp[0] = -1;
    return id;
}

void CMaildirStore::DeleteFolder(const QString& folderId)
{
    m_rewriteAhead.reset();
    FlushFirst();
    RequireFolder(folderId);
    const auto refuse = [&](const QString& why)
    {
        throw CStoreError(QStringLiteral("folder \"%1\" of store \"%2\" is not removed: %3")
                              .arg(FolderName(folderId), m_displayName, why));
    };
    if (folderId == kRootId || folderId == kRootDirId || folderId == NestedInboxId())
        refuse(QStringLiteral("it is the store's root or inbox"));
    if (!ChildFolderIds(folderId).isEmpty())
        refuse(QStringLiteral("it holds folders"));
    const QByteArray dir = FolderDir(folderId);
    // Only an empty Maildir and the index files mail programs keep beside it.
    for (const QByteArray& name : DirEntries(dir))
    {
        if (name == "cur" || name == "new" || name == "tmp")
        {
            if (!IsDir(dir + "/" + name))
                refuse(QStringLiteral("it holds messages"));
            for (const QByteArray& file : DirEntries(dir + "/" + name))
            {
                // A file in tmp/ is no message yet; one a killed write of ours left is removed below.
                if (name != "tmp" || !IsLeftOverWrite(file))
                    refuse(QStringLiteral("it holds messages"));
            }
        }
        else if (name != "maildirfolder" && !name.startsWith("dovecot") && !name.startsWith("courierimap"))
        {
            refuse(QStringLiteral("it holds \"%1\"").arg(QFile::decodeName(name)));
        }
    }
    for (const QByteArray& name : DirEntries(dir))
    {
        if (name == "maildirfolder" || name.startsWith("dovecot") || name.startsWith("courierimap"))
            ::unlink((dir + "/" + name).constData());
    }
    for (const QByteArray& file : DirEntries(dir + "/tmp"))
    {
        if (IsLeftOverWrite(file))
            ::unlink((dir + "/tmp/" + file).constData());
    }
    // rmdir removes only what is empty, so a message stored meanwhile stops the removal. tmp/ goes
    // first, so nothing can be stored any more; a removal cut short is finished by the next one.
    for (const char* sub : {"tmp", "new", "cur"})
    {
        const QByteArray path = dir + "/" + sub;
        if (IsDir(path) && ::rmdir(path.constData()) != 0)
            refuse(ErrnoText(errno));
    }
    if (::rmdir(dir.constData()) != 0)
        refuse(ErrnoText(errno));
    SyncDir(dir.left(dir.lastIndexOf('/')));
    m_ensured.remove(dir);
    m_indexes.remove(folderId);
    m_plusPlusStamp[0] = -1;
}

bool CMaildirStore::LockForChanges(QString* reason)
{
    return m_lock.Acquire(m_storeId, m_displayName, reason, m_root);
}

QString CMaildirStore::DeletedItemsFolderId(bool createWhenMissing)
{
    QStringList children = ChildFolderIds(kRootId);
    for (const char* wanted : {"Trash", "Deleted Items", "Deleted Messages"})
    {
        for (const QString& id : children)
        {
            if (id != kRootDirId && FolderName(id).compare(QLatin1String(wanted), Qt::CaseInsensitive) == 0)
                return id;
        }
    }
    return createWhenMissing ? CreateFolder(kRootId, QStringLiteral("Trash")) : QString();
}

// ---- messages ----

CMaildirStore::ST_FILE CMaildirStore::FileOf(const QByteArray& subDir, const QByteArray& name,
                                             const struct stat& st)
{
    return ST_FILE{subDir, name, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool CMaildirStore::IsSameFile(const ST_FILE& a, const struct stat& st)
{
    return S_ISREG(st.st_mode) && a.Dev == st.st_dev && a.Ino == st.st_ino && a.Size == st.st_size &&
           a.Time.tv_sec == st.st_mtim.tv_sec && a.Time.tv_nsec == st.st_mtim.tv_nsec;
}

bool CMaildirStore::IsSameFile(const ST_FILE& a, const ST_FILE& b)
{
    return a.Dev == b.Dev && a.Ino == b.Ino && a.Size == b.Size && a.Time.tv_sec == b.Time.tv_sec &&
           a.Time.tv_nsec == b.Time.tv_nsec;
}

void CMaildirStore::Scan(const QString& folderId, FolderIndex& index, QList<ST_BACKEND_MESSAGE>* messages)
{
    // A listing made while a flush renames would catch some of its files under either name.
    AwaitApply();
    index.Clear();
    if (messages)
        messages->clear();
    if (folderId == kRootId)
        return;
    const QByteArray dir = FolderDir(folderId);
    // What the listing keeps of a file until the ids are given out: the names and ids wait in one
    // arena, as in the index, so that a folder of a million messages is never held as a million
    // strings.
    struct ST_FOUND
    {
        dev_t Dev = 0;
        ino_t Ino = 0;
        off_t Size = 0;
        struct timespec Time = {0, 0};
        quint32 NameAt = 0;
        quint32 PlainAt = 0; // the id the name gives
        quint16 NameLen = 0;
        quint16 PlainLen = 0;
        bool InCur = false;
        bool Owner = false; // it takes the id its name gives
    };
    std::vector<ST_FOUND> found;
    std::vector<char> arena;
    const auto bytesAt = [&arena](quint32 at, quint16 len) { return QByteArrayView(arena.data() + at, len); };
    for (const char* sub : {"cur", "new"})
    {
        DIR* d = OpenDir(dir + "/" + sub);
        if (!d)
        {
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
                continue;
            throw CStoreError(QStringLiteral("cannot read folder \"%1\" of store \"%2\": %3")
                                  .arg(folderId, m_displayName, ErrnoText(errno)));
        }
        const int dfd = ::dirfd(d);
        // The directory's names, each ended by a NUL, one after another.
        std::vector<char> names;
        std::vector<quint32> starts;
        while (const dirent* e = ::readdir(d))
        {
            if (e->d_name[0] == '.' || e->d_type == DT_DIR || e->d_type == DT_LNK)
                continue;
            const size_t length = std::strlen(e->d_name);
            if (length > 0xFFFF || names.size() + length + 1 > std::numeric_limits<quint32>::max())
            {
                ::closedir(d);
                throw CStoreError(QStringLiteral("folder \"%1\" of store \"%2\" is too large to be listed")
                                      .arg(folderId, m_displayName));
            }
            starts.push_back(quint32(names.size()));
            names.insert(names.end(), e->d_name, e->d_name + length + 1);
        }
        const qsizetype count = qsizetype(starts.size());
        // The files' status is asked for on several threads in a large folder: one call per file is
        // most of a listing's time.
        struct ST_STATUS
        {
            dev_t Dev = 0;
            ino_t Ino = 0;
            off_t Size = 0;
            struct timespec Time = {0, 0};
            bool Regular = false;
        };
        std::vector<ST_STATUS> status(static_cast<size_t>(count));
        const auto statRange = [&](qsizetype from, qsizetype to)
        {
            for (qsizetype i = from; i < to; ++i)
            {
                // Only a regular file is a message: a link may lead to another message or out of the
                // store, and a FIFO would block a read. A file that vanished is left out too.
                struct stat st;
                if (::fstatat(dfd, names.data() + starts[size_t(i)], &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                    !S_ISREG(st.st_mode))
                    continue;
                status[size_t(i)] = ST_STATUS{st.st_dev, st.st_ino, st.st_size, st.st_mtim, true};
            }
        };
        const qsizetype threads =
            std::min<qsizetype>(std::max(1u, std::thread::hardware_concurrency()), count / 4096 + 1);
        {
            std::vector<std::jthread> helpers;
            const qsizetype share = (count + threads - 1) / threads;
            for (qsizetype t = 1; t < threads; ++t)
                helpers.emplace_back(statRange, t * share, std::min(count, (t + 1) * share));
            statRange(0, std::min(count, share));
        }
        ::closedir(d);
        found.reserve(found.size() + size_t(count));
        arena.reserve(arena.size() + names.size());
        for (qsizetype i = 0; i < count; ++i)
        {
            const ST_STATUS& st = status[size_t(i)];
            if (!st.Regular)
                continue;
            const QByteArrayView name(names.data() + starts[size_t(i)]);
            ST_FOUND f{st.Dev, st.Ino, st.Size, st.Time};
            f.InCur = std::strcmp(sub, "cur") == 0;
            f.NameLen = quint16(name.size());
            f.NameAt = AppendTo(arena, name);
            const QByteArray plain = PlainIdOf(name);
            if (plain.isEmpty())
            {
                arena.resize(f.NameAt);
                continue;
            }
            if (plain.size() > 0xFFFF)
                continue;
            f.PlainLen = quint16(plain.size());
            f.PlainAt = name.startsWith(plain) ? f.NameAt : AppendTo(arena, plain);
            found.push_back(f);
        }
    }
    if (found.size() >= CMaildirIndex::kNone)
        throw CStoreError(QStringLiteral("folder \"%1\" of store \"%2\" is too large to be listed")
                              .arg(folderId, m_displayName));
    const auto plainOf = [&](const ST_FOUND& f) { return bytesAt(f.PlainAt, f.PlainLen); };
    const auto fileOf = [&](const ST_FOUND& f)
    {
        ST_FILE file;
        file.Dev = f.Dev;
        file.Ino = f.Ino;
        file.Size = f.Size;
        file.Time = f.Time;
        return file;
    };

    // Two files may give one id (the same name with other flags, in new/ and in cur/, or names that
    // are not UTF-8): each keeps an id of its own. The id stays with the file it was handed out for;
    // otherwise the lowest inode takes it (the first listed of equal ones), so that a fresh store
    // object gives the same ids. The files are taken in the order of their ids, so that the files of
    // one id stand together.
    static const FolderIndex kNoBindings;
    const auto boundIt = m_bound.constFind(folderId);
    const FolderIndex& bound = boundIt != m_bound.constEnd() ? *boundIt : kNoBindings;
    {
        std::vector<quint32> order(found.size());
        std::iota(order.begin(), order.end(), quint32(0));
        std::sort(order.begin(), order.end(),
                  [&](quint32 a, quint32 b)
                  {
                      const int c = plainOf(found[a]).compare(plainOf(found[b]));
                      if (c != 0)
                          return c < 0;
                      return found[a].Ino != found[b].Ino ? found[a].Ino < found[b].Ino : a < b;
                  });
        for (size_t start = 0; start < order.size();)
        {
            const QByteArrayView plain = plainOf(found[order[start]]);
            size_t end = start + 1;
            while (end < order.size() && plainOf(found[order[end]]) == plain)
                ++end;
            const FolderIndex::Pos b = bound.FindUtf8(plain);
            if (b == CMaildirIndex::kNone)
                found[order[start]].Owner = true;
            else
            {
                // The id belongs to the file it was handed out for; when that is gone, no other file
                // takes it.
                quint32 owner = CMaildirIndex::kNone;
                for (size_t k = start; k < end; ++k)
                {
                    if (bound.IsSame(b, fileOf(found[order[k]])) && order[k] < owner)
                        owner = order[k];
                }
                if (owner != CMaildirIndex::kNone)
                    found[owner].Owner = true;
            }
            start = end;
        }
    }

    // The owners first, so that a marked id never takes the id of a file listed after it.
    std::vector<FolderIndex::Pos> positions(found.size(), CMaildirIndex::kNone);
    index.Reserve(qsizetype(found.size()), qsizetype(arena.size()));
    for (size_t i = 0; i < found.size(); ++i)
    {
        const ST_FOUND& f = found[i];
        if (f.Owner)
            positions[i] =
                index.Insert(plainOf(f), f.InCur, bytesAt(f.NameAt, f.NameLen), f.Dev, f.Ino, f.Size, f.Time);
    }
    for (size_t i = 0; i < found.size(); ++i)
    {
        const ST_FOUND& f = found[i];
        if (f.Owner)
            continue;
        QByteArray id = plainOf(f).toByteArray() + ",I=" + QByteArray::number(quint64(f.Ino));
        const ST_FILE file = fileOf(f);
        FolderIndex::Pos b = bound.FindUtf8(id);
        // A marked id that another file holds already gets more marks, never that file's id.
        while ((index.FindUtf8(id) != CMaildirIndex::kNone || b != CMaildirIndex::kNone) &&
               !(b != CMaildirIndex::kNone && bound.IsSame(b, file)))
        {
            id += '+';
            b = bound.FindUtf8(id);
        }
        positions[i] = index.Insert(id, f.InCur, bytesAt(f.NameAt, f.NameLen), f.Dev, f.Ino, f.Size, f.Time);
    }
    found = {};
    arena = {};
    if (!messages)
        return;
    messages->reserve(qsizetype(positions.size()));
    for (const FolderIndex::Pos pos : positions)
    {
        const QByteArrayView name = index.Name(pos);
        const qsizetype info = name.indexOf(":2,");
        const QByteArray flags = info >= 0 ? name.sliced(info + 3).toByteArray() : QByteArray();
        ST_BACKEND_MESSAGE message;
        message.Id = index.Id(pos);
        message.Size = index.Size(pos);
        message.FileTime = FileTimeOf(index.Time(pos));
        TakeFlags(flags, &message);
        messages->append(message);
    }
}

CMaildirStore::FolderIndex& CMaildirStore::Index(const QString& folderId)
{
    auto it = m_indexes.find(folderId);
    if (it == m_indexes.end())
    {
        FolderIndex index;
        Scan(folderId, index);
        it = m_indexes.insert(folderId, index);
    }
    return *it;
}

QList<ST_BACKEND_MESSAGE> CMaildirStore::ListMessages(const QString& folderId)
{
    if (HasPendingIn(folderId))
        FlushBatch();
    RequireFolder(folderId);
    FolderIndex index;
    QList<ST_BACKEND_MESSAGE> messages;
    Scan(folderId, index, &messages);
    FolderIndex& bound = m_bound[folderId];
    if (bound.IsEmpty())
        bound = index; // shared with the index until either changes
    else
    {
        for (FolderIndex::Pos pos = 0; pos < index.End(); ++pos)
        {
            if (index.IsLive(pos))
                bound.Insert(index.Id(pos), index.File(pos));
        }
    }
    m_indexes.insert(folderId, index);
    return messages;
}

void CMaildirStore::Bind(const QString& folderId, const QString& messageId, const ST_FILE& file)
{
    auto it = m_indexes.find(folderId);
    if (it != m_indexes.end())
        it->Insert(messageId, file);
    m_bound[folderId].Insert(messageId, file);
}

void CMaildirStore::Forget(const QString& folderId, const QString& messageId)
{
    auto it = m_indexes.find(folderId);
    if (it != m_indexes.end())
        it->Remove(messageId);
    m_bound[folderId].Remove(messageId);
}

CMaildirStore::ST_FILE CMaildirStore::Locate(const QString& folderId, const QString& messageId, bool refresh)
{
    Settle(folderId, messageId);
    if (messageId.isEmpty() || messageId.contains(QLatin1Char('/')) || messageId.contains(QChar(0)))
        throw CStoreError(QStringLiteral("\"%1\" is not a message id").arg(messageId));
    if (!refresh)
    {
        const FolderIndex& index = Index(folderId);
        const FolderIndex::Pos pos = index.Find(messageId);
        if (pos != CMaildirIndex::kNone)
        {
            // The bindings share their table with the listing's index: writing one that is there
            // already would copy the whole table.
            const ST_FILE file = index.File(pos);
            FolderIndex& bound = m_bound[folderId];
            const FolderIndex::Pos was = std::as_const(bound).Find(messageId);
            if (was == CMaildirIndex::kNone || !std::as_const(bound).IsSame(was, file))
                bound.Insert(messageId, file);
            return file;
        }
    }
    // Another program may have renamed the file (new flags, new/ to cur/): read the folder again.
    FolderIndex index;
    Scan(folderId, index);
    m_indexes.insert(folderId, index);
    const FolderIndex::Pos pos = index.Find(messageId);
    if (pos == CMaildirIndex::kNone)
        throw CStoreError(Describe(folderId, messageId) + QStringLiteral(" is gone"));
    // An id used before any listing (from a task file) is bound to the file it names now.
    const ST_FILE file = index.File(pos);
    m_bound[folderId].Insert(messageId, file);
    return file;
}

int CMaildirStore::OpenMessage(const QString& folderId, const QString& messageId, ST_FILE* file,
                               struct stat* st)
{
    return TakeListedFile(folderId, messageId, true, file, st);
}

void CMaildirStore::StatMessage(const QString& folderId, const QString& messageId, ST_FILE* file,
                                struct stat* st)
{
    TakeListedFile(folderId, messageId, false, file, st);
}

int CMaildirStore::TakeListedFile(const QString& folderId, const QString& messageId, bool open, ST_FILE* file,
                                  struct stat* st)
{
    const QByteArray dir = FolderDir(folderId);
    bool replaced = false;
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const ST_FILE found = Locate(folderId, messageId, attempt > 0);
        const QByteArray path = dir + "/" + found.SubDir + "/" + found.Name;
        struct stat now;
        int fd = -1;
        bool known = false;
        if (open)
        {
            // No link is followed, and a FIFO put in the file's place cannot block the open.
            fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            known = fd >= 0 && ::fstat(fd, &now) == 0;
        }
        else
        {
            known = ::lstat(path.constData(), &now) == 0;
            if (known && S_ISLNK(now.st_mode))
            {
                // Refused as the open refuses it.
                known = false;
                errno = ELOOP;
            }
        }
        if (!known)
        {
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            if (error == ENOENT || error == ELOOP)
                continue;
            throw CStoreError(Describe(folderId, messageId) + QStringLiteral(": ") + ErrnoText(error));
        }
        if (!IsSameFile(found, now))
        {
            if (fd >= 0)
                ::close(fd);
            replaced = true;
            continue;
        }
        if (file)
            *file = found;
        if (st)
            *st = now;
        return open ? fd : 0;
    }
    throw CStoreError(Describe(folderId, messageId) + (replaced
                                                           ? QStringLiteral(" changed since it was listed")
                                                           : QStringLiteral(" is gone")));
}

// The listed files of some messages of one folder; every read opens the file by its listed name,
// follows no link and refuses a file that is not the one listed, as OpenMessage does. It keeps the
// folder's index as it was when the source was made (shared with the store until the store changes
// its own) and one position in it per message, so that a large folder is not listed twice.
class CMaildirStore::CSource : public CMessageSource
{
public:
    CSource(QString storeId, QString storeName, QString folderId, QByteArray dir, FolderIndex index,
            const QStringList& ids)
        : m_storeId(std::move(storeId)), m_storeName(std::move(storeName)), m_folderId(std::move(folderId)),
          m_dir(std::move(dir)), m_index(std::move(index))
    {
        m_files.reserve(size_t(ids.size()));
        for (const QString& id : ids)
        {
            const FolderIndex::Pos pos = m_index.Find(id);
            if (pos == CMaildirIndex::kNone)
                m_missing.insert(qsizetype(m_files.size()), id);
            m_files.push_back(pos);
        }
    }

    QString StoreId() const override { return m_storeId; }
    QString FolderId() const override { return m_folderId; }
    qsizetype Count() const override { return qsizetype(m_files.size()); }

    ST_SOURCE_MESSAGE At(qsizetype i) const override
    {
        ST_SOURCE_MESSAGE message;
        const FolderIndex::Pos pos = m_files[size_t(i)];
        if (pos == CMaildirIndex::kNone)
        {
            message.Listed.Id = m_missing.value(i);
            return message;
        }
        message.Listed.Id = m_index.Id(pos);
        const QByteArrayView name = m_index.Name(pos);
        const qsizetype info = name.indexOf(QByteArrayView(":2,"));
        const QByteArrayView flags = info >= 0 ? name.sliced(info + 3) : QByteArrayView();
        const struct timespec time = m_index.Time(pos);
        message.Present = true;
        message.Listed.Size = m_index.Size(pos);
        message.Listed.FileTime = FileTimeOf(time);
        message.Listed.Seen = flags.contains('S');
        message.Listed.Flagged = flags.contains('F');
        message.Size = m_index.Size(pos);
        message.TimeNs = qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
        message.Inode = quint64(m_index.Ino(pos));
        return message;
    }

    QByteArray Read(qsizetype i) const override
    {
        const int fd = OpenFile(i);
        QByteArray data = ReadAll(fd, What(i));
        ::close(fd);
        return data;
    }

    bool OrderKeys(const std::vector<qsizetype>& positions, std::vector<quint64>* keys) const override
    {
        keys->resize(positions.size());
        for (size_t k = 0; k < positions.size(); ++k)
        {
            const FolderIndex::Pos pos = m_files[size_t(positions[k])];
            const QByteArrayView name = pos == CMaildirIndex::kNone ? QByteArrayView() : m_index.Name(pos);
            quint64 key = 0;
            for (qsizetype b = 0; b < 8; ++b)
                key = key << 8 | (b < name.size() ? quint8(name[b]) : 0);
            (*keys)[k] = key;
        }
        return true;
    }

    int OpenFile(qsizetype i) const override
    {
        const FolderIndex::Pos pos = m_files[size_t(i)];
        if (pos == CMaildirIndex::kNone)
            throw CStoreError(What(i) + QStringLiteral(" is gone"));
        const ST_FILE file = m_index.File(pos);
        const QByteArray path = m_dir + "/" + file.SubDir + "/" + file.Name;
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            throw CStoreError(What(i) + QStringLiteral(": ") + ErrnoText(errno));
        struct stat st;
        if (::fstat(fd, &st) != 0 || !IsSameFile(file, st))
        {
            ::close(fd);
            throw CStoreError(What(i) + QStringLiteral(" changed since it was listed"));
        }
        return fd;
    }

private:
    QString What(qsizetype i) const
    {
        return QStringLiteral("message %1 in folder \"%2\" of store \"%3\"")
            .arg(m_files[size_t(i)] != CMaildirIndex::kNone ? m_index.Id(m_files[size_t(i)])
                                                            : m_missing.value(i),
                 m_folderId, m_storeName);
    }

    QString m_storeId;
    QString m_storeName;
    QString m_folderId;
    QByteArray m_dir;
    const FolderIndex m_index;             // never changed: the positions below stay valid
    std::vector<FolderIndex::Pos> m_files; // kNone for an id not in the index
    QHash<qsizetype, QString> m_missing;   // the ids of messages not in the index
};

std::shared_ptr<const CMessageSource> CMaildirStore::MessageSource(const QString& folderId,
                                                                   const QStringList& messageIds)
{
    // The reader opens the files as they are on disk: what waits for this folder goes there first.
    if (HasPendingIn(folderId))
        FlushBatch();
    RequireFolder(folderId);
    return std::make_shared<CSource>(m_storeId, m_displayName, folderId, FolderDir(folderId), Index(folderId),
                                     messageIds);
}

ST_BACKEND_MESSAGE CMaildirStore::MessageInfo(const QString& folderId, const QString& messageId)
{
    if (const ST_PENDING* pending = Pending(folderId, messageId))
        return PendingInfo(*pending);
    ST_FILE file;
    struct stat st;
    StatMessage(folderId, messageId, &file, &st);
    const QByteArray flags = SplitName(file.Name).Flags;
    ST_BACKEND_MESSAGE message;
    message.Id = messageId;
    message.Size = st.st_size;
    message.FileTime = FileTime(st);
    TakeFlags(flags, &message);
    return message;
}

QByteArray CMaildirStore::ReadWhole(const QString& folderId, const QString& messageId, ST_FILE* file,
                                    struct stat* st)
{
    const int fd = OpenMessage(folderId, messageId, file, st);
    QByteArray data = ReadAll(fd, Describe(folderId, messageId));
    ::close(fd);
    return data;
}

QByteArray CMaildirStore::ReadMessage(const QString& folderId, const QString& messageId)
{
    if (const ST_PENDING* pending = Pending(folderId, messageId); pending && !pending->Tmp.isEmpty())
    {
        const int fd = OpenPending(*pending);
        QByteArray data = ReadAll(fd, Describe(folderId, messageId));
        ::close(fd);
        return data;
    }
    return ReadWhole(folderId, messageId, nullptr, nullptr);
}

QByteArray CMaildirStore::ReadHeaderBlock(const QString& folderId, const QString& messageId)
{
    const ST_PENDING* pending = Pending(folderId, messageId);
    const int fd = pending && !pending->Tmp.isEmpty() ? OpenPending(*pending)
                                                      : OpenMessage(folderId, messageId, nullptr, nullptr);
    QByteArray data;
    char buffer[65536];
    // Most header blocks fit in the first few kilobytes; read those alone before larger pieces.
    size_t chunk = 4096;
    for (;;)
    {
        const qsizetype end = CHeaderBlock::FindEnd(data);
        if (end >= 0)
        {
            data.truncate(end);
            break;
        }
        if (data.size() >= kHeaderLimit)
        {
            data.truncate(kHeaderLimit);
            break;
        }
        const ssize_t n = ::read(fd, buffer, chunk);
        chunk = sizeof buffer;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            const int error = errno;
            ::close(fd);
            throw CStoreError(Describe(folderId, messageId) + QStringLiteral(": ") + ErrnoText(error));
        }
        if (n == 0)
            break;
        data.append(buffer, n);
    }
    ::close(fd);
    return data;
}

CMaildirStore::EMoved CMaildirStore::RenameExact(const QByteArray& from, const QByteArray& to,
                                                 const ST_FILE& file)
{
    const int error = RenameNoReplace(from, to);
    if (error == ENOENT)
        return EMoved::Gone;
    if (error != 0)
    {
        errno = error;
        return EMoved::NotOurs;
    }
    // Checked after the rename, on the name only we use now: a check before it would leave a moment
    // in which another program could put a different file under the old name.
    struct stat st;
    if (::lstat(to.constData(), &st) == 0 && IsSameFile(file, st))
        return EMoved::Done;
    if (RenameNoReplace(to, from) != 0)
    {
        // Its old name is taken again: it stays under the new one, which another program reads as well.
        qWarning("%s was renamed to %s by mistake and could not be renamed back", from.constData(),
                 to.constData());
    }
    errno = 0;
    return EMoved::NotOurs;
}

CMaildirStore::EMoved CMaildirStore::RemoveExact(const QByteArray& folderDir, const ST_FILE& file)
{
    // The file goes to tmp/ under a private name first and is unlinked there only when it is the
    // file that was listed; a plain unlink could remove one another program had just put there.
    // The name is none UniqueName() makes, so our tmp/ sweep never removes a file put back wrongly.
    const QByteArray from = folderDir + "/" + file.SubDir + "/" + file.Name;
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        const QByteArray staged = folderDir + "/tmp/deleting." + UniqueName();
        const EMoved moved = RenameExact(from, staged, file);
        if (moved == EMoved::NotOurs && errno == EEXIST)
            continue;
        if (moved != EMoved::Done)
            return moved;
        if (::unlink(staged.constData()) != 0)
            throw CStoreError(
                QStringLiteral("cannot delete %1: %2").arg(QFile::decodeName(staged), ErrnoText(errno)));
        SyncDir(folderDir + "/" + file.SubDir);
        return EMoved::Done;
    }
    errno = EEXIST;
    return EMoved::NotOurs;
}

void CMaildirStore::SetFlags(const QString& folderId, const QString& messageId, bool seen, bool flagged)
{
    RenameFlags(folderId, messageId, [&](const QByteArray& old) { return MakeFlags(old, seen, flagged); });
}

void CMaildirStore::SetAnswered(const QString& folderId, const QString& messageId, bool answered)
{
    RenameFlags(folderId, messageId,
                [&](const QByteArray& old)
                {
                    QByteArray flags = old;
                    flags.replace('R', QByteArray());
                    if (answered)
                        flags += 'R';
                    return MakeFlags(flags, old.contains('S'), old.contains('F'));
                });
}

void CMaildirStore::RenameFlags(const QString& folderId, const QString& messageId,
                                const std::function<QByteArray(const QByteArray&)>& change)
{
    if (m_batching)
    {
        ST_PENDING* pending = Pending(folderId, messageId);
        if (pending && pending->IsCopy)
        {
            pending->Flags = change(pending->Flags);
            pending->SubDir = "cur";
            return;
        }
        const ST_FILE file = pending ? pending->Original : LocateNow(folderId, messageId);
        const QByteArray flags =
            pending && pending->FlagsChanged ? pending->Flags : SplitName(file.Name).Flags;
        const QByteArray wanted = change(flags);
        if (wanted == flags && ((pending && pending->FlagsChanged) || file.SubDir == "cur"))
            return;
        ST_PENDING& entry = pending ? *pending : PendingFor(folderId, messageId, file);
        entry.Flags = wanted;
        entry.FlagsChanged = true;
        return;
    }
    const QByteArray dir = FolderDir(folderId);
    bool replaced = false;
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const ST_FILE file = Locate(folderId, messageId, attempt > 0);
        const ST_NAME split = SplitName(file.Name);
        const QByteArray newName = split.Base + ":2," + change(split.Flags);
        if (file.SubDir == "cur" && newName == file.Name)
            return;
        const EMoved moved =
            RenameExact(dir + "/" + file.SubDir + "/" + file.Name, dir + "/cur/" + newName, file);
        if (moved == EMoved::Gone)
            continue;
        if (moved == EMoved::NotOurs)
        {
            if (errno != 0)
                throw CStoreError(Describe(folderId, messageId) + QStringLiteral(": cannot set its flags: ") +
                                  ErrnoText(errno));
            replaced = true;
            continue;
        }
        Step("renamed");
        ST_FILE renamed = file;
        renamed.SubDir = "cur";
        renamed.Name = newName;
        Bind(folderId, messageId, renamed);
        // No directory sync: a rename is atomic, so after a crash the message is whole under its
        // old name or its new one; only the flag change may be lost, never the mail. Syncing here
        // cost several milliseconds per duplicate acted on.
        return;
    }
    throw CStoreError(Describe(folderId, messageId) + (replaced
                                                           ? QStringLiteral(" changed since it was listed")
                                                           : QStringLiteral(" is gone")));
}

QString CMaildirStore::SetHeaders(const QString& folderId, const QString& messageId,
                                  const QList<ST_BACKEND_HEADER>& headers)
{
    if (m_batching)
        return BatchSetHeaders(folderId, messageId, headers);
    const QByteArray dir = FolderDir(folderId);
    RequireFolder(folderId);
    EnsureMaildir(folderId);
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        ST_FILE file;
        struct stat st;
        const CFdGuard source(OpenMessage(folderId, messageId, &file, &st));
        bool whole = false;
        const QByteArray head = ReadHead(source.Fd(), Describe(folderId, messageId), &whole);
        const QByteArray changed = CHeaderBlock::SetFields(head, headers);
        if (changed == head)
            return messageId;

        // The rewrite keeps the stored time: it tells when this copy arrived, and orders copies. Only
        // the head changes; the rest is copied from the file as it stands.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        const ST_CONTENT content{changed, whole ? -1 : source.Fd(), off_t(head.size())};
        QByteArray tmp;
        struct stat written;
        ST_WROTE wrote;
        while (tmp.isEmpty())
            tmp =
                WriteTmp(dir, UniqueName(), content, times, st.st_mode & 07777, &written, ESync::Now, &wrote);
        const QByteArray path = dir + "/" + file.SubDir + "/" + file.Name;
        struct stat now;
        if (::lstat(path.constData(), &now) != 0 || !IsSameFile(file, now))
        {
            // Renamed or replaced meanwhile: start again from what is there now.
            ::unlink(tmp.constData());
            m_indexes.remove(folderId);
            continue;
        }
        if (::rename(tmp.constData(), path.constData()) != 0)
        {
            const int error = errno;
            ::unlink(tmp.constData());
            throw CStoreError(Describe(folderId, messageId) + QStringLiteral(": cannot replace it: ") +
                              ErrnoText(error));
        }
        Step("renamed");
        // The new file was synced before the rename, and the rename replaces the old one atomically:
        // a crash leaves one whole version or the other. Nothing depends on the change being
        // durable at once, so the directory is not synced (see SetFlags).
        ST_FILE rewritten = FileOf(file.SubDir, file.Name, written);
        Bind(folderId, messageId, rewritten);
        m_lastWritten = {rewritten, wrote.Sha256};

        // Size fields in the name must tell the new size; the id leaves them out, so it stays.
        const ST_NAME split = SplitName(file.Name);
        const QByteArray base = UpdateSizeFields(split.Base, wrote.Size, wrote.CrLfSize);
        if (base != split.Base)
        {
            const QByteArray newName = split.HasInfo ? base + ":2," + split.Flags : base;
            if (RenameExact(path, dir + "/" + file.SubDir + "/" + newName, rewritten) == EMoved::Done)
                Bind(folderId, messageId, FileOf(file.SubDir, newName, written));
        }
        return messageId;
    }
    throw CStoreError(Describe(folderId, messageId) +
                      QStringLiteral(" keeps changing; it was not rewritten"));
}

void CMaildirStore::DeleteMessage(const QString& folderId, const QString& messageId)
{
    FlushFirst();
    const QByteArray dir = FolderDir(folderId);
    RequireFolder(folderId);
    EnsureMaildir(folderId);
    bool replaced = false;
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const ST_FILE file = Locate(folderId, messageId, attempt > 0);
        const EMoved removed = RemoveExact(dir, file);
        if (removed == EMoved::Done)
        {
            Forget(folderId, messageId);
            return;
        }
        if (removed == EMoved::NotOurs)
        {
            if (errno != 0)
                throw CStoreError(Describe(folderId, messageId) + QStringLiteral(": cannot delete it: ") +
                                  ErrnoText(errno));
            replaced = true;
        }
    }
    throw CStoreError(Describe(folderId, messageId) + (replaced
                                                           ? QStringLiteral(" changed since it was listed")
                                                           : QStringLiteral(" is gone")));
}

QString CMaildirStore::StoreFile(const QString& folderId, const QByteArray& subDir, const QByteArray& flags,
                                 const QByteArray& data, int from, const struct timespec* times, mode_t mode)
{
    EnsureMaildir(folderId);
    const QByteArray dir = FolderDir(folderId);
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        const QByteArray name = UniqueName();
        struct stat written;
        ST_WROTE wrote;
        const QByteArray tmp =
            WriteTmp(dir, name, ST_CONTENT{data, from, 0}, times, mode, &written, ESync::Now, &wrote);
        if (tmp.isEmpty())
            continue;
        const QByteArray fileName = subDir == "cur" ? name + ":2," + flags : name;
        const int error = RenameNoReplace(tmp, dir + "/" + subDir + "/" + fileName);
        if (error == EEXIST)
        {
            ::unlink(tmp.constData());
            continue;
        }
        if (error != 0)
        {
            ::unlink(tmp.constData());
            throw CStoreError(QStringLiteral("cannot store a message in folder \"%1\" of store \"%2\": %3")
                                  .arg(folderId, m_displayName, ErrnoText(error)));
        }
        Step("renamed");
        SyncDir(dir + "/" + subDir);
        const QString id = IdOfName(name);
        Bind(folderId, id, FileOf(subDir, fileName, written));
        m_lastWritten = {FileOf(subDir, fileName, written), wrote.Sha256};
        return id;
    }
    throw CStoreError(QStringLiteral("cannot find a free file name in folder \"%1\" of store \"%2\"")
                          .arg(folderId, m_displayName));
}

QString CMaildirStore::AddMessage(const QString& folderId, const QByteArray& data, bool seen, bool flagged)
{
    FlushFirst();
    RequireFolder(folderId);
    if (folderId == kRootId)
        throw CStoreError(QStringLiteral("the root of store \"%1\" holds no messages").arg(m_displayName));
    return StoreFile(folderId, "cur", MakeFlags(QByteArray(), seen, flagged), data, -1, nullptr, 0600);
}

QString CMaildirStore::RestoreMessage(const QString& folderId, const QByteArray& data,
                                      const ST_BACKEND_MESSAGE& state)
{
    FlushFirst();
    RequireFolder(folderId);
    if (folderId == kRootId)
        throw CStoreError(QStringLiteral("the root of store \"%1\" holds no messages").arg(m_displayName));
    const QByteArray flags = MakeFlags(state.OtherFlags.toLatin1(), state.Seen, state.Flagged);
    if (!state.FileTime.isValid())
        return StoreFile(folderId, "cur", flags, data, -1, nullptr, 0600);
    // The stored time stands in for a received time the message lacks, and orders copies.
    const qint64 ms = state.FileTime.toMSecsSinceEpoch();
    struct timespec when;
    when.tv_sec = time_t(ms / 1000);
    when.tv_nsec = long(ms % 1000) * 1000000L;
    const struct timespec times[2] = {when, when};
    return StoreFile(folderId, "cur", flags, data, -1, times, 0600);
}

QString CMaildirStore::CopyMessage(const QString& folderId, const QString& messageId,
                                   const QString& targetFolderId)
{
    RequireFolder(targetFolderId);
    if (targetFolderId == kRootId)
        throw CStoreError(QStringLiteral("the root of store \"%1\" holds no messages").arg(m_displayName));
    if (m_batching)
        return BatchCopy(folderId, messageId, targetFolderId);
    ST_FILE file;
    struct stat st;
    const CFdGuard source(OpenMessage(folderId, messageId, &file, &st));
    return StoreFile(targetFolderId, file.SubDir, SplitName(file.Name).Flags, QByteArray(), source.Fd(),
                     nullptr, st.st_mode & 07777);
}

QString CMaildirStore::MoveByCopy(const QString& folderId, const QString& messageId,
                                  const QString& targetFolderId)
{
    EnsureMaildir(folderId);
    ST_FILE file;
    struct stat st;
    QString id;
    {
        const CFdGuard source(OpenMessage(folderId, messageId, &file, &st));
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        id = StoreFile(targetFolderId, file.SubDir, SplitName(file.Name).Flags, QByteArray(), source.Fd(),
                       times, st.st_mode & 07777);
    }
    // The copy is durable now; only then may the original go.
    Step("copied");
    const QByteArray dir = FolderDir(folderId);
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        // Another program may have renamed the original meanwhile; Locate follows it by its inode.
        ST_FILE now;
        try
        {
            now = attempt == 0 ? file : Locate(folderId, messageId, true);
        }
        catch (const CStoreError&)
        {
            break; // removed by another program: the move is done all the same
        }
        const EMoved removed = RemoveExact(dir, now);
        if (removed == EMoved::Gone)
            continue;
        if (removed == EMoved::NotOurs)
            throw CStoreError(
                Describe(folderId, messageId) +
                QStringLiteral(": copied, but cannot remove it: it changed since it was listed"));
        break;
    }
    Forget(folderId, messageId);
    return id;
}

QString CMaildirStore::MoveMessage(const QString& folderId, const QString& messageId,
                                   const QString& targetFolderId)
{
    FlushFirst();
    RequireFolder(targetFolderId);
    if (targetFolderId == kRootId)
        throw CStoreError(QStringLiteral("the root of store \"%1\" holds no messages").arg(m_displayName));
    if (targetFolderId == folderId)
    {
        Locate(folderId, messageId, false);
        return messageId;
    }
    EnsureMaildir(targetFolderId);
    const QByteArray dir = FolderDir(folderId);
    const QByteArray target = FolderDir(targetFolderId);
    bool replaced = false;
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const ST_FILE file = Locate(folderId, messageId, attempt > 0);
        // The file keeps its name, so its id in the target is the one its name gives. When the target
        // holds that id already, two files would be one message: the copy gets a new name then.
        const QString id = IdOfName(file.Name);
        if (Index(targetFolderId).Contains(id) || m_bound.value(targetFolderId).Contains(id))
            return MoveByCopy(folderId, messageId, targetFolderId);
        const EMoved moved = RenameExact(dir + "/" + file.SubDir + "/" + file.Name,
                                         target + "/" + file.SubDir + "/" + file.Name, file);
        if (moved == EMoved::Gone)
            continue;
        if (moved == EMoved::NotOurs)
        {
            if (errno == EXDEV || errno == EEXIST)
                return MoveByCopy(folderId, messageId, targetFolderId);
            if (errno != 0)
                throw CStoreError(Describe(folderId, messageId) + QStringLiteral(": cannot move it: ") +
                                  ErrnoText(errno));
            replaced = true;
            continue;
        }
        Step("renamed");
        Forget(folderId, messageId);
        Bind(targetFolderId, id, file);
        SyncDir(target + "/" + file.SubDir);
        SyncDir(dir + "/" + file.SubDir);
        return id;
    }
    throw CStoreError(Describe(folderId, messageId) + (replaced
                                                           ? QStringLiteral(" changed since it was listed")
                                                           : QStringLiteral(" is gone")));
}

QString CMaildirStore::MessageFile(const QString& folderId, const QString& messageId)
{
    // A change waiting in a batch is made first: its file is the one to open.
    if (Pending(folderId, messageId))
        FlushBatch();
    // Opened, not just looked up: the name given is that of the file the id is bound to now.
    ST_FILE file;
    ::close(OpenMessage(folderId, messageId, &file, nullptr));
    return QFile::decodeName(FolderDir(folderId) + "/" + file.SubDir + "/" + file.Name);
}

int CMaildirStore::OpenMessageFile(const QString& folderId, const QString& messageId)
{
    // A rewrite or copy waiting in a batch is read from its new file in tmp/.
    if (const ST_PENDING* pending = Pending(folderId, messageId); pending && !pending->Tmp.isEmpty())
        return OpenPending(*pending);
    return OpenMessage(folderId, messageId, nullptr, nullptr);
}

QString CMaildirStore::ContentHash(const QString& folderId, const QString& messageId, qint64* size)
{
    // What this store wrote itself was measured as it was written.
    if (const ST_PENDING* pending = Pending(folderId, messageId); pending && !pending->Tmp.isEmpty())
    {
        *size = pending->Written.st_size;
        return pending->Sha256;
    }
    struct stat st;
    const CFdGuard fd(OpenMessage(folderId, messageId, nullptr, &st));
    if (!m_lastWritten.Sha256.isEmpty() && IsSameFile(m_lastWritten.File, st))
    {
        *size = st.st_size;
        return m_lastWritten.Sha256;
    }
    CContentTally tally;
    if (!CPosixFile::ReadPieces(fd.Fd(), [&tally](QByteArrayView piece) { tally.Add(piece); }))
    {
        const int error = errno;
        throw CStoreError(Describe(folderId, messageId) + QStringLiteral(": ") + ErrnoText(error));
    }
    const ST_WROTE read = tally.Result();
    *size = read.Size;
    return read.Sha256;
}

int CMaildirStore::OpenPending(const ST_PENDING& pending) const
{
    const int fd = ::open(pending.Tmp.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == pending.Written.st_dev &&
        st.st_ino == pending.Written.st_ino)
        return fd;
    const int error = fd < 0 ? errno : ESTALE;
    if (fd >= 0)
        ::close(fd);
    throw CStoreError(Describe(pending.FolderId, pending.MessageId) +
                      QStringLiteral(": its new content cannot be read: ") + ErrnoText(error));
}

bool CMaildirStore::StartBatch(const ST_WRITE_BATCH& batch)
{
    m_rewriteAhead.reset();
    FlushBatch();
    m_batch = batch;
    m_batching = true;
    m_flushes = 0;
    return true;
}

void CMaildirStore::EndBatch()
{
    m_rewriteAhead.reset();
    const auto leave = [this]
    {
        m_batching = false;
        m_batch = ST_WRITE_BATCH();
    };
    try
    {
        FlushBatch();
    }
    catch (...)
    {
        leave();
        throw;
    }
    leave();
    if (m_reaper)
        m_reaper->Drain();
}

void CMaildirStore::FlushFirst()
{
    if (!m_pending.isEmpty() || !m_applying.empty() || !m_appliedFailures.isEmpty())
        FlushBatch();
}

void CMaildirStore::RewriteAhead(const QString& folderId, const QStringList& messageIds,
                                 const QList<ST_BACKEND_HEADER>& headers)
{
    // Rewrites begun for a list that these come in, in their order, go on.
    if (m_rewriteAhead && !messageIds.isEmpty() && m_rewriteAhead->Serves(folderId, headers) &&
        m_rewriteAhead->InOrder(messageIds))
        return;
    m_rewriteAhead.reset();
    if (!m_batching || messageIds.isEmpty() || headers.isEmpty())
        return;
    // The new one reads the folder's listing, which a flush under way still changes.
    AwaitApply();
    RequireFolder(folderId);
    EnsureMaildir(folderId);
    m_rewriteAhead =
        std::make_unique<CRewriteAhead>(folderId, FolderDir(folderId), Index(folderId), messageIds, headers);
}

bool CMaildirStore::KnownContent(const QString& folderId, const QString& messageId, qint64* size,
                                 QString* sha256, QByteArray* headerBlock)
{
    if (!m_rewriteAhead || Pending(folderId, messageId))
        return false;
    const CRewriteAhead::ST_PREPARED* prepared =
        m_rewriteAhead->FolderId() == folderId ? m_rewriteAhead->Find(messageId) : nullptr;
    if (!prepared)
        return false;
    ST_FILE listed;
    try
    {
        listed = Locate(folderId, messageId, false);
    }
    catch (const CStoreError&)
    {
        return false; // the caller's own read says what is wrong
    }
    if (!IsSameFile(prepared->Original, listed))
        return false;
    *size = prepared->Size;
    *sha256 = prepared->Sha256;
    *headerBlock = prepared->HeaderBlock;
    return true;
}

QString CMaildirStore::PendingKey(const QString& folderId, const QString& messageId)
{
    return folderId + QLatin1Char('\n') + messageId;
}

CMaildirStore::ST_PENDING* CMaildirStore::Pending(const QString& folderId, const QString& messageId)
{
    if (m_pending.isEmpty())
        return nullptr;
    const auto it = m_pendingAt.constFind(PendingKey(folderId, messageId));
    return it == m_pendingAt.constEnd() ? nullptr : &m_pending[*it];
}

bool CMaildirStore::BatchFull() const
{
    if (m_pending.size() >= m_batch.MaxMessages || m_pendingBytes >= m_batch.MaxBytes)
        return true;
    if (!m_rewriteAhead || m_pending.size() < kSmallBatch)
        return false;
    // Over a run of rewrites asked for ahead, the first batch is small, so that the renames begin
    // early, and near the end a batch goes once it holds as many as are still to come: the last
    // batches get small, and the end of the run waits little for them.
    return m_flushes == 0 || m_pending.size() >= m_rewriteAhead->Remaining();
}

CMaildirStore::ST_PENDING& CMaildirStore::PendingFor(const QString& folderId, const QString& messageId,
                                                     const ST_FILE& file)
{
    if (ST_PENDING* pending = Pending(folderId, messageId))
        return *pending;
    if (BatchFull())
        FlushBatch(false);
    ST_PENDING pending;
    pending.FolderId = folderId;
    pending.MessageId = messageId;
    pending.Original = file;
    m_pendingAt.insert(PendingKey(folderId, messageId), m_pending.size());
    m_pending.append(pending);
    return m_pending.last();
}

bool CMaildirStore::HasPendingIn(const QString& folderId) const
{
    if (!m_applying.empty() || !m_appliedFailures.isEmpty())
        return true;
    return std::any_of(m_pending.cbegin(), m_pending.cend(),
                       [&](const ST_PENDING& pending) { return pending.FolderId == folderId; });
}

CMaildirStore::ST_FILE CMaildirStore::LocateNow(const QString& folderId, const QString& messageId)
{
    // The change is made later, by name: the file must be the listed one now, not only when listed.
    const ST_FILE file = Locate(folderId, messageId, false);
    const QByteArray path = FolderDir(folderId) + "/" + file.SubDir + "/" + file.Name;
    struct stat st;
    if (::lstat(path.constData(), &st) == 0 && IsSameFile(file, st))
        return file;
    return Locate(folderId, messageId, true);
}

ST_BACKEND_MESSAGE CMaildirStore::PendingInfo(const ST_PENDING& pending)
{
    ST_BACKEND_MESSAGE message;
    message.Id = pending.MessageId;
    QByteArray flags;
    if (pending.IsCopy)
        flags = pending.SubDir == "cur" ? pending.Flags : QByteArray();
    else
        flags = pending.FlagsChanged ? pending.Flags : SplitName(pending.Original.Name).Flags;
    if (!pending.Tmp.isEmpty())
    {
        message.Size = pending.Written.st_size;
        message.FileTime = FileTime(pending.Written);
    }
    else
    {
        struct stat st;
        StatMessage(pending.FolderId, pending.MessageId, nullptr, &st);
        message.Size = st.st_size;
        message.FileTime = FileTime(st);
    }
    TakeFlags(flags, &message);
    return message;
}

QString CMaildirStore::BatchSetHeaders(const QString& folderId, const QString& messageId,
                                       const QList<ST_BACKEND_HEADER>& headers)
{
    RequireFolder(folderId);
    EnsureMaildir(folderId);
    if (const ST_PENDING* pending = Pending(folderId, messageId); pending && pending->IsCopy)
        FlushBatch();
    if (!Pending(folderId, messageId) && m_rewriteAhead && m_rewriteAhead->Serves(folderId, headers))
    {
        if (std::optional<CRewriteAhead::ST_PREPARED> prepared = m_rewriteAhead->Take(messageId))
        {
            const auto drop = qScopeGuard(
                [&prepared]
                {
                    if (!prepared->Tmp.isEmpty())
                        ::unlink(prepared->Tmp.constData());
                });
            // The file must still be the one read ahead; else the rewrite is made from it as it is.
            ST_FILE file;
            struct stat st;
            StatMessage(folderId, messageId, &file, &st);
            if (IsSameFile(prepared->Original, st))
            {
                if (prepared->Unchanged)
                    return messageId;
                ST_PENDING& entry = PendingFor(folderId, messageId, file);
                entry.Tmp = std::exchange(prepared->Tmp, QByteArray());
                entry.Durable = prepared->Durable;
                entry.SyncPoint = m_rewriteAhead->SyncPoint();
                entry.Written = prepared->Written;
                entry.CrLfSize = prepared->Wrote.CrLfSize;
                entry.Sha256 = prepared->Wrote.Sha256;
                m_pendingBytes += prepared->Wrote.Size;
                return messageId;
            }
        }
    }
    const ST_PENDING* pending = Pending(folderId, messageId);
    // A message rewritten earlier in the open batch is rewritten again from its new file.
    const bool again = pending && !pending->Tmp.isEmpty();
    ST_FILE file;
    struct stat st;
    // OpenMessage opens the listed file only, as it is now; one whose flags changed earlier in the
    // batch must still be the file the batch will rename.
    const CFdGuard source(again ? OpenPending(*pending) : OpenMessage(folderId, messageId, &file, &st));
    if (again)
    {
        file = pending->Original;
        st = pending->Written;
    }
    else if (pending && !IsSameFile(pending->Original, st))
        throw CStoreError(Describe(folderId, messageId) + QStringLiteral(" changed since it was listed"));
    bool whole = false;
    const QByteArray head = ReadHead(source.Fd(), Describe(folderId, messageId), &whole);
    const QByteArray changed = CHeaderBlock::SetFields(head, headers);
    if (changed == head)
        return messageId;

    // The rewrite keeps the stored time and the mode, as an unbatched one does.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    const ST_CONTENT content{changed, whole ? -1 : source.Fd(), off_t(head.size())};
    const QByteArray dir = FolderDir(folderId);
    ST_PENDING& entry = PendingFor(folderId, messageId, file);
    std::shared_ptr<CSyncPoint> syncPoint = BatchSyncPoint(dir);
    QByteArray tmp;
    struct stat written;
    ST_WROTE wrote;
    while (tmp.isEmpty())
        tmp = WriteTmp(dir, UniqueName(), content, times, st.st_mode & 07777, &written, ESync::Batch, &wrote);
    // An earlier rewrite of the open batch was never visible: the new one takes its place.
    if (!entry.Tmp.isEmpty())
    {
        ::unlink(entry.Tmp.constData());
        m_pendingBytes -= entry.Written.st_size;
    }
    m_pendingBytes += wrote.Size;
    entry.Tmp = tmp;
    entry.Durable = false;
    entry.SyncPoint = std::move(syncPoint);
    entry.Written = written;
    entry.CrLfSize = wrote.CrLfSize;
    entry.Sha256 = wrote.Sha256;
    return messageId;
}

QString CMaildirStore::BatchCopy(const QString& folderId, const QString& messageId,
                                 const QString& targetFolderId)
{
    EnsureMaildir(targetFolderId);
    int from = -1;
    QByteArray flags;
    QByteArray subDir;
    mode_t mode = 0600;
    if (const ST_PENDING* source = Pending(folderId, messageId))
    {
        struct stat st;
        from = source->Tmp.isEmpty() ? OpenMessage(folderId, messageId, nullptr, &st) : OpenPending(*source);
        mode = source->Tmp.isEmpty() ? mode_t(st.st_mode & 07777) : mode_t(source->Written.st_mode & 07777);
        if (source->IsCopy)
        {
            flags = source->Flags;
            subDir = source->SubDir;
        }
        else
        {
            flags = source->FlagsChanged ? source->Flags : SplitName(source->Original.Name).Flags;
            subDir = source->FlagsChanged ? QByteArray("cur") : source->Original.SubDir;
        }
    }
    else
    {
        ST_FILE file;
        struct stat st;
        from = OpenMessage(folderId, messageId, &file, &st);
        flags = SplitName(file.Name).Flags;
        subDir = file.SubDir;
        mode = st.st_mode & 07777;
    }
    const CFdGuard source(from);
    if (BatchFull())
        FlushBatch(false);
    const QByteArray dir = FolderDir(targetFolderId);
    std::shared_ptr<CSyncPoint> syncPoint = BatchSyncPoint(dir);
    QByteArray name;
    QByteArray tmp;
    struct stat written;
    ST_WROTE wrote;
    while (tmp.isEmpty())
    {
        name = UniqueName();
        tmp = WriteTmp(dir, name, ST_CONTENT{QByteArray(), source.Fd(), 0}, nullptr, mode, &written,
                       ESync::Batch, &wrote);
    }
    const QString id = IdOfName(name);
    ST_PENDING& entry = PendingFor(targetFolderId, id, ST_FILE());
    entry.IsCopy = true;
    entry.Tmp = tmp;
    entry.SyncPoint = std::move(syncPoint);
    entry.Written = written;
    entry.CrLfSize = wrote.CrLfSize;
    entry.Sha256 = wrote.Sha256;
    entry.Flags = flags;
    entry.SubDir = subDir;
    m_pendingBytes += wrote.Size;
    return id;
}

std::shared_ptr<CMaildirStore::CSyncPoint> CMaildirStore::BatchSyncPoint(const QByteArray& folderDir)
{
    std::shared_ptr<CSyncPoint>& point = m_batchSyncPoints[folderDir];
    if (!point)
        point = std::make_shared<CSyncPoint>(folderDir);
    return point;
}

void CMaildirStore::ApplyPending(ST_PENDING& pending, QSet<QByteArray>& dirs,
                                 QList<ST_BATCH_FAILURE>& failures, QList<ST_BIND>& binds)
{
    const QByteArray dir = FolderDir(pending.FolderId);
    const auto fail = [&](bool contentMade, const QString& why)
    {
        if (!contentMade && !pending.Tmp.isEmpty())
            ::unlink(pending.Tmp.constData());
        failures.append({pending.FolderId, pending.MessageId, contentMade,
                         Describe(pending.FolderId, pending.MessageId) + QStringLiteral(": ") + why});
    };
    if (pending.IsCopy)
    {
        const QByteArray name = pending.Tmp.mid(pending.Tmp.lastIndexOf('/') + 1);
        const QByteArray fileName = pending.SubDir == "cur" ? name + ":2," + pending.Flags : name;
        const int error = RenameNoReplace(pending.Tmp, dir + "/" + pending.SubDir + "/" + fileName);
        if (error != 0)
            return fail(false, QStringLiteral("cannot store the copy: ") + ErrnoText(error));
        Step("renamed");
        dirs.insert(dir + "/" + pending.SubDir);
        binds.append(
            {pending.FolderId, pending.MessageId, FileOf(pending.SubDir, fileName, pending.Written)});
        return;
    }
    ST_FILE file = pending.Original;
    const QByteArray path = dir + "/" + file.SubDir + "/" + file.Name;
    const bool rewritten = !pending.Tmp.isEmpty();
    if (rewritten)
    {
        struct stat now;
        if (::lstat(path.constData(), &now) != 0 || !IsSameFile(file, now))
            return fail(false, QStringLiteral("it changed since it was listed; it was not rewritten"));
        // One atomic step: the old content or the new one is there, never both, never neither. The
        // two files trade places, so that the replaced one is not freed here but keeps a name in
        // tmp/, which goes after the folders are synced.
        bool exchanged = false;
        if (Exchanges())
        {
            exchanged = ::renameat2(AT_FDCWD, pending.Tmp.constData(), AT_FDCWD, path.constData(),
                                    RENAME_EXCHANGE) == 0;
            const int error = errno;
            if (!exchanged && error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
                return fail(false, QStringLiteral("cannot replace it: ") + ErrnoText(error));
            m_noExchange = !exchanged;
        }
        if (exchanged)
            pending.Kept = pending.Tmp;
        else if (::rename(pending.Tmp.constData(), path.constData()) != 0)
            return fail(false, QStringLiteral("cannot replace it: ") + ErrnoText(errno));
        Step("renamed");
        dirs.insert(dir + "/" + file.SubDir);
        file = FileOf(file.SubDir, file.Name, pending.Written);
        binds.append({pending.FolderId, pending.MessageId, file});
    }
    const ST_NAME split = SplitName(file.Name);
    const QByteArray base =
        rewritten ? UpdateSizeFields(split.Base, pending.Written.st_size, pending.CrLfSize) : split.Base;
    const QByteArray subDir = pending.FlagsChanged ? QByteArray("cur") : file.SubDir;
    const QByteArray flags = pending.FlagsChanged ? pending.Flags : split.Flags;
    const QByteArray newName = split.HasInfo || pending.FlagsChanged ? base + ":2," + flags : base;
    if (subDir == file.SubDir && newName == file.Name)
        return;
    const EMoved moved = RenameExact(path, dir + "/" + subDir + "/" + newName, file);
    if (moved != EMoved::Done)
        return fail(rewritten, QStringLiteral("cannot set its flags: it changed since it was listed"));
    Step("renamed");
    dirs.insert(dir + "/" + subDir);
    dirs.insert(dir + "/" + file.SubDir);
    file.SubDir = subDir;
    file.Name = newName;
    binds.append({pending.FolderId, pending.MessageId, file});
}

// Set once a flush's renames are made (or given up), for the flush after it.
struct ST_FLUSH_DONE
{
    void Set()
    {
        const std::lock_guard<std::mutex> lock(Mutex);
        Done = true;
        Wake.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(Mutex);
        Wake.wait(lock, [this] { return Done; });
    }
    std::mutex Mutex;
    std::condition_variable Wake;
    bool Done = false;
};

struct CMaildirStore::ST_APPLYING
{
    QList<ST_PENDING> Pending;
    QHash<QString, qsizetype> Keys; // the batch's m_pendingAt: its messages' keys
    QList<ST_BATCH_FAILURE> Failures;
    QList<ST_BIND> Binds;
    std::exception_ptr Error;
    std::shared_ptr<ST_FLUSH_DONE> Renamed = std::make_shared<ST_FLUSH_DONE>(); // its renames are made
    std::shared_ptr<ST_FLUSH_DONE> Done = std::make_shared<ST_FLUSH_DONE>();    // and its folders synced
    // The same of the flush before it, still under way when it began.
    std::shared_ptr<ST_FLUSH_DONE> AfterRenamed;
    std::shared_ptr<ST_FLUSH_DONE> After;
    std::thread Thread;
};

void CMaildirStore::FlushBatch()
{
    FlushBatch(true);
}

void CMaildirStore::FlushBatch(bool wait)
{
    // At most one flush syncs its files while the one before it renames.
    while (m_applying.size() >= 2)
        AwaitOldest();
    DeliverApplied();
    if (m_pending.isEmpty())
    {
        if (wait)
        {
            AwaitApply();
            DeliverApplied();
        }
        return;
    }
    ++m_flushes;
    auto job = std::make_unique<ST_APPLYING>();
    QList<ST_PENDING>& pending = job->Pending;
    pending.swap(m_pending);
    job->Keys.swap(m_pendingAt);
    m_pendingBytes = 0;
    // The next batch's files are covered by syncs made before they are written.
    m_batchSyncPoints.clear();

    // The owner records the changes first; nothing of them is visible before the renames, which
    // come after the new files are durable too.
    if (m_batch.BeforeApply)
    {
        try
        {
            m_batch.BeforeApply();
        }
        catch (const CStoreError& error)
        {
            // Nothing may become visible that its owner could not record first. The owner hears of
            // the flushes before it first.
            QList<ST_BATCH_FAILURE> failures;
            for (ST_PENDING& p : pending)
            {
                if (!p.Tmp.isEmpty())
                    ::unlink(p.Tmp.constData());
                failures.append({p.FolderId, p.MessageId, false, error.Message()});
            }
            AwaitApply();
            DeliverApplied();
            if (m_batch.AfterApply)
                m_batch.AfterApply(failures);
            throw;
        }
    }
    // The reaper is made here, so that the renames never make it.
    if (!m_reaper)
        m_reaper = std::make_unique<CReaper>();
    if (!m_applying.empty())
    {
        job->AfterRenamed = m_applying.back()->Renamed;
        job->After = m_applying.back()->Done;
    }
    ST_APPLYING* const applying = job.get();
    const auto apply = [this, applying]
    {
        try
        {
            ApplyBatch(*applying);
        }
        catch (...)
        {
            applying->Error = std::current_exception();
        }
        // Done in their order, even where this one gave up early.
        if (applying->AfterRenamed)
            applying->AfterRenamed->Wait();
        applying->Renamed->Set();
        if (applying->After)
            applying->After->Wait();
        applying->Done->Set();
    };
    m_applying.push_back(std::move(job));
    if (wait)
        apply();
    else
    {
        try
        {
            applying->Thread = std::thread(apply);
        }
        catch (const std::system_error&)
        {
            apply(); // no thread to be had: the renames are made here
        }
    }
    if (wait)
    {
        AwaitApply();
        DeliverApplied();
    }
}

void CMaildirStore::ApplyBatch(ST_APPLYING& job)
{
    QList<ST_PENDING>& pending = job.Pending;
    // Nothing may become visible that its owner could not make durable first.
    const auto failAll = [&pending, &job](const QString& why)
    {
        for (ST_PENDING& p : pending)
        {
            if (p.Dropped)
                continue;
            if (!p.Tmp.isEmpty())
                ::unlink(p.Tmp.constData());
            job.Failures.append({p.FolderId, p.MessageId, false, why});
            p.Dropped = true;
        }
    };
    int ownerFd = -1;
    if (m_batch.Durable)
    {
        try
        {
            ownerFd = m_batch.Durable();
        }
        catch (const CStoreError& error)
        {
            failAll(error.Message());
            return;
        }
    }
    // Every new file durable first, with one syncfs per file system rather than one fsync (and one
    // journal commit) per file; where syncfs fails, or is refused, each file gets an fsync. Files
    // made durable while they were written ahead need neither. A sync goes through a descriptor
    // opened before the files it vouches for were written, so that no write-back error that another
    // sync saw first is missed.
    const auto unsynced = [](const ST_PENDING& p) { return !p.Tmp.isEmpty() && !p.Durable; };
    QList<CSyncPoint*> points;
    for (const ST_PENDING& p : std::as_const(pending))
    {
        if (unsynced(p) && p.SyncPoint && !points.contains(p.SyncPoint.get()))
            points.append(p.SyncPoint.get());
    }
    std::sort(points.begin(), points.end(),
              [](const CSyncPoint* a, const CSyncPoint* b) { return a->Seq() < b->Seq(); });
    QHash<const CSyncPoint*, bool> synced;
    QHash<dev_t, quint64> syncedSince; // per file system, the first point a sync went through well
    for (CSyncPoint* point : std::as_const(points))
    {
        const auto since = syncedSince.constFind(point->Device());
        const bool covered = since != syncedSince.constEnd() && point->Seq() >= *since;
        const bool ok = covered || point->Sync();
        if (ok && !covered)
            syncedSince.insert(point->Device(), point->Seq());
        synced.insert(point, ok);
    }
    for (ST_PENDING& p : pending)
    {
        if (!unsynced(p) || synced.value(p.SyncPoint.get()))
            continue;
        const int fd = ::open(p.Tmp.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        const bool ok = fd >= 0 && ::fsync(fd) == 0;
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        if (!ok)
        {
            ::unlink(p.Tmp.constData());
            job.Failures.append(
                {p.FolderId, p.MessageId, false,
                 QStringLiteral("cannot sync %1: %2").arg(QFile::decodeName(p.Tmp), ErrnoText(error))});
            p.Dropped = true;
        }
    }
    // The owner's file was written whole before the syncs: one of its file system covers it.
    struct stat owner;
    if (ownerFd >= 0 && (::fstat(ownerFd, &owner) != 0 || !syncedSince.contains(owner.st_dev)) &&
        ::fdatasync(ownerFd) != 0)
    {
        failAll(QStringLiteral("cannot sync the record of the changes: ") + ErrnoText(errno));
        return;
    }
    Step("batch-synced");
    // The flush before this one renames first: its files and the folders' listings come first. Its
    // folders may be synced while this one renames, where rewrites trade places with what they
    // replace; else its links out of the folders come first as well.
    const std::shared_ptr<ST_FLUSH_DONE>& before = Exchanges() ? job.AfterRenamed : job.After;
    if (before)
        before->Wait();
    Step("batch-applying");
    // Where a rewrite cannot trade places with the file it replaces, that file gets a second name in
    // tmp/ first, so that the rename over it does not free it; the second names go after the folders
    // are synced. Before any rename: a link out of a folder must not come after files arrived in it
    // unsynced.
    for (ST_PENDING& p : pending)
    {
        if (Exchanges() || p.Dropped || p.IsCopy || p.Tmp.isEmpty())
            continue;
        const QByteArray dir = FolderDir(p.FolderId);
        const QByteArray kept = dir + "/tmp/" + UniqueName();
        if (::link((dir + "/" + p.Original.SubDir + "/" + p.Original.Name).constData(), kept.constData()) ==
            0)
            p.Kept = kept;
    }
    QSet<QByteArray> dirs;
    QList<QByteArray> kept;
    for (ST_PENDING& p : pending)
    {
        if (p.Dropped)
            continue;
        ApplyPending(p, dirs, job.Failures, job.Binds);
        if (p.Kept.isEmpty())
            continue;
        kept.append(p.Kept);
        // The replaced files go while the rest is renamed, each once its folder is synced.
        if (kept.size() >= kReapChunk && Exchanges())
            m_reaper->Add(std::exchange(kept, {}), dirs.values());
    }
    // The next flush renames while these folders are synced; what it hands the reaper meanwhile
    // waits for syncs that begin after its renames.
    job.Renamed->Set();
    const quint64 handedOver = m_reaper->HandedOver();
    QSet<QByteArray> syncedDirs;
    for (const QByteArray& dir : std::as_const(dirs))
    {
        try
        {
            SyncDir(dir);
            syncedDirs.insert(dir);
        }
        catch (const CStoreError& error)
        {
            // The renames are made; only their durability is less than it should be.
            qWarning("%s", qPrintable(error.Message()));
        }
    }
    Step("folders-synced");
    m_reaper->Synced(syncedDirs, handedOver);
    // The rest waits for its folders too where one of them could not be synced.
    m_reaper->Add(kept, syncedDirs.size() == dirs.size() ? QList<QByteArray>() : dirs.values());
}

void CMaildirStore::AwaitApply()
{
    std::exception_ptr error;
    while (!m_applying.empty())
    {
        try
        {
            AwaitOldest();
        }
        catch (...)
        {
            if (!error)
                error = std::current_exception();
        }
    }
    if (error)
        std::rethrow_exception(error);
}

void CMaildirStore::AwaitOldest()
{
    if (m_applying.empty())
        return;
    const std::unique_ptr<ST_APPLYING> job = std::move(m_applying.front());
    m_applying.pop_front();
    if (job->Thread.joinable())
        job->Thread.join();
    for (const ST_BIND& bind : std::as_const(job->Binds))
        Bind(bind.FolderId, bind.MessageId, bind.File);
    m_appliedFailures.append(job->Failures);
    if (job->Error)
        std::rethrow_exception(job->Error);
}

void CMaildirStore::DeliverApplied()
{
    // Each flush waited for is told on its own, in their order.
    while (!m_appliedFailures.isEmpty())
    {
        const QList<ST_BATCH_FAILURE> failures = m_appliedFailures.takeFirst();
        if (m_batch.AfterApply)
            m_batch.AfterApply(failures);
        else
        {
            for (const ST_BATCH_FAILURE& failure : failures)
                qWarning("%s", qPrintable(failure.Error));
        }
        Step("batch-applied");
    }
}

void CMaildirStore::Settle(const QString& folderId, const QString& messageId)
{
    const QString key = PendingKey(folderId, messageId);
    while (std::any_of(m_applying.cbegin(), m_applying.cend(),
                       [&key](const std::unique_ptr<ST_APPLYING>& job) { return job->Keys.contains(key); }))
        AwaitOldest();
}
