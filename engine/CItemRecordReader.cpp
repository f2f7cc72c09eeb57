#include "engine/CItemRecordReader.h"

#include "base/TextCase.h"
#include "engine/COstrelOutlookFile.h"
#include "mailstore/backend/CMessageSource.h"
#include "mailstore/dispatch/CRdoMailRef.h"
#include "mailstore/dispatch/DispIds.h"
#include "mailstore/mime/CBodyTextHash.h"
#include "mailstore/mime/CGMimeLibrary.h"
#include "mailstore/mime/CMimeMessage.h"

#include <QDataStream>
#include <QIODevice>
#include <QScopeGuard>
#include <QVarLengthArray>
#include <QtEndian>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>

namespace
{
// Bumped whenever a record's meaning changes, so that records of an older program are read again.
constexpr quint8 kRecordFormat = 3;

constexpr quint32 Bit(int word)
{
    return 1u << word;
}

// The words every record holds: the subject and sender are kept anyway, the day costs nothing.
constexpr quint32 kAlwaysWords = Bit(ST_ITEM_RECORD::WORD_SUBJECT) | Bit(ST_ITEM_RECORD::WORD_SENDER_EMAIL) |
                                 Bit(ST_ITEM_RECORD::WORD_SEND_DATE);

QString Doubled(QString text)
{
    text.replace(QLatin1Char('\''), QStringLiteral("''"));
    return text;
}

// The words of mask that depend only on what every record holds.
void FillCommonWords(ST_ITEM_RECORD& record)
{
    quint32* w = record.Words;
    w[ST_ITEM_RECORD::WORD_SUBJECT] = COstrelOutlookFile::HashText(AsciiLower(record.Subject));
    w[ST_ITEM_RECORD::WORD_SENDER_EMAIL] = COstrelOutlookFile::HashText(AsciiLower(record.SenderEmail));
    w[ST_ITEM_RECORD::WORD_SEND_DATE] =
        record.Received.IsValid() ? quint32(qint32(std::trunc(record.Received.GetDate()))) : 0;
    record.WordMask |= kAlwaysWords;
}

// The words of mask that read more of the item; each getter is called only when its word is asked for.
// bodyWords(plain, unformatted) sets the body's words through the pointers that are not null.
template <typename SenderName, typename DisplayTo, typename Header, typename BodyWords>
void FillAskedWords(ST_ITEM_RECORD& record, quint32 mask, SenderName senderName, DisplayTo displayTo,
                    Header header, BodyWords bodyWords)
{
    quint32* w = record.Words;
    if (mask & Bit(ST_ITEM_RECORD::WORD_SENDER_NAME))
        w[ST_ITEM_RECORD::WORD_SENDER_NAME] = COstrelOutlookFile::HashText(AsciiLower(senderName()));
    if (mask & Bit(ST_ITEM_RECORD::WORD_RECEIVER_NAMES))
        w[ST_ITEM_RECORD::WORD_RECEIVER_NAMES] = COstrelOutlookFile::HashText(AsciiLower(displayTo()));
    if (mask & Bit(ST_ITEM_RECORD::WORD_HEADER))
        w[ST_ITEM_RECORD::WORD_HEADER] = COstrelOutlookFile::HashText(AsciiLower(header()));
    if (mask & (Bit(ST_ITEM_RECORD::WORD_BODY) | Bit(ST_ITEM_RECORD::WORD_BODY_UNFORMATTED)))
    {
        bodyWords((mask & Bit(ST_ITEM_RECORD::WORD_BODY)) ? &w[ST_ITEM_RECORD::WORD_BODY] : nullptr,
                  (mask & Bit(ST_ITEM_RECORD::WORD_BODY_UNFORMATTED))
                      ? &w[ST_ITEM_RECORD::WORD_BODY_UNFORMATTED]
                      : nullptr);
    }
    record.WordMask |= mask;
}
} // namespace

quint32 CItemRecordReader::WordMaskFor(bool senderName, bool receiverNames, bool header, bool text,
                                       bool ignoreFormat)
{
    quint32 mask = kAlwaysWords;
    if (senderName)
        mask |= Bit(ST_ITEM_RECORD::WORD_SENDER_NAME);
    if (receiverNames)
        mask |= Bit(ST_ITEM_RECORD::WORD_RECEIVER_NAMES);
    if (header)
        mask |= Bit(ST_ITEM_RECORD::WORD_HEADER);
    if (text)
        mask |= Bit(ignoreFormat ? ST_ITEM_RECORD::WORD_BODY_UNFORMATTED : ST_ITEM_RECORD::WORD_BODY);
    return mask;
}

ST_ITEM_RECORD CItemRecordReader::FromMessage(const CMimeMessage& message, const ST_BACKEND_MESSAGE& listed,
                                              quint32 mask)
{
    ST_ITEM_RECORD record;
    record.Subject = message.Subject();
    record.SenderEmail = message.SenderEmail();
    record.MessageClass = message.MessageClass();
    record.MessageId = Doubled(message.MessageId());
    const COleDateTime received = message.ReceivedTime();
    // As the component answers: without a usable date the file time stands in.
    record.Received = received.IsValid() ? received : COleDateTime::FromDateTime(listed.FileTime);
    FillCommonWords(record);
    FillAskedWords(
        record, mask, [&] { return message.SenderName(); }, [&] { return message.DisplayTo(); },
        [&] { return Doubled(message.HeaderBlock()); },
        [&](quint32* plain, quint32* unformatted)
        {
            // The body is hashed as it is read: a large one is never held as text. The record
            // holds only the words.
            CBodyTextHash plainHash(false, false);
            CBodyTextHash unformattedHash(true, false);
            message.ReadBody(
                [&](QStringView piece)
                {
                    if (plain)
                        plainHash.Add(piece);
                    if (unformatted)
                        unformattedHash.Add(piece);
                });
            if (plain)
                *plain = plainHash.Word();
            if (unformatted)
                *unformatted = unformattedHash.Word();
        });
    return record;
}

ST_ITEM_RECORD CItemRecordReader::FromItem(const CRdoMailRef& item, quint32 mask)
{
    ST_ITEM_RECORD record;
    record.Subject = item.GetSubject();
    record.SenderEmail = item.GetSenderEmailAddress();
    record.MessageClass = item.GetMessageClass();
    record.MessageId = COstrelOutlookFile::GetNamedProperty(item, QString::fromLatin1(PROPNAME_MESSAGE_ID));
    record.Received = item.GetReceivedTime();
    FillCommonWords(record);
    FillAskedWords(
        record, mask, [&] { return item.GetSenderName(); }, [&] { return item.GetDisplayTo(); },
        [&] { return COstrelOutlookFile::GetNamedProperty(item, PropTagName(PROPTAG_TRANSPORT_HEADERS)); },
        [&](quint32* plain, quint32* unformatted)
        {
            const QString text = item.GetBody();
            if (plain)
                *plain = COstrelOutlookFile::HashText(COstrelOutlookFile::NormalizeBodyText(text, false));
            if (unformatted)
                *unformatted =
                    COstrelOutlookFile::HashText(COstrelOutlookFile::NormalizeBodyText(text, true));
        });
    return record;
}

ST_ITEM_SLIM CItemRecordReader::Slim(const ST_ITEM_RECORD& record)
{
    ST_ITEM_SLIM slim;
    slim.LowerSubject = CCompactText(AsciiLower(record.Subject));
    slim.LowerSenderEmail = CCompactText(AsciiLower(record.SenderEmail));
    slim.Received = record.Received;
    std::copy(std::begin(record.Words), std::end(record.Words), std::begin(slim.Words));
    slim.WordMask = record.WordMask;
    if (!record.MessageId.isEmpty())
        slim.MessageIdKey = std::max<quint64>(1, qHash(record.MessageId));
    slim.SkippedClass = COstrelOutlookFile::IsSkippedMessageClass(record.MessageClass);
    return slim;
}

QByteArray CItemRecordReader::Encode(const ST_ITEM_RECORD& record)
{
    // Texts are kept as UTF-8, half the size of UTF-16 for most mail; a text that UTF-8 cannot give
    // back exactly is not remembered at all.
    for (const QString* text :
         {&record.Subject, &record.SenderEmail, &record.MessageClass, &record.MessageId})
    {
        if (!text->isValidUtf16())
            return QByteArray();
    }
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << kRecordFormat << record.WordMask;
    for (quint32 word : record.Words)
        out << word;
    out << quint8(record.Received.IsValid()) << record.Received.GetDate() << record.Subject.toUtf8()
        << record.SenderEmail.toUtf8() << record.MessageClass.toUtf8() << record.MessageId.toUtf8();
    return bytes;
}

bool CItemRecordReader::Decode(const QByteArray& bytes, ST_ITEM_RECORD* record)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    quint8 format = 0;
    in >> format;
    if (format != kRecordFormat)
        return false;
    ST_ITEM_RECORD r;
    in >> r.WordMask;
    for (quint32& word : r.Words)
        in >> word;
    quint8 valid = 0;
    double date = 0;
    QByteArray subject;
    QByteArray senderEmail;
    QByteArray messageClass;
    QByteArray messageId;
    in >> valid >> date >> subject >> senderEmail >> messageClass >> messageId;
    if (in.status() != QDataStream::Ok)
        return false;
    r.Subject = QString::fromUtf8(subject);
    r.SenderEmail = QString::fromUtf8(senderEmail);
    r.MessageClass = QString::fromUtf8(messageClass);
    r.MessageId = QString::fromUtf8(messageId);
    r.Received = valid ? COleDateTime(date) : COleDateTime::Invalid();
    *record = std::move(r);
    return true;
}

bool CItemRecordReader::DecodeSlim(const QByteArray& bytes, ST_ITEM_SLIM* slim)
{
    // The walk decodes every remembered record of a folder: the bytes are read in place (the layout
    // Encode's stream writes: big-endian numbers, each text a 32-bit length and its bytes) and only
    // the texts the walk keeps are made.
    const uchar* p = reinterpret_cast<const uchar*>(bytes.constData());
    const uchar* const end = p + bytes.size();
    bool ok = true;
    const auto take = [&](qsizetype n) -> const uchar*
    {
        if (!ok || end - p < n)
        {
            ok = false;
            return nullptr;
        }
        const uchar* at = p;
        p += n;
        return at;
    };
    const auto u8 = [&]() -> quint8
    {
        const uchar* at = take(1);
        return at ? *at : 0;
    };
    const auto u32 = [&]() -> quint32
    {
        const uchar* at = take(4);
        return at ? qFromBigEndian<quint32>(at) : 0;
    };
    const auto text = [&]() -> QByteArrayView
    {
        const quint32 length = u32();
        if (length == 0xffffffffu)
            return QByteArrayView();
        const uchar* at = take(qsizetype(length));
        return at ? QByteArrayView(at, qsizetype(length)) : QByteArrayView();
    };
    // ASCII letters lower- or upper-cased in UTF-8 are those AsciiLower and AsciiUpper change in UTF-16.
    const auto cased = [](QByteArrayView utf8, bool upper)
    {
        QVarLengthArray<char, 256> out(utf8.data(), utf8.data() + utf8.size());
        for (char& c : out)
        {
            if (upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z'))
                c = char(upper ? c - ('a' - 'A') : c + ('a' - 'A'));
        }
        return out;
    };

    if (u8() != kRecordFormat)
        return false;
    ST_ITEM_SLIM r;
    r.WordMask = u32();
    for (quint32& word : r.Words)
        word = u32();
    const quint8 valid = u8();
    const uchar* date = take(8);
    const QByteArrayView subject = text();
    const QByteArrayView senderEmail = text();
    const QByteArrayView messageClass = text();
    const QByteArrayView messageId = text();
    if (!ok)
        return false;
    r.Received = valid ? COleDateTime(qFromBigEndian<double>(date)) : COleDateTime::Invalid();
    const auto lower = [&](QByteArrayView utf8)
    {
        const QVarLengthArray<char, 256> lowered = cased(utf8, false);
        return CCompactText::FromUtf8(QByteArrayView(lowered.data(), lowered.size()));
    };
    r.LowerSubject = lower(subject);
    r.LowerSenderEmail = lower(senderEmail);
    const QVarLengthArray<char, 256> upperClass = cased(messageClass, true);
    r.SkippedClass =
        COstrelOutlookFile::IsSkippedUpperClass(QByteArrayView(upperClass.data(), upperClass.size()));
    if (!messageId.isEmpty())
        r.MessageIdKey = std::max<quint64>(1, qHash(QString::fromUtf8(messageId)));
    *slim = std::move(r);
    return true;
}

CItemRecordReader::ST_RESULT
CItemRecordReader::Read(const CMessageSource& source, std::vector<char>& have, quint32 mask, int threads,
                        std::stop_token stop, const std::function<void(qsizetype done)>& progress,
                        const std::function<void(qsizetype i, ST_ITEM_SLIM& slim)>& take,
                        const std::function<void(FreshBatch& batch)>& fresh)
{
    CGMimeLibrary::Init();
    const qsizetype count = source.Count();
    ST_RESULT result;
    // The fresh records of every worker go to the cache together, a transaction of about 4 MB at a
    // time, one transaction at a time; the workers go on reading meanwhile.
    std::mutex freshMutex;
    std::mutex saveMutex;
    FreshBatch shared;
    constexpr size_t kFreshBatch = 16384;
    // Adds a record (none: only takes what is left) and saves the shared batch when it is full, or
    // when rest asks for whatever it holds.
    const auto handOver = [&](std::pair<qsizetype, QByteArray>* row, bool rest)
    {
        FreshBatch full;
        {
            std::lock_guard<std::mutex> lock(freshMutex);
            if (row)
                shared.push_back(std::move(*row));
            if (shared.empty() || (!rest && shared.size() < kFreshBatch))
                return;
            full.swap(shared);
        }
        std::lock_guard<std::mutex> lock(saveMutex);
        fresh(full);
    };

    std::atomic<qsizetype> next{0};
    std::atomic<qsizetype> done{0};
    std::atomic<int> running{0};
    std::mutex mutex;
    std::condition_variable finished;

    // The messages without a record, in the order they are read.
    std::vector<qsizetype> wanted;
    for (qsizetype i = 0; i < count; ++i)
    {
        if (!have[size_t(i)])
            wanted.push_back(i);
    }
    // Messages in files of their own are read in the order of their ids: their records then reach the
    // cache about in the order of its keys, so that each transaction adds to a few pages at the end
    // of the table rather than touching pages all over it (which grows with the square of a folder).
    std::vector<quint64> keys;
    if (fresh && source.OrderKeys(wanted, &keys))
    {
        std::vector<quint32> order(wanted.size());
        std::iota(order.begin(), order.end(), quint32(0));
        std::stable_sort(order.begin(), order.end(),
                         [&keys](quint32 a, quint32 b) { return keys[a] < keys[b]; });
        std::vector<qsizetype> sorted;
        sorted.reserve(wanted.size());
        for (const quint32 k : order)
            sorted.push_back(wanted[k]);
        wanted.swap(sorted);
    }
    keys = {};
    done = count - qsizetype(wanted.size());

    const auto work = [&]()
    {
        for (;;)
        {
            if (stop.stop_requested())
                break;
            const qsizetype k = next.fetch_add(1);
            if (k >= qsizetype(wanted.size()))
                break;
            const qsizetype i = wanted[size_t(k)];
            try
            {
                CMimeMessage parsed;
                // A message in a file of its own is read there: a large one is never held whole.
                const int fd = source.OpenFile(i);
                if (fd >= 0 ? parsed.ParseFile(fd) : parsed.Parse(source.Read(i)))
                {
                    const ST_ITEM_RECORD record = FromMessage(parsed, source.At(i).Listed, mask);
                    ST_ITEM_SLIM slim = Slim(record);
                    take(i, slim);
                    have[size_t(i)] = 1;
                    if (fresh)
                    {
                        std::pair<qsizetype, QByteArray> row(i, Encode(record));
                        if (!row.second.isEmpty())
                            handOver(&row, false);
                    }
                }
            }
            catch (const std::exception&)
            {
                // Left without a record: the walk reads it through the component, which follows a
                // renamed file or reports why it cannot.
            }
            done.fetch_add(1);
        }
        if (fresh)
            handOver(nullptr, true);
        std::lock_guard<std::mutex> lock(mutex);
        if (--running == 0)
            finished.notify_all();
    };
    // The messages without a record are read in that order: a source on a server fetches them ahead
    // while the workers parse. The source is done with its store before this returns.
    source.BeginReads(wanted);
    const auto endReads = qScopeGuard([&source]() { source.EndReads(); });

    const int workers = std::max(1, threads);
    running = workers;
    std::vector<std::jthread> pool;
    pool.reserve(size_t(workers));
    for (int t = 0; t < workers; ++t)
        pool.emplace_back(work);
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (running > 0)
        {
            finished.wait_for(lock, std::chrono::milliseconds(100));
            if (progress)
            {
                lock.unlock();
                progress(done.load());
                lock.lock();
            }
        }
    }
    pool.clear();
    // The last count is always shown, however fast the workers were.
    if (progress)
        progress(done.load());
    result.Stopped = done.load() < count;
    return result;
}
