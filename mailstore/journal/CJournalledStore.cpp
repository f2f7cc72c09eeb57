#include "mailstore/journal/CJournalledStore.h"

#include "base/CLog.h"
#include "base/CPosixFile.h"
#include "base/Sha256.h"
#include "mailstore/backend/CHeaderBlock.h"
#include "mailstore/journal/CJournalFile.h"
#include "mailstore/journal/CRunJournal.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace
{
// The fields of a "done" record: where the message is now, and how it is.
CJournalRecord DoneFields(const QString& folderId, const QString& itemId, const CJournalRecord& after)
{
    CJournalRecord done;
    done.AddText(QLatin1StringView("folder"), folderId)
        .AddText(QLatin1StringView("item"), itemId)
        .AddObject(QLatin1StringView("after"), after);
    return done;
}

// Appends the file open at from, read from its start to its end a piece at a time, to fd; its digest
// goes into hash. False on an error (errno tells which).
bool CopyFile(int from, int fd, CSha256* hash)
{
    // The callback has no way to stop the reading, so a failed write is remembered here and keeps
    // the later pieces from being written after a gap.
    bool written = true;
    const bool read = CPosixFile::ReadPiecesAt(
        from, 0,
        [&](QByteArrayView piece)
        {
            hash->Add(piece);
            // fromRawData wraps the piece without copying it, so the array must not be kept beyond
            // this call.
            written =
                written && CPosixFile::WriteAll(fd, QByteArray::fromRawData(piece.data(), piece.size()));
        });
    return read && written;
}

QString Text(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

// One key for a message in a folder, as ids are looked up per folder. The line feed keeps the two
// parts apart.
QString Place(const QString& folderId, const QString& messageId)
{
    return folderId + QLatin1Char('\n') + messageId;
}

// Writes a new private file and makes it and its name durable; false (and no file) when it cannot.
// The file holds data or, when from is not -1, the whole file open at from, whose digest goes into
// hash.
bool WriteDurably(const QString& folder, const QString& name, const QByteArray& data, int from, CSha256* hash,
                  int* error)
{
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
    // O_EXCL refuses a name that exists, so a file kept earlier is never overwritten. Leaving here
    // on failure also means that the unlink below can only hit a file made by this call.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        *error = errno;
        return false;
    }
    // The bytes must be on disk before the caller goes on to delete the message they were taken
    // from.
    bool ok = (from < 0 ? CPosixFile::WriteAll(fd, data) : CopyFile(from, fd, hash)) && ::fsync(fd) == 0;
    *error = errno;
    // close stands first so that the descriptor is closed even when a step before failed.
    ok = ::close(fd) == 0 && ok;
    if (ok)
    {
        // The fsync of the file covers its content; its entry in the folder needs an fsync of the
        // folder itself.
        const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = dirFd >= 0 && ::fsync(dirFd) == 0;
        *error = errno;
        if (dirFd >= 0)
            ::close(dirFd);
    }
    if (!ok)
        ::unlink(path.constData());
    return ok;
}
} // namespace

CJournalledStore::CJournalledStore(std::unique_ptr<CStoreBackend> inner, std::shared_ptr<CRunJournal> journal)
    : m_inner(std::move(inner)), m_journal(std::move(journal))
{
}

CJournalledStore::~CJournalledStore()
{
    // An exception that left a destructor would end the program, so a store error from the last
    // flush is only logged.
    try
    {
        EndBatch();
    }
    catch (const CStoreError& error)
    {
        qWarning("%s", qPrintable(error.Message()));
    }
}

QString CJournalledStore::Hash(const QByteArray& bytes)
{
    return QString::fromLatin1(CSha256::HexOf(bytes));
}

QByteArray CJournalledStore::FieldValue(const QByteArray& headerBlock, const QByteArray& name)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    // The field's name as written, trimmed and in any case of its ASCII letters.
    const auto isNamed = [&name](QByteArrayView written)
    {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        written = written.trimmed();
        if (written.size() != name.size())
            return false;
        for (qsizetype i = 0; i < written.size(); ++i)
        {
            if (lower(written[i]) != lower(name[i]))
                return false;
        }
        return true;
    };
    const QByteArrayView block(headerBlock);
    const auto lineEnd = [&block](qsizetype from)
    {
        const qsizetype end = block.indexOf('\n', from);
        return end < 0 ? block.size() : end;
    };
    for (qsizetype start = 0; start < block.size();)
    {
        const qsizetype end = lineEnd(start);
        const QByteArrayView line = block.sliced(start, end - start);
        start = end + 1;
        const qsizetype colon = line.indexOf(':');
        if (line.isEmpty() || isBlank(line.front()) || colon < 0 || !isNamed(line.first(colon)))
            continue;
        QByteArray value = line.sliced(colon + 1).toByteArray();
        // Its folded lines follow it.
        while (start < block.size() && isBlank(block[start]))
        {
            const qsizetype next = lineEnd(start);
            if (value.endsWith('\r'))
                value.chop(1);
            value += block.sliced(start, next - start);
            start = next + 1;
        }
        if (value.endsWith('\r'))
            value.chop(1);
        // SetHeaders writes "Name: value": the one space after the colon belongs to the line, not the value.
        if (value.startsWith(' '))
            value.remove(0, 1);
        return value.isNull() ? QByteArray("") : value;
    }
    return QByteArray();
}

CJournalRecord CJournalledStore::Describe(const QString& folderId, const QString& messageId,
                                          QByteArray* content, QString* sha256)
{
    return Describe(m_inner->MessageInfo(folderId, messageId), folderId, messageId, content, sha256);
}

CJournalRecord CJournalledStore::DescribeWithHead(const QString& folderId, const QString& messageId,
                                                  QByteArray* block)
{
    // Up to this size one read of the whole message serves both; a larger one has its head read alone.
    constexpr qint64 kReadOnce = qint64(1) << 20;
    const ST_BACKEND_MESSAGE info = m_inner->MessageInfo(folderId, messageId);
    qint64 knownSize = 0;
    QString knownSha256;
    if (m_inner->KnownContent(folderId, messageId, &knownSize, &knownSha256, block))
        return Describe(info, knownSize, knownSha256);
    if (info.Size <= kReadOnce)
    {
        const CFdGuard file(m_inner->OpenMessageFile(folderId, messageId));
        if (file.Fd() >= 0)
        {
            QByteArray content;
            content.reserve(qsizetype(info.Size));
            if (!CPosixFile::ReadPieces(file.Fd(),
                                        [&content](QByteArrayView piece) { content.append(piece); }))
                throw CannotRead(folderId, messageId, errno);
            const qsizetype end = CHeaderBlock::FindEnd(content);
            *block = end < 0 ? content : content.left(end);
            return Describe(info, qint64(content.size()), Hash(content));
        }
    }
    CJournalRecord before = Describe(info, folderId, messageId, nullptr);
    *block = HeaderBlock(folderId, messageId);
    return before;
}

CJournalRecord CJournalledStore::Describe(const ST_BACKEND_MESSAGE& info, const QString& folderId,
                                          const QString& messageId, QByteArray* content, QString* sha256)
{
    qint64 size = 0;
    QString hash;
    if (content)
    {
        *content = m_inner->ReadMessage(folderId, messageId);
        size = content->size();
        hash = Hash(*content);
    }
    else
    {
        // Hashed a piece at a time, or known to the store: a large message is never held whole.
        hash = m_inner->ContentHash(folderId, messageId, &size);
    }
    if (sha256)
        *sha256 = hash;
    return Describe(info, size, hash);
}

CJournalRecord CJournalledStore::Describe(const ST_BACKEND_MESSAGE& info, qint64 size, const QString& sha256)
{
    CJournalRecord record;
    record.AddBool(QLatin1StringView("seen"), info.Seen)
        .AddBool(QLatin1StringView("flagged"), info.Flagged)
        .AddBool(QLatin1StringView("answered"), info.Answered)
        .AddText(QLatin1StringView("other"), info.OtherFlags)
        .AddTexts(QLatin1StringView("keywords"), info.Keywords)
        .AddText(QLatin1StringView("time"), CRunJournal::TimeText(info.FileTime))
        .AddInt(QLatin1StringView("size"), size)
        .AddText(QLatin1StringView("sha256"), sha256);
    return record;
}

// Takes the error number as an argument, since putting the message together may change errno.
CStoreError CJournalledStore::CannotRead(const QString& folderId, const QString& messageId, int error) const
{
    return CStoreError(
        QStringLiteral("message %1 in folder \"%2\" of store \"%3\" cannot be read: %4")
            .arg(messageId, folderId, m_inner->DisplayName(), QString::fromLocal8Bit(std::strerror(error))));
}

// Reads just as far as the empty line that ends the header, 64 KiB at a time, so that a large
// message need not be held whole. A message without a file is read whole and cut.
QByteArray CJournalledStore::HeaderBlock(const QString& folderId, const QString& messageId)
{
    const CFdGuard file(m_inner->OpenMessageFile(folderId, messageId));
    if (file.Fd() < 0)
    {
        const QByteArray content = m_inner->ReadMessage(folderId, messageId);
        const qsizetype end = CHeaderBlock::FindEnd(content);
        return end < 0 ? content : content.left(end);
    }
    QByteArray data;
    // Lives outside the loop because HeadLength gets it again on each round, as the data grows.
    qsizetype resume = 0;
    char buffer[65536];
    for (;;)
    {
        if (CHeaderBlock::HeadLength(data, &resume) >= 0)
            return data.left(CHeaderBlock::FindEnd(data));
        const ssize_t n = ::read(file.Fd(), buffer, sizeof buffer);
        // A signal cut the read short before it gave any bytes: try again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw CannotRead(folderId, messageId, errno);
        if (n == 0)
            return data; // no empty line: every byte is header
        data.append(buffer, n);
    }
}

CJournalRecord CJournalledStore::DescribeIfThere(const QString& folderId, const QString& messageId)
{
    // The change is made: a message that cannot be read back now leaves its state unknown, which
    // undo treats as a conflict, but never fails the change itself.
    try
    {
        return Describe(folderId, messageId);
    }
    catch (const CStoreError&)
    {
        return CJournalRecord();
    }
}

CJournalRecord CJournalledStore::Record(const char* op, const QString& folderId,
                                        const QString& messageId) const
{
    CJournalRecord record;
    record.AddText(QLatin1StringView("op"), QString::fromLatin1(op))
        .AddText(QLatin1StringView("store"), m_inner->StoreId())
        .AddText(QLatin1StringView("storeName"), m_inner->DisplayName())
        .AddText(QLatin1StringView("folder"), folderId);
    if (!messageId.isNull())
        record.AddText(QLatin1StringView("item"), messageId);
    return record;
}

// The claim comes first, because finishing earlier runs may delete messages and needs the store
// held for changes. When it is refused, nothing is looked at and a later call may try again.
bool CJournalledStore::LockForChanges(QString* reason)
{
    if (!m_inner->LockForChanges(reason))
        return false;
    if (!m_earlierRunsFinished)
    {
        // Set before the work, so that it is tried once per object, even if it ends in an
        // exception.
        m_earlierRunsFinished = true;
        FinishEarlierRuns();
    }
    return true;
}

void CJournalledStore::FinishEarlierRuns()
{
    const QString storeId = m_inner->StoreId();
    const QList<CJournalFile> history = CJournalFile::History();
    // A run an undo has begun to take back is the undo's to finish.
    QSet<QString> takenBack;
    // Every place a journal names a message of this store at: no such message is what a change that
    // was not finished made.
    QSet<QString> known;
    // This pass must cover all runs before the next begins: a message that a later run made or
    // used must not be mistaken for the product of an earlier run's open change.
    for (const CJournalFile& run : history)
    {
        if (!run.Undoes().isEmpty())
            takenBack.insert(run.Undoes());
        for (const ST_JOURNAL_CHANGE& change : run.Changes())
        {
            if (Text(change.Begin, "store") != storeId)
                continue;
            // The message named at the beginning is known whether or not the change was made,
            // which also keeps an original from being taken for its own copy.
            known.insert(Place(Text(change.Begin, "folder"), Text(change.Begin, "item")));
            if (change.HasDone)
                known.insert(Place(Text(change.Done, "folder"), Text(change.Done, "item")));
        }
    }
    for (const CJournalFile& run : history)
    {
        // This run's own changes are still being made, and an undo run is not finished here
        // either.
        if (run.Id() == m_journal->Id() || !run.Undoes().isEmpty() || takenBack.contains(run.Id()))
            continue;
        for (const ST_JOURNAL_CHANGE& change : run.Changes())
        {
            // Just the changes with neither outcome are open, and other stores' changes are left
            // for when those stores are claimed.
            if (change.HasDone || change.Failed || Text(change.Begin, "store") != storeId)
                continue;
            try
            {
                // An error in one change is logged below and the next one is still tried.
                FinishChange(run.Id(), change, known);
            }
            catch (const CStoreError& error)
            {
                qCWarning(lcStore).noquote() << "change" << change.Seq << "of run" << run.Id()
                                             << "that was not finished is left as it is:" << error.Message();
            }
        }
    }
}

bool CJournalledStore::FinishChange(const QString& runId, const ST_JOURNAL_CHANGE& change,
                                    const QSet<QString>& known)
{
    const QJsonObject& begin = change.Begin;
    const QString op = Text(begin, "op");
    const bool move = op == QLatin1String("move");
    if (!move && op != QLatin1String("headers"))
        return false;
    const QJsonObject before = begin.value(QStringLiteral("before")).toObject();
    const QString folder = Text(begin, "folder");
    const QString item = Text(begin, "item");
    const QString target = move ? Text(begin, "target") : folder;
    const QString hash = Text(before, "sha256");
    const QString time = Text(before, "time");
    QList<ST_BACKEND_HEADER> oldFields;
    QList<ST_BACKEND_HEADER> newFields;
    for (const QJsonValue& field : begin.value(QStringLiteral("fields")).toArray())
    {
        const QJsonObject f = field.toObject();
        const QJsonValue oldValue = f.value(QStringLiteral("old"));
        const QJsonValue newValue = f.value(QStringLiteral("new"));
        oldFields.append({Text(f, "name").toLatin1(),
                          oldValue.isString() ? oldValue.toString().toLatin1() : QByteArray()});
        newFields.append({Text(f, "name").toLatin1(),
                          newValue.isString() ? newValue.toString().toLatin1() : QByteArray()});
    }
    if (hash.isEmpty() || item.isEmpty() || target.isEmpty())
        return false;

    bool originalThere = false;
    bool originalAsBefore = false;
    QByteArray originalId; // its Message-ID, while it is as before
    try
    {
        const QByteArray original = m_inner->ReadMessage(folder, item);
        originalAsBefore = Hash(original) == hash;
        originalThere = true;
        if (originalAsBefore)
        {
            const qsizetype end = CHeaderBlock::FindEnd(original);
            originalId = FieldValue(end < 0 ? original : original.left(end), "Message-ID");
        }
    }
    catch (const CStoreError&)
    {
    }
    // What the change made holds the original's bytes (a move), or the original's with the new field
    // values: those values and the old ones put back give the original's bytes (a rewrite).
    const auto made = [&](const QString& id)
    {
        if (move)
            return Hash(m_inner->ReadMessage(target, id)) == hash;
        const QByteArray block = m_inner->ReadHeaderBlock(target, id);
        for (const ST_BACKEND_HEADER& field : newFields)
        {
            const QByteArray now = FieldValue(block, field.first);
            if (now.isNull() != field.second.isNull() || now != field.second)
                return false;
        }
        return Hash(CHeaderBlock::SetFields(m_inner->ReadMessage(target, id), oldFields)) == hash;
    };
    QString product;
    if (!move && originalThere && !originalAsBefore && made(item))
    {
        // Rewritten in place.
        product = item;
    }
    else
    {
        // Stored anew: a message no journal names, stored when the original was.
        QStringList otherTimes;
        for (const ST_BACKEND_MESSAGE& message : m_inner->ListMessages(target))
        {
            if (known.contains(Place(target, message.Id)))
                continue;
            if (!time.isEmpty() && CRunJournal::TimeText(message.FileTime) != time)
            {
                otherTimes.append(message.Id);
                continue;
            }
            try
            {
                if (made(message.Id))
                    product = message.Id;
            }
            catch (const CStoreError&)
            {
                // Gone meanwhile: not the one looked for.
            }
        }
        // A server may tell another time for what the change stored: Dovecot, taking over the lock of a
        // session killed while it stored there, can give that message the time of the one it stores
        // next. The original as it was would be changed again, so a message no journal names that
        // holds what the change makes is taken whatever its time (those with another Message-ID are
        // passed over on their header blocks alone).
        for (qsizetype i = 0; product.isEmpty() && originalAsBefore && i < otherTimes.size(); ++i)
        {
            try
            {
                if (FieldValue(m_inner->ReadHeaderBlock(target, otherTimes[i]), "Message-ID") == originalId &&
                    made(otherTimes[i]))
                    product = otherTimes[i];
            }
            catch (const CStoreError&)
            {
            }
        }
    }
    if (product.isEmpty())
    {
        if (!originalAsBefore)
            return false; // gone, or changed by another program: undo judges it
        if (!CRunJournal::AppendTo(runId,
                                   {{QStringLiteral("type"), QStringLiteral("failed")},
                                    {QStringLiteral("seq"), change.Seq},
                                    {QStringLiteral("error"),
                                     QStringLiteral("not made: the message is as it was (found by run %1)")
                                         .arg(m_journal->Id())}}))
            return false;
        qCInfo(lcStore).noquote() << "change" << change.Seq << "of run" << runId << "was not made";
        return true;
    }
    // The original goes only as it was when the change began: its bytes are in the new message.
    if (product != item && originalAsBefore)
        m_inner->DeleteMessage(folder, item);
    const bool recorded =
        CRunJournal::AppendTo(runId, {{QStringLiteral("type"), QStringLiteral("done")},
                                      {QStringLiteral("seq"), change.Seq},
                                      {QStringLiteral("folder"), target},
                                      {QStringLiteral("item"), product},
                                      {QStringLiteral("after"), DescribeIfThere(target, product).ToObject()},
                                      {QStringLiteral("finishedBy"), m_journal->Id()}});
    qCInfo(lcStore).noquote() << "change" << change.Seq << "of run" << runId << "was finished: the message is"
                              << product << "in" << target;
    return recorded;
}

void CJournalledStore::SetFlags(const QString& folderId, const QString& messageId, bool seen, bool flagged)
{
    const ST_BACKEND_MESSAGE info = m_inner->MessageInfo(folderId, messageId);
    if (info.Seen == seen && info.Flagged == flagged)
    {
        // Nothing a user sees changes: there is nothing to take back.
        m_inner->SetFlags(folderId, messageId, seen, flagged);
        return;
    }
    qint64 size = 0;
    const QString sha256 = m_inner->ContentHash(folderId, messageId, &size);
    CJournalRecord record = Record("flags", folderId, messageId);
    record.AddObject(QLatin1StringView("before"), Describe(info, size, sha256));
    CJournalRecord set;
    set.AddBool(QLatin1StringView("seen"), seen).AddBool(QLatin1StringView("flagged"), flagged);
    record.AddObject(QLatin1StringView("set"), set);
    const qint64 seq = BeginChange(record);
    try
    {
        m_inner->SetFlags(folderId, messageId, seen, flagged);
    }
    catch (const CStoreError& error)
    {
        Failed(seq, error);
        throw;
    }
    // Only the two flags change.
    ST_BACKEND_MESSAGE after = info;
    after.Seen = seen;
    after.Flagged = flagged;
    DoneChange(seq, false, folderId, messageId, Describe(after, size, sha256));
}

void CJournalledStore::SetAnswered(const QString& folderId, const QString& messageId, bool answered)
{
    const ST_BACKEND_MESSAGE info = m_inner->MessageInfo(folderId, messageId);
    if (info.Answered == answered)
    {
        m_inner->SetAnswered(folderId, messageId, answered);
        return;
    }
    CJournalRecord record = Record("answered", folderId, messageId);
    record.AddObject(QLatin1StringView("before"), Describe(info, folderId, messageId, nullptr));
    record.AddObject(QLatin1StringView("set"),
                     CJournalRecord().AddBool(QLatin1StringView("answered"), answered));
    const qint64 seq = BeginChange(record);
    try
    {
        m_inner->SetAnswered(folderId, messageId, answered);
    }
    catch (const CStoreError& error)
    {
        Failed(seq, error);
        throw;
    }
    DoneChange(seq, false, folderId, messageId, DescribeIfThere(folderId, messageId));
}

void CJournalledStore::SetKeywords(const QString& folderId, const QString& messageId,
                                   const QStringList& keywords)
{
    FlushFirst();
    const ST_BACKEND_MESSAGE info = m_inner->MessageInfo(folderId, messageId);
    if (info.Keywords == keywords)
    {
        m_inner->SetKeywords(folderId, messageId, keywords);
        return;
    }
    CJournalRecord record = Record("keywords", folderId, messageId);
    record.AddObject(QLatin1StringView("before"), Describe(info, folderId, messageId, nullptr));
    record.AddObject(QLatin1StringView("set"),
                     CJournalRecord().AddTexts(QLatin1StringView("keywords"), keywords));
    const qint64 seq = m_journal->Begin(record);
    try
    {
        m_inner->SetKeywords(folderId, messageId, keywords);
    }
    catch (const CStoreError& error)
    {
        Failed(seq, error);
        throw;
    }
    m_journal->Done(seq, DoneFields(folderId, messageId, DescribeIfThere(folderId, messageId)));
}

QString CJournalledStore::SetHeaders(const QString& folderId, const QString& messageId,
                                     const QList<ST_BACKEND_HEADER>& headers)
{
    QByteArray block;
    const CJournalRecord before = DescribeWithHead(folderId, messageId, &block);
    QList<CJournalRecord> fields;
    fields.reserve(headers.size());
    bool changes = false;
    for (const ST_BACKEND_HEADER& header : headers)
    {
        const QByteArray old = FieldValue(block, header.first);
        changes = changes || old.isNull() != header.second.isNull() || old != header.second;
        CJournalRecord field;
        field.AddText(QLatin1StringView("name"), QString::fromLatin1(header.first))
            .AddLatin1OrNull(QLatin1StringView("old"), old)
            .AddLatin1OrNull(QLatin1StringView("new"), header.second);
        fields.append(std::move(field));
    }
    if (!changes)
        return m_inner->SetHeaders(folderId, messageId, headers);
    CJournalRecord record = Record("headers", folderId, messageId);
    record.AddObject(QLatin1StringView("before"), before);
    record.AddObjects(QLatin1StringView("fields"), fields);
    const qint64 seq = BeginChange(record);
    QString after;
    try
    {
        // A store that rewrites a message as a new one (IMAP) gives it a new id.
        after = m_inner->SetHeaders(folderId, messageId, headers);
    }
    catch (const CStoreError& error)
    {
        Failed(seq, error);
        throw;
    }
    DoneChange(seq, true, folderId, after, DescribeIfThere(folderId, after));
    return after;
}

void CJournalledStore::DeleteMessage(const QString& folderId, const QString& messageId)
{
    FlushFirst();
    // A message with a file of its own goes to the quarantine a piece at a time, else it is read whole.
    const int from = m_inner->OpenMessageFile(folderId, messageId);
    const CFdGuard closer(from);
    QByteArray content;
    QString sha256;
    const CJournalRecord before = Describe(folderId, messageId, from >= 0 ? nullptr : &content, &sha256);
    const QString folder = m_journal->QuarantineFolder();
    const QString name = sha256.left(16) + QLatin1Char('-') +
                         QString::number(QRandomGenerator::global()->generate64(), 16) +
                         QStringLiteral(".eml");
    CJournalRecord record = Record("delete", folderId, messageId);
    record.AddObject(QLatin1StringView("before"), before);
    record.AddText(QLatin1StringView("quarantine"), name);
    const qint64 seq = m_journal->Begin(record);
    int error = 0;
    CSha256 copied;
    if (!WriteDurably(folder, name, content, from, &copied, &error))
    {
        const QString why =
            QStringLiteral("the message cannot be kept in the quarantine %1: %2; it was not deleted")
                .arg(folder, QString::fromLocal8Bit(std::strerror(error)));
        Failed(seq, why);
        throw CStoreError(why);
    }
    // What was kept must be what the record describes: a message changed between the two reads stays.
    if (from >= 0 && QString::fromLatin1(copied.Result().toHex()) != sha256)
    {
        QFile::remove(folder + QLatin1Char('/') + name);
        const QString why =
            QStringLiteral("the message changed while it was kept in the quarantine; it was not deleted");
        Failed(seq, why);
        throw CStoreError(why);
    }
    try
    {
        m_inner->DeleteMessage(folderId, messageId);
    }
    catch (const CStoreError& e)
    {
        // The quarantine holds only messages that were deleted, or may have been.
        if (!e.ChangeMayBeMade())
            QFile::remove(folder + QLatin1Char('/') + name);
        Failed(seq, e);
        throw;
    }
    m_journal->Done(seq, CJournalRecord()
                             .AddText(QLatin1StringView("folder"), folderId)
                             .AddText(QLatin1StringView("item"), messageId));
}

QString CJournalledStore::CopyMessage(const QString& folderId, const QString& messageId,
                                      const QString& targetFolderId)
{
    CJournalRecord record = Record("copy", folderId, messageId);
    record.AddObject(QLatin1StringView("before"), Describe(folderId, messageId));
    record.AddText(QLatin1StringView("target"), targetFolderId);
    const qint64 seq = BeginChange(record);
    QString copyId;
    try
    {
        copyId = m_inner->CopyMessage(folderId, messageId, targetFolderId);
    }
    catch (const CStoreError& error)
    {
        Failed(seq, error);
        throw;
    }
    DoneChange(seq, true, targetFolderId, copyId, DescribeIfThere(targetFolderId, copyId));
    return copyId;
}

QString CJournalledStore::MoveMessage(const QString& folderId, const QString& messageId,
                                      const QString& targetFolderId)
{
    FlushFirst();
    CJournalRecord record = Record("move", folderId, messageId);
    record.AddObject(QLatin1StringView("before"), Describe(folderId, messageId));
    record.AddText(QLatin1StringView("target"), targetFolderId);
    const qint64 seq = m_journal->Begin(record);
    QString movedId;
    try
    {
        movedId = m_inner->MoveMessage(folderId, messageId, targetFolderId);
    }
    catch (const CStoreError& error)
    {
        Failed(seq, error);
        throw;
    }
    m_journal->Done(seq, DoneFields(targetFolderId, movedId, DescribeIfThere(targetFolderId, movedId)));
    return movedId;
}

// Compares the shown name exactly, letter case included, and gives a null id when no child has it.
QString CJournalledStore::ChildNamed(const QString& parentId, const QString& name)
{
    for (const QString& child : m_inner->ChildFolderIds(parentId))
    {
        if (m_inner->FolderName(child) == name)
            return child;
    }
    return QString();
}

QString CJournalledStore::FolderMade(const QString& parentId, const QString& name,
                                     const std::function<QString()>& make)
{
    FlushFirst();
    CJournalRecord record = Record("folder", parentId, QString());
    record.AddText(QLatin1StringView("name"), name);
    const qint64 seq = m_journal->Begin(record);
    QString id;
    try
    {
        id = make();
    }
    catch (const CStoreError& error)
    {
        Failed(seq, error);
        throw;
    }
    m_journal->Done(seq, CJournalRecord().AddText(QLatin1StringView("folder"), id));
    return id;
}

QString CJournalledStore::CreateFolder(const QString& parentId, const QString& name)
{
    // With the parent missing or the name taken, the inner store gives its answer and nothing is
    // journalled. A folder that was there before the run is thus not recorded as made by it.
    if (!m_inner->FolderExists(parentId) || !ChildNamed(parentId, name).isEmpty())
        return m_inner->CreateFolder(parentId, name);
    return FolderMade(parentId, name, [&] { return m_inner->CreateFolder(parentId, name); });
}

QString CJournalledStore::DeletedItemsFolderId(bool createWhenMissing)
{
    // Asks without creating first, so that a record is written only when a folder is about to be
    // made.
    const QString existing = m_inner->DeletedItemsFolderId(false);
    if (!existing.isEmpty() || !createWhenMissing)
        return existing;
    // The store names the folder it makes; the journal needs the name before, to find it after a crash.
    const QString root = m_inner->RootFolderId();
    return FolderMade(root, QStringLiteral("Trash"), [&] { return m_inner->DeletedItemsFolderId(true); });
}

void CJournalledStore::DeleteFolder(const QString& folderId)
{
    FlushFirst();
    const QString parentId = m_inner->ParentFolderId(folderId);
    CJournalRecord record = Record("unfolder", parentId, QString());
    record.AddText(QLatin1StringView("name"), m_inner->FolderName(folderId));
    record.AddText(QLatin1StringView("removed"), folderId);
    const qint64 seq = m_journal->Begin(record);
    try
    {
        m_inner->DeleteFolder(folderId);
    }
    catch (const CStoreError& error)
    {
        Failed(seq, error);
        throw;
    }
    m_journal->Done(seq, CJournalRecord().AddText(QLatin1StringView("folder"), folderId));
}

void CJournalledStore::Failed(qint64 seq, const CStoreError& error)
{
    // A change that may have reached the store stays begun and not done: undo, and the next run
    // that claims the store, look at the store to learn whether it was made.
    if (!error.ChangeMayBeMade())
        Failed(seq, error.Message());
}

void CJournalledStore::Failed(qint64 seq, const QString& why)
{
    // CJournalFile::Read joins this record to its begin record by the number and marks the change
    // as failed, so that no later run tries to finish it.
    m_journal->Append({{QStringLiteral("type"), QStringLiteral("failed")},
                       {QStringLiteral("seq"), seq},
                       {QStringLiteral("error"), why}});
}

QString CJournalledStore::Added(const QString& folderId, const QByteArray& data,
                                const ST_BACKEND_MESSAGE& state, const std::function<QString()>& add)
{
    FlushFirst();
    CJournalRecord record = Record("add", folderId, QString());
    record.AddObject(QLatin1StringView("before"), CJournalRecord()
                                                      .AddBool(QLatin1StringView("seen"), state.Seen)
                                                      .AddBool(QLatin1StringView("flagged"), state.Flagged)
                                                      .AddText(QLatin1StringView("other"), state.OtherFlags)
                                                      .AddTexts(QLatin1StringView("keywords"), state.Keywords)
                                                      .AddInt(QLatin1StringView("size"), qint64(data.size()))
                                                      .AddText(QLatin1StringView("sha256"), Hash(data)));
    const qint64 seq = m_journal->Begin(record);
    QString id;
    try
    {
        id = add();
    }
    catch (const CStoreError& error)
    {
        Failed(seq, error);
        throw;
    }
    m_journal->Done(seq, DoneFields(folderId, id, DescribeIfThere(folderId, id)));
    return id;
}

QString CJournalledStore::AddMessage(const QString& folderId, const QByteArray& data, bool seen, bool flagged)
{
    // Serves the record alone; the store gets the two flags directly. The remaining fields keep
    // their defaults.
    ST_BACKEND_MESSAGE state;
    state.Seen = seen;
    state.Flagged = flagged;
    return Added(folderId, data, state, [&] { return m_inner->AddMessage(folderId, data, seen, flagged); });
}

QString CJournalledStore::RestoreMessage(const QString& folderId, const QByteArray& data,
                                         const ST_BACKEND_MESSAGE& state)
{
    return Added(folderId, data, state, [&] { return m_inner->RestoreMessage(folderId, data, state); });
}

bool CJournalledStore::StartBatch(const ST_WRITE_BATCH& batch)
{
    ST_WRITE_BATCH wrapped = batch;
    wrapped.BeforeApply = [this, before = batch.BeforeApply]
    {
        // The changes this flush puts in place: those asked for after it may wait in the next batch
        // while this one is applied, and are told done only by their own flush.
        m_flushing.append(std::exchange(m_deferred, {}));
        if (before)
            before();
    };
    // Their records, asked for before the flush, are made durable with the new files by the store,
    // while this thread goes on: on the file system of the new files, that costs no sync of its own.
    wrapped.Durable = [this] { return m_journal->WrittenThrough(m_journal->Mark()); };
    wrapped.AfterApply = [this, after = batch.AfterApply](const QList<ST_BATCH_FAILURE>& failures)
    {
        Applied(failures);
        if (after)
            after(failures);
    };
    m_batching = m_inner->StartBatch(wrapped);
    return m_batching;
}

void CJournalledStore::FlushBatch()
{
    if (m_batching)
        m_inner->FlushBatch();
}

void CJournalledStore::EndBatch()
{
    if (!m_batching)
        return;
    // Cleared before the inner call, so that a second call, such as the destructor's after this
    // one threw, returns at once.
    m_batching = false;
    m_inner->EndBatch();
    // The last "done" records are made durable too, so that a finished run reads as finished.
    m_journal->Sync();
}

qint64 CJournalledStore::BeginChange(const CJournalRecord& record)
{
    // A waiting change is made only after the flush has synced the journal.
    return m_journal->Begin(record, !m_batching);
}

void CJournalledStore::DoneChange(qint64 seq, bool content, const QString& folderId, const QString& itemId,
                                  const CJournalRecord& after)
{
    CJournalRecord done = DoneFields(folderId, itemId, after);
    if (!m_batching)
    {
        m_journal->Done(seq, std::move(done));
        return;
    }
    m_deferred.append({seq, folderId, itemId, content, std::move(done)});
}

// Called before a change that does not wait. Changes begun earlier are applied and closed first,
// which keeps store and journal in the order of the calls.
void CJournalledStore::FlushFirst()
{
    if (m_batching)
        m_inner->FlushBatch();
}

void CJournalledStore::Applied(const QList<ST_BATCH_FAILURE>& failures)
{
    QHash<QString, const ST_BATCH_FAILURE*> failed;
    for (const ST_BATCH_FAILURE& failure : failures)
        failed.insert(failure.FolderId + QLatin1Char('\n') + failure.MessageId, &failure);
    const QList<ST_DEFERRED> deferred = m_flushing.isEmpty() ? QList<ST_DEFERRED>() : m_flushing.takeFirst();
    // The done records go out together, in their order: synced with the next flush's records, or
    // when the batch ends.
    QList<QPair<qint64, CJournalRecord>> done;
    for (const ST_DEFERRED& change : deferred)
    {
        const ST_BATCH_FAILURE* failure =
            failed.value(change.FolderId + QLatin1Char('\n') + change.MessageId);
        if (!failure || (change.Content && failure->ContentMade))
        {
            done.append({change.Seq, change.Done});
            continue;
        }
        m_journal->DoneAll(std::exchange(done, {}));
        qCWarning(lcStore).noquote() << failure->Error;
        try
        {
            Failed(change.Seq, failure->Error);
        }
        catch (const CStoreError& error)
        {
            qCWarning(lcStore).noquote() << error.Message();
        }
    }
    m_journal->DoneAll(done);
}
