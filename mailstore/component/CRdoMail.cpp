/*
 * Presents one stored message as a late-bound item, answering from a parsed message and an info
 * record that are both fetched on first use and then kept. Flag text, expiry time and flag state
 * are held as pending values until Save writes them, while the answered, read and keyword changes
 * go to the store at once. After a save that wrote something, a delete or a move, Forget drops
 * what was cached so that it is read afresh. A delete or move also marks the item as gone, and
 * later member calls fail; copying and moving return a new item for the message in the target
 * folder.
 */
#include "mailstore/component/CRdoMail.h"

#include "base/CPosixFile.h"
#include "base/Sha256.h"
#include "mailstore/component/CRdoAttachments.h"
#include "mailstore/component/CRdoFolder.h"
#include "mailstore/dispatch/DispIds.h"
#include "mailstore/dispatch/DispatchError.h"
#include "mailstore/mime/CMimeMessage.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <unistd.h>

namespace
{
const QByteArray kFlagTextHeader = QByteArrayLiteral("X-Message-Flag");
const QByteArray kExpiryHeader = QByteArrayLiteral("Expiry-Date");

// Bytes of UTF-8 in one encoded word: "=?UTF-8?B?" + base64 + "?=" stays within 75 characters.
constexpr qsizetype kEncodedWordBytes = 45;

// A header value for any text: printable ASCII as it is, anything else as RFC 2047 encoded words.
// Line breaks and other control characters become spaces: a value is one header line.
QByteArray EncodeHeaderText(const QString& text)
{
    QString clean = text;
    bool ascii = true;
    for (QChar& c : clean)
    {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
        else if (c.unicode() > 0x7E)
            ascii = false;
    }
    // Plain text that looks like an encoded word would be decoded by readers; encode it instead.
    if (ascii && !clean.contains(QLatin1String("=?")))
        return clean.toLatin1();

    QByteArray out;
    QByteArray chunk;
    // Closes the current word. The space between two encoded words is only a separator: RFC 2047
    // readers drop it, so it does not show up in the decoded text.
    const auto flush = [&]()
    {
        if (chunk.isEmpty())
            return;
        if (!out.isEmpty())
            out += ' ';
        out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    // Words hold whole characters: a surrogate pair is never split.
    for (qsizetype i = 0; i < clean.size();)
    {
        // An emoji, for example, is two UTF-16 units but one character of four UTF-8 bytes;
        // converted one unit at a time, neither half would be valid. A surrogate without its
        // partner is taken alone.
        const qsizetype n =
            (clean[i].isHighSurrogate() && i + 1 < clean.size() && clean[i + 1].isLowSurrogate()) ? 2 : 1;
        const QByteArray bytes = QStringView(clean).mid(i, n).toUtf8();
        // 45 bytes become 60 base64 characters, 72 with the 12 of the wrapper. Three bytes more
        // would make 76, over the limit. A character that does not fit whole opens the next word.
        if (chunk.size() + bytes.size() > kEncodedWordBytes)
            flush();
        chunk += bytes;
        i += n;
    }
    // The loop closes a word only when the next character does not fit, so the last word is still
    // open here.
    flush();
    return out;
}

// A date header value (RFC 5322) for a local date and time.
QByteArray FormatMailDate(const COleDateTime& date)
{
    const QDateTime local = date.ToDateTime();
    if (!local.isValid())
        throw DispatchError(QStringLiteral("The expiry time is not a valid date"));
    return local.toString(Qt::RFC2822Date).toLatin1();
}

int ClampToInt(qint64 value)
{
    // A size of 3000000000 bytes is reported as 2147483647, where a plain cast would not keep the
    // value.
    return value > INT_MAX ? INT_MAX : int(value);
}

bool IsProperty(const QString& name, quint32 tag)
{
    return name.compare(PropTagName(tag), Qt::CaseInsensitive) == 0;
}

// A property the message lacks thus answers like a name that Fields does not know: with an empty
// Variant, not with empty text.
Variant TextOrEmpty(const QString& text)
{
    return text.isEmpty() ? Variant() : Variant(text);
}
} // namespace

CRdoMail::CRdoMail(std::shared_ptr<CStoreContext> store, const QString& folderId, const QString& messageId,
                   std::optional<ST_BACKEND_MESSAGE> info)
    : m_store(std::move(store)), m_folderId(folderId), m_messageId(messageId), m_info(std::move(info))
{
}

CRdoMail::~CRdoMail() = default;

CStoreBackend& CRdoMail::RequireItem() const
{
    CStoreBackend& backend = m_store->Backend();
    if (m_gone)
        throw DispatchError(QStringLiteral("The item \"%1\" has been deleted or moved").arg(m_messageId));
    return backend;
}

// m_message is set only after a successful parse, so a failed read is tried and reported again on
// the next call. The parsed message then serves until Forget.
const std::shared_ptr<CMimeMessage>& CRdoMail::Message()
{
    if (!m_message)
    {
        CStoreBackend& backend = RequireItem();
        auto message = std::make_shared<CMimeMessage>();
        QString error;
        // A message in a file of its own is read there, so that a large one is never held whole.
        const int fd = backend.OpenMessageFile(m_folderId, m_messageId);
        // A negative descriptor means there is no file to read from, and the message is then
        // fetched whole as bytes.
        const bool parsed = fd >= 0 ? message->ParseFile(fd, &error)
                                    : message->Parse(backend.ReadMessage(m_folderId, m_messageId), &error);
        if (!parsed)
            throw DispatchError(QStringLiteral("The item \"%1\" cannot be read: %2").arg(m_messageId, error));
        m_message = std::move(message);
    }
    return m_message;
}

// The reference points into m_info, so it must not be used after Forget, which resets it. Once
// this has returned, m_info is filled, and the setters in Call rely on that.
const ST_BACKEND_MESSAGE& CRdoMail::Info()
{
    if (!m_info)
        m_info = RequireItem().MessageInfo(m_folderId, m_messageId);
    return *m_info;
}

void CRdoMail::Forget()
{
    // The file changed: what was read of it is stale.
    m_message.reset();
    // Slot 0 holds the digest that counts formatting, slot 1 the one that ignores it.
    m_bodyDigest[0].reset();
    m_bodyDigest[1].reset();
    m_info.reset();
}

Variant CRdoMail::Call(DispId dispid, EInvokeKind kind, const QList<Variant>& args)
{
    // Comes before any member, so a deleted item or a closed store fails even where the answer is
    // still held in memory.
    RequireItem();
    // This switch takes the members that can be written; the others go on to RequireRead and the
    // second switch.
    switch (dispid)
    {
    case DISPID_MAIL_FLAG_TEXT:
        // Kept for Save. An empty text counts as set too, so Save still passes the field on, with
        // an empty value.
        m_flagText = RequirePut(dispid, kind, args).ToText();
        return Variant();
    case DISPID_MAIL_EXPIRY_TIME:
    {
        const COleDateTime expiry = RequirePut(dispid, kind, args).ToDate();
        FormatMailDate(expiry); // refuse an invalid date now, not at save
        m_expiry = expiry;
        return Variant();
    }
    case DISPID_MAIL_FLAG_STATUS:
        if (kind == EInvokeKind::PropertyPut)
        {
            const int status = RequirePut(dispid, kind, args).ToI4();
            if (status != FLAG_STATUS_NONE && status != FLAG_STATUS_COMPLETE && status != FLAG_STATUS_MARKED)
                throw DispatchError(QStringLiteral("%1 is not a flag state").arg(status));
            // Only the marked state is kept as flagged: a status of complete is accepted but reads
            // back as none.
            m_flagged = status == FLAG_STATUS_MARKED;
            return Variant();
        }
        // A state set here but not yet saved wins over the stored one. Info() is called in either
        // case, since the argument of value_or is evaluated first.
        return m_flagged.value_or(Info().Flagged) ? FLAG_STATUS_MARKED : FLAG_STATUS_NONE;
    case DISPID_MAIL_ANSWERED:
        if (kind == EInvokeKind::PropertyPut)
        {
            const bool answered = RequirePut(dispid, kind, args).ToBool();
            // An unchanged state costs no write. The cached copy is updated only after the store
            // call has returned, so a failed write leaves the old state in it.
            if (Info().Answered != answered)
            {
                RequireItem().SetAnswered(m_folderId, m_messageId, answered);
                m_info->Answered = answered;
            }
            return Variant();
        }
        return Info().Answered;
    case DISPID_MAIL_KEYWORDS:
        if (kind == EInvokeKind::PropertyPut)
        {
            QStringList keywords =
                RequirePut(dispid, kind, args).ToText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            // Sorting and dropping repeats makes the comparison below independent of the order
            // given: "b", "a", "b" becomes "a", "b" and causes no write when the store already
            // lists those two.
            keywords.sort();
            keywords.removeDuplicates();
            if (Info().Keywords != keywords)
            {
                RequireItem().SetKeywords(m_folderId, m_messageId, keywords);
                m_info->Keywords = keywords;
            }
            return Variant();
        }
        return Info().Keywords.join(QLatin1Char('\n'));
    default:
        break;
    }

    RequireRead(dispid, kind);
    switch (dispid)
    {
    case DISPID_MAIL_ENTRY_ID:
        return m_messageId;
    case DISPID_MAIL_FOLDER_ID:
        return m_folderId;
    case DISPID_MAIL_SUBJECT:
        return Message()->Subject();
    case DISPID_MAIL_MESSAGE_CLASS:
        return Message()->MessageClass();
    case DISPID_MAIL_SENDER_EMAIL:
        return Message()->SenderEmail();
    case DISPID_MAIL_SENDER_NAME:
        return Message()->SenderName();
    case DISPID_MAIL_DISPLAY_TO:
        return Message()->DisplayTo();
    case DISPID_MAIL_BODY:
        return Message()->Body();
    case DISPID_MAIL_FIELDS:
        return Fields(Arg(dispid, args, 0).ToText());
    case DISPID_MAIL_RECEIVED_TIME:
    {
        const COleDateTime received = Message()->ReceivedTime();
        // Without a usable date the file time stands in; a copy keeps it, so copies still match.
        return received.IsValid() ? received : COleDateTime::FromDateTime(Info().FileTime);
    }
    case DISPID_MAIL_CREATION_TIME:
        return COleDateTime::FromDateTime(Info().FileTime);
    case DISPID_MAIL_SIZE:
        return ClampToInt(Info().Size);
    case DISPID_MAIL_UNREAD:
        return !Info().Seen;
    case DISPID_MAIL_ATTACHMENTS:
        return std::make_shared<CRdoAttachments>(Message());
    case DISPID_MAIL_MARK_READ:
    {
        // Without an argument the item is marked as read; unread has to be asked for with an
        // explicit false.
        const bool read = OptionalArg(args, 0).IsEmpty() ? true : OptionalArg(args, 0).ToBool();
        const ST_BACKEND_MESSAGE& info = Info();
        if (info.Seen != read)
        {
            // SetFlags takes both states together, so the stored flag state is passed back
            // unchanged. A pending flag state is left for Save.
            RequireItem().SetFlags(m_folderId, m_messageId, read, info.Flagged);
            m_info->Seen = read;
        }
        return Variant();
    }
    case DISPID_MAIL_SAVE:
        Save();
        return Variant();
    case DISPID_MAIL_DELETE:
        Delete(OptionalArg(args, 0).ToI4());
        return Variant();
    case DISPID_MAIL_COPY_TO:
        return CopyTo(Arg(dispid, args, 0));
    case DISPID_MAIL_MOVE_TO:
        return MoveTo(Arg(dispid, args, 0));
    case DISPID_MAIL_CONTENT_DIGEST:
        return ContentDigest();
    case DISPID_MAIL_FILE:
        return RequireItem().MessageFile(m_folderId, m_messageId);
    case DISPID_MAIL_BODY_DIGEST:
        return BodyDigest(OptionalArg(args, 0).IsEmpty() ? false : OptionalArg(args, 0).ToBool());
    case DISPID_MAIL_CONTENT_LEAVES:
        return Message()->ContentLeaves().join(QLatin1Char('\n'));
    default:
        ThrowUnknownMember(dispid);
    }
}

Variant CRdoMail::Fields(const QString& propertyName)
{
    if (propertyName.compare(QLatin1String(PROPNAME_MESSAGE_ID), Qt::CaseInsensitive) == 0)
        return TextOrEmpty(Message()->MessageId());
    if (propertyName.compare(QLatin1String(PROPNAME_STORED_MESSAGE), Qt::CaseInsensitive) == 0)
        return TextOrEmpty(RequireItem().StoredMessageKey(m_folderId, m_messageId));
    // Unlike the ids above, a subject is returned as text even when it is empty.
    if (IsProperty(propertyName, PROPTAG_SUBJECT))
        return Message()->Subject();
    if (IsProperty(propertyName, PROPTAG_NORMALIZED_SUBJECT))
        return Message()->NormalizedSubject();
    if (IsProperty(propertyName, PROPTAG_TRANSPORT_HEADERS))
        return Message()->HeaderBlock();
    return Variant();
}

ST_BACKEND_HEADER CRdoMail::FlagTextField(const QString& text)
{
    return {kFlagTextHeader, text.isEmpty() ? QByteArray() : EncodeHeaderText(text)};
}

// Writes in up to two steps, first the header fields, then the flag state. Each step clears its
// pending values only after its write has returned, so when a step throws, a repeated save does
// just what is left.
void CRdoMail::Save()
{
    CStoreBackend& backend = RequireItem();
    QList<ST_BACKEND_HEADER> headers;
    if (m_flagText)
        headers.append(FlagTextField(*m_flagText));
    if (m_expiry)
        headers.append({kExpiryHeader, FormatMailDate(*m_expiry)});
    if (!headers.isEmpty())
    {
        // A store that stores the changed message anew gives it a new id.
        m_messageId = backend.SetHeaders(m_folderId, m_messageId, headers);
        m_flagText.reset();
        m_expiry.reset();
        Forget();
    }
    if (m_flagged)
    {
        // Asked of the store and not of the cache, under the id that the header step may just have
        // changed, so that the read state passed back is the current one.
        const ST_BACKEND_MESSAGE info = backend.MessageInfo(m_folderId, m_messageId);
        if (info.Flagged != *m_flagged)
            backend.SetFlags(m_folderId, m_messageId, info.Seen, *m_flagged);
        m_flagged.reset();
        Forget();
    }
}

void CRdoMail::Delete(int how)
{
    CStoreBackend& backend = RequireItem();
    if (how == DELETE_PERMANENTLY)
    {
        backend.DeleteMessage(m_folderId, m_messageId);
    }
    else if (how == DELETE_TO_DELETED_ITEMS)
    {
        // Deleted Items is made here, on its first use.
        const QString trashId = backend.DeletedItemsFolderId(true);
        // An item already in Deleted Items stays there: it is where the caller wants it.
        if (trashId != m_folderId)
            backend.MoveMessage(m_folderId, m_messageId, trashId);
    }
    else
    {
        // Thrown before anything has changed, so the item stays usable.
        throw DispatchError(QStringLiteral("%1 is not a way of deleting an item").arg(how));
    }
    // Not reached when the store throws, so a failed delete leaves the item usable. It is set as
    // well for a message that already lay in Deleted Items: the message stays, but this object is
    // finished.
    m_gone = true;
    Forget();
}

std::shared_ptr<CRdoFolder> CRdoMail::TargetFolder(const Variant& target, const char* verb) const
{
    // An object of any other type becomes a null pointer here and is refused.
    auto folder = std::dynamic_pointer_cast<CRdoFolder>(target.ToDispatch());
    if (!folder)
        throw DispatchError(QStringLiteral("An item can only be %1 into a folder").arg(QLatin1String(verb)));
    return folder;
}

QString CRdoMail::AddToOtherStore(const CRdoFolder& folder)
{
    // Across stores the message travels as its bytes, with its read and flagged state.
    CStoreBackend& backend = RequireItem();
    // Read from the store and not from the cache, so the states that travel are the current ones.
    const ST_BACKEND_MESSAGE info = backend.MessageInfo(m_folderId, m_messageId);
    const QByteArray raw = backend.ReadMessage(m_folderId, m_messageId);
    return folder.RequireFolder().AddMessage(folder.FolderId(), raw, info.Seen, info.Flagged);
}

// Copies the message as it is stored: flag text, expiry time or flag state set but not yet saved
// is not in the copy, and stays pending here.
Variant CRdoMail::CopyTo(const Variant& target)
{
    CStoreBackend& backend = RequireItem();
    const std::shared_ptr<CRdoFolder> folder = TargetFolder(target, "copied");
    // Called for its check alone: a closed store or a vanished folder is reported before anything
    // is written.
    folder->RequireFolder();
    // Two folders are in one store when they share the same context object; otherwise the message
    // has to go across as bytes.
    const QString copyId = folder->Store() == m_store
                               ? backend.CopyMessage(m_folderId, m_messageId, folder->FolderId())
                               : AddToOtherStore(*folder);
    return std::make_shared<CRdoMail>(folder->Store(), folder->FolderId(), copyId);
}

Variant CRdoMail::MoveTo(const Variant& target)
{
    CStoreBackend& backend = RequireItem();
    const std::shared_ptr<CRdoFolder> folder = TargetFolder(target, "moved");
    folder->RequireFolder();
    QString movedId;
    if (folder->Store() == m_store)
    {
        // Within a store the message keeps its file and its stored time.
        movedId = backend.MoveMessage(m_folderId, m_messageId, folder->FolderId());
    }
    else
    {
        // The copy is durable in the target before the original goes.
        movedId = AddToOtherStore(*folder);
        // Not reached when adding the copy throws, so the original stays. Should this delete fail,
        // the message is in both stores rather than in neither.
        backend.DeleteMessage(m_folderId, m_messageId);
    }
    m_gone = true;
    Forget();
    return std::make_shared<CRdoMail>(folder->Store(), folder->FolderId(), movedId);
}

QString CRdoMail::ContentDigest()
{
    // One mail stored with CR LF or LF line ends is the same mail: every CR LF counts as LF.
    CSha256 hash;
    // Set when a piece ended in CR: whether that CR counts depends on the first byte of the next
    // piece.
    bool heldCr = false;
    const auto add = [&](QByteArrayView bytes)
    {
        QByteArray out;
        // One byte more than the piece, for a held CR that is put back in front of it.
        out.reserve(bytes.size() + 1);
        qsizetype i = 0;
        // The pieces "a\r" and "\nb" hash as "a\nb": the CR is held, then dropped at the LF. With
        // "xb" as the second piece the CR is put back and the text hashes as "a\rxb".
        if (heldCr)
        {
            heldCr = false;
            if (bytes.isEmpty() || bytes.front() != '\n')
                out += '\r';
        }
        for (; i < bytes.size(); ++i)
        {
            // This test has to come first: it takes a CR at the very end, so the read of bytes[i +
            // 1] in the next branch stays inside the piece. A CR not followed by LF is kept.
            if (bytes[i] == '\r' && i + 1 == bytes.size())
                heldCr = true;
            else if (!(bytes[i] == '\r' && bytes[i + 1] == '\n'))
                out += bytes[i];
        }
        hash.Add(out);
    };
    CStoreBackend& backend = RequireItem();
    const int fd = backend.OpenMessageFile(m_folderId, m_messageId);
    if (fd < 0)
    {
        // The whole message goes through the same lambda as one piece, so a store without files
        // gives the same digest for the same bytes.
        add(backend.ReadMessage(m_folderId, m_messageId));
    }
    else
    {
        // Read in pieces: the digest of a large message costs no more memory than a small one's.
        const bool read = CPosixFile::ReadPieces(fd, add);
        // Saved before close, which may overwrite errno. The descriptor is closed before the
        // throw, so a failed read does not leak it.
        const int error = errno;
        ::close(fd);
        if (!read)
            throw DispatchError(QStringLiteral("The item \"%1\" cannot be read: %2")
                                    .arg(m_messageId, QString::fromLocal8Bit(std::strerror(error))));
    }
    // A CR at the very end of the message has no LF after it and counts as itself.
    if (heldCr)
        hash.Add(QByteArrayView("\r"));
    return QString::fromLatin1(hash.Result().toHex());
}

QString CRdoMail::BodyDigest(bool ignoreFormat)
{
    // An item compared with several others is read once.
    std::optional<QString>& digest = m_bodyDigest[ignoreFormat ? 1 : 0];
    // Each variant is worked out on first use and kept until Forget, as a changed message may have
    // another digest.
    if (!digest)
        digest = QString::fromLatin1(Message()->BodyDigest(ignoreFormat));
    return *digest;
}
