/*
 * Splits a raw address field into mailboxes in two passes. ReadAddressList unfolds the value and
 * cuts it at commas, semicolons and group colons that stand outside quotes, comments and angles.
 * It hands each non-blank piece, or two pieces rejoined, to ReadMailbox, which scans it again for
 * the angle address. Pieces keep their quotes, comments and backslashes, because the second scan
 * needs them to see the same boundaries. The helpers strip that syntax last, and CRfc2047Decoder
 * turns the remaining bytes into text. No state is kept between calls.
 */
#include "mailstore/mime/CAddressParser.h"

#include "mailstore/mime/CHeaderFields.h"
#include "mailstore/mime/CRfc2047Decoder.h"

namespace
{
// The words of a display-name phrase: quoted strings unquoted, comments dropped, runs of blanks
// made one space, then RFC 2047 words decoded (also inside quotes, as clients write them).
QString DecodePhrase(QByteArrayView phrase)
{
    QByteArray words;
    int comment = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < phrase.size(); ++i)
    {
        const char c = phrase[i];
        if (quoted)
        {
            if (c == '\\' && i + 1 < phrase.size())
                words.append(phrase[++i]);
            else if (c == '"')
                quoted = false;
            else
                words.append(c);
        }
        else if (comment > 0)
        {
            if (c == '\\')
                ++i;
            else if (c == '(')
                ++comment;
            else if (c == ')')
                --comment;
        }
        else if (c == '"')
            quoted = true;
        else if (c == '(')
            ++comment;
        else if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
        {
            // Blanks on both sides of a dropped comment count as one run, so "Ann (x) Lee" gives
            // "Ann Lee". A leading blank finds words empty and is not written.
            if (!words.isEmpty() && !words.endsWith(' '))
                words.append(' ');
        }
        else
            words.append(c);
    }
    return CRfc2047Decoder::DecodeText(words);
}

// The text of the first comment in a piece ("a@b (Name)"), decoded.
QString FirstComment(QByteArrayView piece)
{
    const qsizetype open = piece.indexOf('(');
    if (open < 0)
        return {};
    int depth = 0;
    // The scan starts on the opening parenthesis itself, so depth is 1 after the first step and
    // returns to 0 at its partner: "a@b (Ann (home))" gives "Ann (home)".
    for (qsizetype i = open; i < piece.size(); ++i)
    {
        if (piece[i] == '\\')
            ++i;
        else if (piece[i] == '(')
            ++depth;
        else if (piece[i] == ')' && --depth == 0)
            return CRfc2047Decoder::DecodeText(piece.sliced(open + 1, i - open - 1));
    }
    // The comment was not closed, so everything after its parenthesis is taken.
    return CRfc2047Decoder::DecodeText(piece.sliced(open + 1));
}

// Drops nested comments and also the blanks outside them, so "user @ host (work)" becomes
// "user@host". A ")" with no open comment is kept as an ordinary character.
QByteArray WithoutComments(QByteArrayView text)
{
    QByteArray out;
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '\\' && depth > 0)
            ++i;
        else if (c == '(')
            ++depth;
        else if (c == ')' && depth > 0)
            --depth;
        else if (depth == 0 && c != ' ' && c != '\t' && c != '\r' && c != '\n')
            out.append(c);
    }
    return out;
}
} // namespace

ST_MAILBOX CAddressParser::ReadMailbox(QByteArrayView piece)
{
    ST_MAILBOX mailbox;
    // The angle address is the last "<...>" outside quotes and comments.
    qsizetype open = -1;
    qsizetype close = -1;
    bool quoted = false;
    int comment = 0;
    for (qsizetype i = 0; i < piece.size(); ++i)
    {
        const char c = piece[i];
        if (c == '\\' && (quoted || comment > 0))
            ++i;
        else if (quoted)
            quoted = c != '"';
        else if (c == '"' && comment == 0)
            quoted = true;
        else if (c == '(')
            ++comment;
        else if (c == ')' && comment > 0)
            --comment;
        else if (comment == 0 && c == '<')
        {
            open = i;
            // A later "<" starts over, so the ">" of an earlier angle cannot be paired with it.
            close = -1;
        }
        else if (comment == 0 && c == '>' && open >= 0 && close < 0)
            close = i;
    }
    if (open >= 0)
    {
        // Without a closing ">" the address runs to the end of the piece.
        const qsizetype end = close >= 0 ? close : piece.size();
        QByteArray address = WithoutComments(piece.sliced(open + 1, end - open - 1));
        // Obsolete source route "@a,@b:user@host".
        if (address.startsWith('@') && address.contains(':'))
            address = address.mid(address.indexOf(':') + 1);
        mailbox.Address = CRfc2047Decoder::DecodeFallback(address);
        mailbox.Name = DecodePhrase(piece.first(open));
        if (mailbox.Name.isEmpty() && close >= 0)
            mailbox.Name = DecodePhrase(piece.sliced(close + 1));
    }
    else
    {
        mailbox.Address = CRfc2047Decoder::DecodeFallback(WithoutComments(piece));
        mailbox.Name = FirstComment(piece);
    }
    return mailbox;
}

QList<ST_MAILBOX> CAddressParser::ReadAddressList(QByteArrayView value)
{
    const QByteArray v = CHeaderFields::Unfolded(value);
    QList<QByteArray> pieces;
    QByteArray current;
    bool quoted = false;
    int comment = 0;
    // Inside angles neither separators nor colons count, which keeps a source route such as
    // "<@a,@b:user@host>" in one piece.
    bool angle = false;
    for (qsizetype i = 0; i < v.size(); ++i)
    {
        const char c = v[i];
        if (c == '\\' && (quoted || comment > 0) && i + 1 < v.size())
        {
            // Both bytes are kept because ReadMailbox must see the escape again. Stepping past the
            // second one stops an escaped quote or parenthesis from changing the state here.
            current.append(c);
            current.append(v[++i]);
            continue;
        }
        if (quoted)
            quoted = c != '"';
        else if (comment > 0)
        {
            if (c == '(')
                ++comment;
            else if (c == ')')
                --comment;
        }
        else if (c == '"')
            quoted = true;
        else if (c == '(')
            ++comment;
        else if (c == '<')
            angle = true;
        else if (c == '>')
            angle = false;
        else if (!angle && (c == ',' || c == ';'))
        {
            // A semicolon cuts like a comma, so "Team: a@b, c@d;" gives " a@b", " c@d" and an
            // empty last piece, which is skipped below.
            pieces.append(current);
            current.clear();
            continue;
        }
        else if (!angle && c == ':')
        {
            // A group's display name ends here; its members follow.
            current.clear();
            continue;
        }
        current.append(c);
    }
    pieces.append(current);

    QList<ST_MAILBOX> mailboxes;
    QByteArray carried;
    for (qsizetype i = 0; i < pieces.size(); ++i)
    {
        QByteArray piece = carried.isEmpty() ? pieces[i] : carried + ',' + pieces[i];
        carried.clear();
        if (piece.trimmed().isEmpty())
            continue;
        // Only a rejoined piece is longer than pieces[i], so this flag stops it from being carried
        // a second time.
        const bool joined = piece.size() > pieces[i].size();
        if (!joined && !piece.contains('@') && !piece.contains('<') && i + 1 < pieces.size() &&
            !pieces[i + 1].trimmed().isEmpty())
        {
            // "Doe, Ann <a@b>" arrives as "Doe" and " Ann <a@b>"; the first is held here and the
            // next round puts the comma back. The conditions above guarantee a non-blank
            // successor, so nothing held is lost when the loop ends.
            carried = piece;
            continue;
        }
        ST_MAILBOX mailbox = ReadMailbox(piece);
        if (!mailbox.Address.isEmpty() || !mailbox.Name.isEmpty())
            mailboxes.append(mailbox);
    }
    return mailboxes;
}
