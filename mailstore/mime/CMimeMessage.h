#pragma once

#include "base/COleDateTime.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// One attachment of a message: its file name, its decoded size in bytes and its decoded content.
struct ST_MIME_ATTACHMENT
{
    QString FileName;
    qint64 Size = 0;
    QByteArray Content;
};

// One mail message read with GMime and offered as Qt values. A message is parsed once; every
// property is then read from that parse. An object is used from the thread that made it (objects
// on different threads are independent). Including this header does not pull in glib.
class CMimeMessage
{
public:
    CMimeMessage();
    ~CMimeMessage();
    CMimeMessage(CMimeMessage&& other) noexcept;
    CMimeMessage& operator=(CMimeMessage&& other) noexcept;
    CMimeMessage(const CMimeMessage&) = delete;
    CMimeMessage& operator=(const CMimeMessage&) = delete;

    // Parses a whole message; false (error text set) only when nothing at all can be read (an
    // empty input). Broken mail is read as far as it goes. Replaces any earlier parse.
    bool Parse(const QByteArray& raw, QString* error = nullptr);

    // Parses the message in an open file, taking over the descriptor (closed when the object is
    // done with it). A small file is read whole as by Parse; of a large one only the header block is
    // held, and its parts are read from the file when they are asked for, so that no property needs
    // the whole message in memory. False (error text set) when the file cannot be read.
    bool ParseFile(int fd, QString* error = nullptr);

    // Sizes above which a message file is read in place and a part is decoded piece by piece rather
    // than whole (both a few megabytes unless set; tests make them small).
    static void SetLargeSizes(qint64 messageBytes, qint64 partBytes);

    // How many messages Parse has been given in this process (on any thread).
    static qint64 ParseCount();

    // True after a successful Parse.
    bool IsParsed() const;

    // The Subject decoded from a header block alone (no full parse); equal to Subject() of the
    // whole message. Empty when there is no Subject.
    static QString ReadSubject(const QByteArray& headerBlock);

    // Length of the header block: up to and including the empty line that ends it, or all of raw.
    static qsizetype HeaderBlockLength(const QByteArray& raw);

    // The Subject, decoded (RFC 2047, charsets) and unfolded; empty when there is none.
    QString Subject() const;

    // The Subject without its leading reply and forward prefixes ("Re:", "Fwd:", "AW:", "[list]"...).
    QString NormalizedSubject() const;

    // The same normalisation applied to any subject text.
    static QString NormalizeSubject(const QString& subject);

    // The address of the first From mailbox; empty when none.
    QString SenderEmail() const;

    // The display name of the first From mailbox; empty when none.
    QString SenderName() const;

    // Display names of the To mailboxes joined with "; " (the address where a name is empty).
    QString DisplayTo() const;

    // The text body: the first text/plain part decoded to text, else the HTML part turned into text
    // (its markup when the part is too large to convert whole); line ends are "\n".
    QString Body() const;

    // Body() in pieces, in order, for a body too large to hold: a large part is decoded as it is
    // read. A large HTML-only body gives its markup rather than its text.
    void ReadBody(const std::function<void(QStringView)>& sink) const;

    // The digest the duplicate search compares of the body text (CBodyTextHash, lower-case hex),
    // read as ReadBody reads it; ignoreFormat drops spaces, line ends and the case of A to Z first.
    QByteArray BodyDigest(bool ignoreFormat) const;

    // The Message-ID header value as written (with its angle brackets); empty when none.
    QString MessageId() const;

    // The raw header block as text (8-bit bytes read as UTF-8 when valid, else Windows-1252).
    QString HeaderBlock() const;

    // "IPM.Note", "IPM.Schedule.Meeting.Request", "IPM.Contact", "REPORT.IPM.Note.NDR",
    // "REPORT.IPM.Note.DR" or "REPORT.IPM.Note.IPNRN".
    QString MessageClass() const;

    // The date of the topmost Received: header, else Date:, else invalid.
    COleDateTime ReceivedTime() const;

    // The Date: header, else invalid.
    COleDateTime SentTime() const;

    // The parts with a file name or an attachment disposition, in message order, with name,
    // decoded size and decoded content (decoded on the first call, then kept until the next
    // Parse). Parts of an attached message are not listed; the attached message itself is.
    const QList<ST_MIME_ATTACHMENT>& Attachments() const;

    // Every leaf of the MIME tree in message order (an attached message counts as one leaf), one
    // line each: its kind ("text part", "HTML part", "attachment", "inline image", "attached message",
    // "other part"), a tab, its file name, a tab, and a SHA-256 of its decoded content with line ends
    // made LF. Header fields outside the MIME ones play no part. A message without MIME structure
    // gives its body as one text part.
    QStringList ContentLeaves() const;

    // The attachments as Attachments() lists them, but with an empty Content: their sizes are counted
    // while decoding, and no content is kept.
    const QList<ST_MIME_ATTACHMENT>& AttachmentList() const;

    // Hands the decoded content of attachment index (0-based, in AttachmentList's order) to sink in
    // pieces; false when there is no such attachment.
    bool ReadAttachment(qsizetype index, const std::function<void(QByteArrayView)>& sink) const;

    // Number of attachments, counted without decoding any content.
    qsizetype AttachmentCount() const;

    // Text of an HTML document: tags dropped, script and style content dropped, entities
    // decoded, block ends and <br> turned into line breaks.
    static QString HtmlToText(const QString& html);

private:
    struct SImpl;
    std::unique_ptr<SImpl> m_impl;
};
