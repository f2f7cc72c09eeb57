#include "mailstore/mime/CMimeMessage.h"

#include "base/Sha256.h"
#include "mailstore/mime/CAddressParser.h"
#include "mailstore/mime/CBodyTextHash.h"
#include "mailstore/mime/CGMimeLibrary.h"
#include "mailstore/mime/CHeaderFields.h"
#include "mailstore/mime/CHtmlToText.h"
#include "mailstore/mime/CRfc2047Decoder.h"

#include <gmime/gmime.h>

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// ---------------------------------------------------------------------------------------------
// GMime set-up

GMimeParserOptions* ParserOptions()
{
    static std::once_flag s_once;
    static GMimeParserOptions* s_options = nullptr;
    std::call_once(
        s_once,
        []
        {
            CGMimeLibrary::Init();
            s_options = g_mime_parser_options_new();
            g_mime_parser_options_set_rfc2047_compliance_mode(s_options, GMIME_RFC_COMPLIANCE_LOOSE);
            g_mime_parser_options_set_address_compliance_mode(s_options, GMIME_RFC_COMPLIANCE_LOOSE);
            g_mime_parser_options_set_parameter_compliance_mode(s_options, GMIME_RFC_COMPLIANCE_LOOSE);
            static const char* s_fallback[] = {"UTF-8", "windows-1252", nullptr};
            g_mime_parser_options_set_fallback_charsets(s_options, s_fallback);
        });
    return s_options;
}

// ---------------------------------------------------------------------------------------------
// Dates

COleDateTime ReadDate(QByteArrayView value)
{
    const QByteArray text = CHeaderFields::Unfolded(value); // NUL-terminated; an inner NUL just ends it early
    if (text.isEmpty())
        return COleDateTime::Invalid();
    ParserOptions();
    GDateTime* date = g_mime_utils_header_decode_date(text.constData());
    if (!date)
        return COleDateTime::Invalid();
    const qint64 seconds = g_date_time_to_unix(date);
    g_date_time_unref(date);
    return COleDateTime::FromDateTime(QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()));
}

// The date of a Received field: the text after its last ";".
COleDateTime ReadReceivedDate(QByteArrayView value)
{
    const qsizetype semicolon = value.lastIndexOf(';');
    if (semicolon < 0)
        return COleDateTime::Invalid();
    return ReadDate(value.sliced(semicolon + 1));
}

// ---------------------------------------------------------------------------------------------
// MIME tree helpers

QByteArray DecodedContent(GMimeObject* object)
{
    GMimeStream* stream = g_mime_stream_mem_new();
    if (GMIME_IS_PART(object))
    {
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
        if (content)
            g_mime_data_wrapper_write_to_stream(content, stream);
    }
    else if (GMIME_IS_MESSAGE_PART(object))
    {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner)
            g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, stream);
    }
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    QByteArray result(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len));
    g_object_unref(stream);
    return result;
}

// Above these sizes a message is read from its file in place and a part is decoded piece by piece.
std::atomic<qint64> s_inPlaceMessageBytes{qint64(4) << 20};
std::atomic<qint64> s_largePartBytes{qint64(8) << 20};

using ByteSink = std::function<void(QByteArrayView)>;

// A GMime stream that hands every write to a function, so that content is decoded into a hash or a
// file without being held whole.
struct SSinkStream
{
    GMimeStream Parent;
    const ByteSink* Sink;
};

struct SSinkStreamClass
{
    GMimeStreamClass Parent;
};

G_DEFINE_TYPE(SSinkStream, quorvel_sink_stream, GMIME_TYPE_STREAM)

ssize_t SinkWrite(GMimeStream* stream, const char* buf, size_t len)
{
    (*reinterpret_cast<SSinkStream*>(stream)->Sink)(QByteArrayView(buf, qsizetype(len)));
    return ssize_t(len);
}

void quorvel_sink_stream_class_init(SSinkStreamClass* klass)
{
    GMIME_STREAM_CLASS(klass)->write = SinkWrite;
}

void quorvel_sink_stream_init(SSinkStream* stream)
{
    stream->Sink = nullptr;
}

// The decoded content of a part (an attached message as its text) handed to sink in pieces.
void StreamContent(GMimeObject* object, const ByteSink& sink)
{
    auto* stream = static_cast<SSinkStream*>(g_object_new(quorvel_sink_stream_get_type(), nullptr));
    stream->Sink = &sink;
    if (GMIME_IS_PART(object))
    {
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
        if (content)
            g_mime_data_wrapper_write_to_stream(content, GMIME_STREAM(stream));
    }
    else if (GMIME_IS_MESSAGE_PART(object))
    {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner)
            g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, GMIME_STREAM(stream));
    }
    g_object_unref(stream);
}

// True when a part's stored content is too large to decode whole: its encoded length (which the
// decoded content never much exceeds) passes the limit.
bool IsLargePart(GMimeObject* object)
{
    if (!GMIME_IS_PART(object))
        return false;
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
    GMimeStream* stream = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
    return stream && g_mime_stream_length(stream) > s_largePartBytes.load();
}

bool TypeIs(GMimeObject* object, const char* type, const char* subtype)
{
    GMimeContentType* contentType = g_mime_object_get_content_type(object);
    return contentType && g_mime_content_type_is_type(contentType, type, subtype);
}

QString FileNameOf(GMimeObject* object)
{
    const char* name = nullptr;
    if (GMIME_IS_PART(object))
        name = g_mime_part_get_filename(GMIME_PART(object));
    else
    {
        name = g_mime_object_get_content_disposition_parameter(object, "filename");
        if (!name)
            name = g_mime_object_get_content_type_parameter(object, "name");
    }
    return name ? QString::fromUtf8(name).trimmed() : QString();
}

bool IsAttachmentDisposition(GMimeObject* object)
{
    const char* disposition = g_mime_object_get_disposition(object);
    return disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
}

bool IsAttachment(GMimeObject* object)
{
    if (GMIME_IS_MULTIPART(object))
        return false;
    return IsAttachmentDisposition(object) || !FileNameOf(object).isEmpty();
}

// Leaves and attached messages of a tree in order; attached messages are not entered.
template <typename F> void ForEachLeaf(GMimeObject* object, F&& f, int depth = 0)
{
    if (!object || depth > 64)
        return;
    if (GMIME_IS_MULTIPART(object))
    {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i)
            ForEachLeaf(g_mime_multipart_get_part(multipart, i), f, depth + 1);
        return;
    }
    f(object);
}

// The decoded content of a part, at most as much of it as a part may hold whole: what is read
// for the few fields of a report or a calendar part.
QByteArray BoundedContent(GMimeObject* object)
{
    if (!IsLargePart(object))
        return DecodedContent(object);
    QByteArray head;
    const qint64 limit = s_largePartBytes.load();
    StreamContent(object,
                  [&](QByteArrayView piece)
                  {
                      if (head.size() < limit)
                          head += piece.first(std::min<qint64>(piece.size(), limit - head.size()));
                  });
    return head;
}

QString PartText(GMimeObject* part)
{
    const char* charset = g_mime_object_get_content_type_parameter(part, "charset");
    return CRfc2047Decoder::DecodeCharset(DecodedContent(part),
                                          charset ? QByteArrayView(charset) : QByteArrayView());
}

// PartText in pieces: a large part is decoded from its stored content as the text is taken.
void StreamPartText(GMimeObject* part, const std::function<void(QStringView)>& sink)
{
    if (!IsLargePart(part))
        return sink(PartText(part));
    const char* charset = g_mime_object_get_content_type_parameter(part, "charset");
    CRfc2047Decoder::DecodeCharsetStream([part](const ByteSink& piece) { StreamContent(part, piece); },
                                         charset ? QByteArrayView(charset) : QByteArrayView(), sink);
}

// Text given in pieces with every CR that ends a CR LF dropped, as if the whole text were cleaned
// at once: a CR at the end of a piece waits for the next one.
class CLfText
{
public:
    explicit CLfText(const std::function<void(QStringView)>& sink) : m_sink(sink) {}

    void Add(QStringView text)
    {
        if (text.isEmpty())
            return;
        if (m_heldCr)
        {
            m_heldCr = false;
            if (text.front() != u'\n')
                m_sink(u"\r");
        }
        QString clean;
        qsizetype from = 0;
        for (qsizetype i = 0; i < text.size(); ++i)
        {
            if (text[i] != u'\r')
                continue;
            if (i + 1 == text.size())
            {
                clean += text.sliced(from, i - from);
                from = i + 1;
                m_heldCr = true;
            }
            else if (text[i + 1] == u'\n')
            {
                clean += text.sliced(from, i - from);
                from = i + 1;
            }
        }
        if (from == 0)
            return m_sink(text);
        clean += text.sliced(from);
        if (!clean.isEmpty())
            m_sink(clean);
    }

    void Finish()
    {
        if (m_heldCr)
            m_sink(u"\r");
        m_heldCr = false;
    }

private:
    const std::function<void(QStringView)>& m_sink;
    bool m_heldCr = false;
};

// The value of each "Name:" line of a text of header-like fields (delivery-status, MDN, iCalendar).
QList<QByteArray> FieldValues(const QByteArray& text, QByteArrayView name)
{
    QList<QByteArray> values;
    qsizetype pos = 0;
    while (pos < text.size())
    {
        const ST_HEADER_LINE line = CHeaderFields::ReadLine(text, pos);
        const QByteArrayView t = line.Text.trimmed();
        if (t.size() > name.size() && t.first(name.size()).compare(name, Qt::CaseInsensitive) == 0)
        {
            const QByteArrayView rest = t.sliced(name.size()).trimmed();
            if (rest.startsWith(':'))
                values.append(rest.sliced(1).trimmed().toByteArray().toLower());
        }
        pos = line.Next;
    }
    return values;
}

} // namespace

// -------------------------------------------------------------------------------------------------

struct CMimeMessage::SImpl
{
    // The whole message, or only its header block when the message is read from File in place.
    QByteArray Raw;
    qsizetype HeaderLength = 0;
    GMimeStream* File = nullptr; // the message's file, owning its descriptor
    qint64 FileSize = 0;

    // The GMime tree, made on first need from Input: the MIME fields of the header block, an
    // empty line and the body. GMime reads Input's bytes in place, so Input lives as long as
    // the tree.
    bool TreeTried = false;
    QByteArray Input;
    qsizetype InputBodyOffset = 0;
    GByteArray* InputView = nullptr;
    GMimeStream* Stream = nullptr;
    GMimeObject* Part = nullptr; // the root MIME part

    std::optional<ST_MAILBOX> Sender;
    std::optional<QString> Body;
    std::optional<QString> MessageClass;
    std::optional<QList<ST_MIME_ATTACHMENT>> Attachments;
    std::optional<QList<ST_MIME_ATTACHMENT>> AttachmentList; // without content

    ~SImpl()
    {
        if (Part)
            g_object_unref(Part);
        if (Stream)
            g_object_unref(Stream);
        if (InputView)
            g_byte_array_free(InputView, FALSE); // the bytes belong to Input
        if (File)
            g_object_unref(File);
    }

    QByteArrayView Headers() const { return QByteArrayView(Raw).first(HeaderLength); }

    const ST_MAILBOX& FirstSender()
    {
        if (!Sender)
        {
            const QList<ST_MAILBOX> from =
                CAddressParser::ReadAddressList(CHeaderFields::FirstField(Headers(), "From"));
            Sender = from.isEmpty() ? ST_MAILBOX() : from.front();
        }
        return *Sender;
    }

    // Number of bytes after the header block.
    qint64 BodyLength() const { return File ? FileSize - HeaderLength : Raw.size() - HeaderLength; }

    // The bytes after the header block, handed to sink in pieces.
    void StreamBodyBytes(const ByteSink& sink) const
    {
        if (!File)
        {
            const QByteArrayView body = Input.isNull() ? QByteArrayView(Raw).sliced(HeaderLength)
                                                       : QByteArrayView(Input).sliced(InputBodyOffset);
            if (!body.isEmpty())
                sink(body);
            return;
        }
        GMimeStream* body = g_mime_stream_substream(File, HeaderLength, FileSize);
        char buffer[65536];
        ssize_t n = 0;
        while ((n = g_mime_stream_read(body, buffer, sizeof buffer)) > 0)
            sink(QByteArrayView(buffer, qsizetype(n)));
        g_object_unref(body);
    }

    GMimeObject* Root()
    {
        // Without a header block the text is no MIME message; GMime would refuse it or, worse,
        // read some body lines as headers that the header scan did not see.
        if (!TreeTried && HeaderLength == 0)
            TreeTried = true;
        if (!TreeTried)
        {
            TreeTried = true;
            // GMime is given only the fields that shape the MIME tree: the others are read here,
            // and GMime's own decoding of some hostile Subject and address fields takes time
            // that grows with the square of their length. It makes the root part alone, the tree
            // it would hang below a message object, without the message object's address lists
            // and header list, which cost as much again to make and to free.
            const auto takeContentField = [this](QByteArrayView name, QByteArrayView value)
            {
                if (name.size() > 8 && name.first(8).compare("Content-", Qt::CaseInsensitive) == 0)
                {
                    Input += name;
                    Input += ':';
                    const qsizetype start = Input.size();
                    Input += value;
                    // GMime stops reading a field at a NUL and then loses the body.
                    std::replace(Input.begin() + start, Input.end(), '\0', ' ');
                    Input += '\n';
                }
                return true;
            };
            CHeaderFields::ForEachField(Headers(), takeContentField);
            Input += '\n';
            InputBodyOffset = Input.size();
            if (File)
            {
                // The body stays in the file: GMime's parts are windows onto it, read when asked for.
                Stream = g_mime_stream_cat_new();
                GMimeStream* fields =
                    g_mime_stream_mem_new_with_buffer(Input.constData(), size_t(Input.size()));
                GMimeStream* body = g_mime_stream_substream(File, HeaderLength, FileSize);
                g_mime_stream_cat_add_source(GMIME_STREAM_CAT(Stream), fields);
                g_mime_stream_cat_add_source(GMIME_STREAM_CAT(Stream), body);
                g_object_unref(fields);
                g_object_unref(body);
                Input.clear();
            }
            else
            {
                Input += QByteArrayView(Raw).sliced(HeaderLength);
                // Only the header block is still needed from the original bytes.
                Raw = Raw.left(HeaderLength);

                // GMime only reads from the stream; its parts keep windows onto Input's bytes.
                InputView =
                    g_byte_array_new_take(reinterpret_cast<guint8*>(Input.data()), gsize(Input.size()));
                Stream = g_mime_stream_mem_new_with_byte_array(InputView);
                g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(Stream), FALSE);
            }
            GMimeParser* parser = g_mime_parser_new_with_stream(Stream);
            g_mime_parser_set_format(parser, GMIME_FORMAT_MESSAGE);
            Part = g_mime_parser_construct_part(parser, ParserOptions());
            g_object_unref(parser);
        }
        return Part;
    }
};

CMimeMessage::CMimeMessage() = default;
CMimeMessage::~CMimeMessage() = default;
CMimeMessage::CMimeMessage(CMimeMessage&& other) noexcept = default;
CMimeMessage& CMimeMessage::operator=(CMimeMessage&& other) noexcept = default;

namespace
{
std::atomic<qint64> s_parseCount{0};
} // namespace

qint64 CMimeMessage::ParseCount()
{
    return s_parseCount.load();
}

bool CMimeMessage::Parse(const QByteArray& raw, QString* error)
{
    ++s_parseCount;
    m_impl.reset();
    if (raw.isEmpty())
    {
        if (error)
            *error = QStringLiteral("The message is empty.");
        return false;
    }
    m_impl = std::make_unique<SImpl>();
    m_impl->Raw = raw;
    m_impl->HeaderLength = HeaderBlockLength(raw);
    return true;
}

bool CMimeMessage::ParseFile(int fd, QString* error)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        ::close(fd);
        ++s_parseCount;
        m_impl.reset();
        if (error)
            *error = QStringLiteral("The message is no readable file.");
        return false;
    }
    const qint64 size = st.st_size;
    QByteArray head;
    qsizetype headerLength = -1;
    char buffer[65536];
    // A small message is read whole, as from bytes; a large one only up to the end of its header
    // block, which is found on whole lines only, so that a line cut by a read is never judged.
    const bool inPlace = size > s_inPlaceMessageBytes.load();
    qsizetype nextLook = 0;
    for (;;)
    {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            ::close(fd);
            ++s_parseCount;
            m_impl.reset();
            if (error)
                *error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        if (n == 0)
            break;
        head.append(buffer, n);
        // Looked for again only each time the bytes have doubled: a file without an empty line
        // is still read in linear time.
        if (!inPlace || head.size() < nextLook)
            continue;
        nextLook = head.size() * 2;
        const qsizetype wholeLines = head.lastIndexOf('\n') + 1;
        const qsizetype length = CHeaderFields::BlockLength(QByteArrayView(head).first(wholeLines));
        if (length < wholeLines)
        {
            headerLength = length;
            break;
        }
    }
    if (headerLength < 0)
    {
        // Read to the end: the bytes are the whole message.
        ::close(fd);
        return Parse(head, error);
    }
    ++s_parseCount;
    m_impl = std::make_unique<SImpl>();
    head.truncate(headerLength);
    head.squeeze();
    m_impl->Raw = head;
    m_impl->HeaderLength = headerLength;
    m_impl->File = g_mime_stream_fs_new_with_bounds(fd, 0, size);
    m_impl->FileSize = size;
    return true;
}

void CMimeMessage::SetLargeSizes(qint64 messageBytes, qint64 partBytes)
{
    s_inPlaceMessageBytes = messageBytes;
    s_largePartBytes = partBytes;
}

bool CMimeMessage::IsParsed() const
{
    return m_impl != nullptr;
}

qsizetype CMimeMessage::HeaderBlockLength(const QByteArray& raw)
{
    return CHeaderFields::BlockLength(raw);
}

QString CMimeMessage::ReadSubject(const QByteArray& headerBlock)
{
    bool found = false;
    const QByteArrayView value = CHeaderFields::FirstField(headerBlock, "Subject", &found);
    return found ? CRfc2047Decoder::DecodeText(value) : QString();
}

QString CMimeMessage::Subject() const
{
    if (!m_impl)
        return {};
    bool found = false;
    const QByteArrayView value = CHeaderFields::FirstField(m_impl->Headers(), "Subject", &found);
    return found ? CRfc2047Decoder::DecodeText(value) : QString();
}

QString CMimeMessage::NormalizeSubject(const QString& subject)
{
    static const char* const kPrefixes[] = {"re", "fw",   "fwd", "aw", "wg",  "sv",
                                            "vs", "antw", "tr",  "rv", "enc", "res"};
    // A view is narrowed, never copied, so a subject of many prefixes is read in linear time.
    QStringView text = QStringView(subject).trimmed();
    while (!text.isEmpty())
    {
        // "[list] rest": a tag is dropped only when a subject follows it.
        if (text.startsWith(u'['))
        {
            const qsizetype close = text.first(qMin<qsizetype>(text.size(), 80)).indexOf(u']');
            if (close > 0 && !text.sliced(close + 1).trimmed().isEmpty())
            {
                text = text.sliced(close + 1).trimmed();
                continue;
            }
            break;
        }
        // "Re:", "RE :", "Re[2]:", "Re(2):", full-width colon.
        qsizetype i = 0;
        while (i < text.size() && i < 8 && text[i].isLetter())
            ++i;
        const QStringView word = text.first(i);
        bool known = false;
        for (const char* prefix : kPrefixes)
            known = known || word.compare(QLatin1String(prefix), Qt::CaseInsensitive) == 0;
        if (i == 0 || !known)
            break;
        qsizetype j = i;
        if (j < text.size() && (text[j] == u'[' || text[j] == u'('))
        {
            const QChar closing = text[j] == u'[' ? u']' : u')';
            qsizetype k = j + 1;
            while (k < text.size() && k < j + 6 && text[k].isDigit())
                ++k;
            if (k > j + 1 && k < text.size() && text[k] == closing)
                j = k + 1;
        }
        while (j < text.size() && text[j] == u' ')
            ++j;
        if (j < text.size() && (text[j] == u':' || text[j] == QChar(0xFF1A)))
        {
            text = text.sliced(j + 1).trimmed();
            continue;
        }
        break;
    }
    return text.toString();
}

QString CMimeMessage::NormalizedSubject() const
{
    return NormalizeSubject(Subject());
}

QString CMimeMessage::SenderEmail() const
{
    return m_impl ? m_impl->FirstSender().Address : QString();
}

QString CMimeMessage::SenderName() const
{
    return m_impl ? m_impl->FirstSender().Name : QString();
}

QString CMimeMessage::DisplayTo() const
{
    if (!m_impl)
        return {};
    QStringList names;
    CHeaderFields::ForEachField(
        m_impl->Headers(),
        [&](QByteArrayView name, QByteArrayView value)
        {
            if (CHeaderFields::NameIs(name, "To"))
                for (const ST_MAILBOX& mailbox : CAddressParser::ReadAddressList(value))
                    names.append(mailbox.Name.isEmpty() ? mailbox.Address : mailbox.Name);
            return true;
        });
    return names.join(QStringLiteral("; "));
}

QString CMimeMessage::Body() const
{
    if (!m_impl)
        return {};
    if (!m_impl->Body)
    {
        QString body;
        ReadBody([&body](QStringView piece) { body += piece; });
        m_impl->Body = body;
    }
    return *m_impl->Body;
}

QByteArray CMimeMessage::BodyDigest(bool ignoreFormat) const
{
    CBodyTextHash hash(ignoreFormat);
    ReadBody([&hash](QStringView piece) { hash.Add(piece); });
    return hash.Digest();
}

void CMimeMessage::ReadBody(const std::function<void(QStringView)>& sink) const
{
    if (!m_impl)
        return;
    if (m_impl->Body)
        return sink(*m_impl->Body);
    // Copies stored with CRLF and with LF line ends carry the same text.
    CLfText text(sink);
    const auto add = [&text](QStringView piece) { text.Add(piece); };
    GMimeObject* root = m_impl->Root();
    if (!root)
    {
        // GMime found no message (no header block): the whole text is the body.
        if (m_impl->BodyLength() <= s_largePartBytes.load())
        {
            QByteArray bytes;
            m_impl->StreamBodyBytes([&bytes](QByteArrayView piece) { bytes += piece; });
            add(CRfc2047Decoder::DecodeFallback(bytes));
        }
        else
        {
            CRfc2047Decoder::DecodeCharsetStream(
                [this](const ByteSink& piece) { m_impl->StreamBodyBytes(piece); }, QByteArrayView(), add);
        }
    }
    else
    {
        GMimeObject* plain = nullptr;
        GMimeObject* html = nullptr;
        ForEachLeaf(root,
                    [&](GMimeObject* leaf)
                    {
                        if (!GMIME_IS_PART(leaf) || IsAttachment(leaf))
                            return;
                        if (!plain && TypeIs(leaf, "text", "plain"))
                            plain = leaf;
                        else if (!html && TypeIs(leaf, "text", "html"))
                            html = leaf;
                    });
        if (plain)
            StreamPartText(plain, add);
        else if (html && IsLargePart(html))
        {
            // Too large to turn into text whole: its markup stands for the text, so two copies
            // still agree and two different documents still differ.
            StreamPartText(html, add);
        }
        else if (html)
            add(HtmlToText(PartText(html)));
        else if (GMIME_IS_MULTIPART(root) && g_mime_multipart_get_count(GMIME_MULTIPART(root)) == 0)
        {
            // A multipart whose boundary never appears: its text is all in the prologue.
            const char* prologue = g_mime_multipart_get_prologue(GMIME_MULTIPART(root));
            if (prologue)
                add(CRfc2047Decoder::DecodeFallback(QByteArrayView(prologue)));
        }
    }
    text.Finish();
}

QString CMimeMessage::MessageId() const
{
    if (!m_impl)
        return {};
    return CRfc2047Decoder::DecodeFallback(
        CHeaderFields::Unfolded(CHeaderFields::FirstField(m_impl->Headers(), "Message-ID")));
}

QString CMimeMessage::HeaderBlock() const
{
    if (!m_impl)
        return {};
    return CRfc2047Decoder::DecodeFallback(m_impl->Headers());
}

QString CMimeMessage::MessageClass() const
{
    if (!m_impl)
        return {};
    if (m_impl->MessageClass)
        return *m_impl->MessageClass;
    QString messageClass = QStringLiteral("IPM.Note");
    GMimeObject* root = m_impl->Root();
    if (root)
    {
        const char* reportType = g_mime_object_get_content_type_parameter(root, "report-type");
        if (TypeIs(root, "multipart", "report") && reportType)
        {
            if (g_ascii_strcasecmp(reportType, "delivery-status") == 0)
            {
                QList<QByteArray> actions;
                ForEachLeaf(root,
                            [&](GMimeObject* leaf)
                            {
                                if (TypeIs(leaf, "message", "delivery-status") ||
                                    TypeIs(leaf, "message", "global-delivery-status"))
                                    actions += FieldValues(BoundedContent(leaf), "Action");
                            });
                // One failed recipient makes the report a non-delivery report.
                if (actions.contains("failed") || actions.isEmpty())
                    messageClass = QStringLiteral("REPORT.IPM.Note.NDR");
                else if (actions.contains("delayed"))
                    messageClass = QStringLiteral("REPORT.IPM.Note.Delayed");
                else
                    messageClass = QStringLiteral("REPORT.IPM.Note.DR");
            }
            else if (g_ascii_strcasecmp(reportType, "disposition-notification") == 0)
            {
                bool deleted = false;
                ForEachLeaf(root,
                            [&](GMimeObject* leaf)
                            {
                                if (TypeIs(leaf, "message", "disposition-notification") ||
                                    TypeIs(leaf, "message", "global-disposition-notification"))
                                    for (const QByteArray& disposition :
                                         FieldValues(BoundedContent(leaf), "Disposition"))
                                        deleted = deleted || disposition.endsWith("deleted");
                            });
                messageClass = deleted ? QStringLiteral("REPORT.IPM.Note.IPNNRN")
                                       : QStringLiteral("REPORT.IPM.Note.IPNRN");
            }
        }
        else if (TypeIs(root, "text", "vcard") || TypeIs(root, "text", "x-vcard") ||
                 TypeIs(root, "text", "directory"))
        {
            messageClass = QStringLiteral("IPM.Contact");
        }
        else
        {
            QByteArray method;
            ForEachLeaf(root,
                        [&](GMimeObject* leaf)
                        {
                            if (!method.isEmpty() || !GMIME_IS_PART(leaf) ||
                                !TypeIs(leaf, "text", "calendar") || IsAttachmentDisposition(leaf))
                                return;
                            const char* param = g_mime_object_get_content_type_parameter(leaf, "method");
                            if (param)
                                method = QByteArray(param).trimmed().toLower();
                            else
                            {
                                const QList<QByteArray> methods = FieldValues(BoundedContent(leaf), "METHOD");
                                if (!methods.isEmpty())
                                    method = methods.front();
                            }
                        });
            if (method == "request")
                messageClass = QStringLiteral("IPM.Schedule.Meeting.Request");
            else if (method == "cancel")
                messageClass = QStringLiteral("IPM.Schedule.Meeting.Canceled");
        }
    }
    m_impl->MessageClass = messageClass;
    return messageClass;
}

COleDateTime CMimeMessage::ReceivedTime() const
{
    if (!m_impl)
        return COleDateTime::Invalid();
    // The topmost Received field is the last hop, the delivery into this mailbox; when its date
    // cannot be read the next one down is still closer than Date:.
    COleDateTime received;
    CHeaderFields::ForEachField(m_impl->Headers(),
                                [&](QByteArrayView name, QByteArrayView value)
                                {
                                    if (CHeaderFields::NameIs(name, "Received"))
                                        received = ReadReceivedDate(value);
                                    return !received.IsValid();
                                });
    return received.IsValid() ? received : SentTime();
}

COleDateTime CMimeMessage::SentTime() const
{
    if (!m_impl)
        return COleDateTime::Invalid();
    bool found = false;
    const QByteArrayView value = CHeaderFields::FirstField(m_impl->Headers(), "Date", &found);
    return found ? ReadDate(value) : COleDateTime::Invalid();
}

const QList<ST_MIME_ATTACHMENT>& CMimeMessage::Attachments() const
{
    static const QList<ST_MIME_ATTACHMENT> s_none;
    if (!m_impl)
        return s_none;
    if (!m_impl->Attachments)
    {
        QList<ST_MIME_ATTACHMENT> attachments;
        ForEachLeaf(m_impl->Root(),
                    [&](GMimeObject* leaf)
                    {
                        if (!IsAttachment(leaf))
                            return;
                        ST_MIME_ATTACHMENT attachment;
                        attachment.FileName = FileNameOf(leaf);
                        attachment.Content = DecodedContent(leaf);
                        attachment.Size = attachment.Content.size();
                        attachments.append(attachment);
                    });
        m_impl->Attachments = attachments;
    }
    return *m_impl->Attachments;
}

namespace
{
// A SHA-256 of bytes given in pieces with every CR LF and lone CR made LF: one mail stored with
// either line end is the same. A CR at the end of a piece waits to see what follows it.
class CLfDigest
{
public:
    void Add(QByteArrayView bytes)
    {
        QByteArray out;
        out.reserve(bytes.size() + 1);
        qsizetype i = 0;
        if (m_heldCr)
        {
            m_heldCr = false;
            out += '\n';
            if (!bytes.isEmpty() && bytes.front() == '\n')
                i = 1;
        }
        for (; i < bytes.size(); ++i)
        {
            const char c = bytes[i];
            if (c != '\r')
            {
                out += c;
                continue;
            }
            if (i + 1 == bytes.size())
            {
                m_heldCr = true;
                break;
            }
            out += '\n';
            if (bytes[i + 1] == '\n')
                ++i;
        }
        m_sha.Add(out);
    }

    QByteArray Result()
    {
        if (m_heldCr)
            m_sha.Add(QByteArrayView("\n"));
        m_heldCr = false;
        return m_sha.Result();
    }

private:
    CSha256 m_sha;
    bool m_heldCr = false;
};

QString LeafLine(const QString& kind, const QString& name, const QByteArray& digest)
{
    QString cleanName = name;
    cleanName.replace(QLatin1Char('\t'), QLatin1Char(' '));
    cleanName.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return kind + QLatin1Char('\t') + cleanName + QLatin1Char('\t') + QString::fromLatin1(digest.toHex());
}

QString LeafKind(GMimeObject* leaf)
{
    if (GMIME_IS_MESSAGE_PART(leaf))
        return QStringLiteral("attached message");
    const bool image = TypeIs(leaf, "image", "*");
    if (IsAttachmentDisposition(leaf))
        return QStringLiteral("attachment");
    if (image)
        return QStringLiteral("inline image");
    if (IsAttachment(leaf))
        return QStringLiteral("attachment");
    if (TypeIs(leaf, "text", "html"))
        return QStringLiteral("HTML part");
    if (TypeIs(leaf, "text", "*"))
        return QStringLiteral("text part");
    return QStringLiteral("other part");
}
} // namespace

QStringList CMimeMessage::ContentLeaves() const
{
    QStringList leaves;
    if (!m_impl)
        return leaves;
    ForEachLeaf(m_impl->Root(),
                [&](GMimeObject* leaf)
                {
                    CLfDigest digest;
                    StreamContent(leaf, [&digest](QByteArrayView piece) { digest.Add(piece); });
                    leaves.append(LeafLine(LeafKind(leaf), FileNameOf(leaf), digest.Result()));
                });
    if (leaves.isEmpty())
    {
        // No tree: the whole text after the header block is the one part.
        CLfDigest digest;
        m_impl->StreamBodyBytes([&digest](QByteArrayView piece) { digest.Add(piece); });
        leaves.append(LeafLine(QStringLiteral("text part"), QString(), digest.Result()));
    }
    return leaves;
}

const QList<ST_MIME_ATTACHMENT>& CMimeMessage::AttachmentList() const
{
    static const QList<ST_MIME_ATTACHMENT> s_none;
    if (!m_impl)
        return s_none;
    if (!m_impl->AttachmentList)
    {
        QList<ST_MIME_ATTACHMENT> attachments;
        ForEachLeaf(m_impl->Root(),
                    [&](GMimeObject* leaf)
                    {
                        if (!IsAttachment(leaf))
                            return;
                        ST_MIME_ATTACHMENT attachment;
                        attachment.FileName = FileNameOf(leaf);
                        StreamContent(leaf, [&attachment](QByteArrayView piece)
                                      { attachment.Size += piece.size(); });
                        attachments.append(attachment);
                    });
        m_impl->AttachmentList = attachments;
    }
    return *m_impl->AttachmentList;
}

bool CMimeMessage::ReadAttachment(qsizetype index, const std::function<void(QByteArrayView)>& sink) const
{
    if (!m_impl || index < 0)
        return false;
    qsizetype at = 0;
    bool found = false;
    ForEachLeaf(m_impl->Root(),
                [&](GMimeObject* leaf)
                {
                    if (found || !IsAttachment(leaf))
                        return;
                    if (at++ == index)
                    {
                        found = true;
                        StreamContent(leaf, sink);
                    }
                });
    return found;
}

qsizetype CMimeMessage::AttachmentCount() const
{
    if (!m_impl)
        return 0;
    if (m_impl->Attachments)
        return m_impl->Attachments->size();
    qsizetype count = 0;
    ForEachLeaf(m_impl->Root(),
                [&](GMimeObject* leaf)
                {
                    if (IsAttachment(leaf))
                        ++count;
                });
    return count;
}

QString CMimeMessage::HtmlToText(const QString& html)
{
    return CHtmlToText::Convert(html);
}
