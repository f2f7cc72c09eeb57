#pragma once

#include <QByteArray>
#include <QString>

// The modified UTF-7 of IMAP mailbox names (RFC 3501 section 5.1.3), also used for Maildir++ folder
// names: printable ASCII stands for itself, "&" is "&-", other text is "&" modified BASE64 of UTF-16 "-".
class CModifiedUtf7
{
public:
    // Encodes text as modified UTF-7.
    static QByteArray Encode(const QString& text);

    // Decodes modified UTF-7; returns a null QString when the input is not well-formed (a bare "&",
    // a bad BASE64 digit, an unterminated run, a non-ASCII byte, a broken surrogate pair).
    static QString Decode(const QByteArray& encoded);
};
