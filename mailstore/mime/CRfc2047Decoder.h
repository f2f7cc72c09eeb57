#pragma once

#include <QByteArrayView>
#include <QChar>
#include <QString>

#include <functional>

// Header and body bytes to Qt text: RFC 2047 encoded words and the charsets mail names. Every
// operation accepts any bytes (broken or unclosed words, unknown charsets, invalid sequences, NUL)
// and never throws: what cannot be decoded is read by the fallback, so no text is lost. Safe to use
// from any thread.
class CRfc2047Decoder
{
public:
    // Unstructured header text (a Subject, a display name) decoded: encoded words decoded also when
    // glued to other text, adjacent words of one charset joined before conversion, raw 8-bit text
    // read by DecodeFallback, CR, LF and NUL removed, the result trimmed. Time linear in the input.
    static QString DecodeText(QByteArrayView value);

    // Bytes in a named charset (quotes and an RFC 2231 language suffix allowed); bytes in a charset
    // the system does not know, or invalid in it, are read by DecodeFallback. Time linear in the input.
    static QString DecodeCharset(QByteArrayView bytes, QByteArrayView charset);

    // Hands each piece of some bytes to a function, the same bytes in the same order on every call.
    using ByteReplay = std::function<void(const std::function<void(QByteArrayView)>& piece)>;

    // DecodeCharset for bytes too many to hold at once: replay gives them (it is called once or
    // twice, three times when the bytes are invalid in their charset), and the text goes to sink in pieces
    // whose concatenation equals DecodeCharset's text.
    static void DecodeCharsetStream(const ByteReplay& replay, QByteArrayView charset,
                                    const std::function<void(QStringView)>& sink);

    // Bytes of unknown or untrustworthy charset: UTF-8 when they are valid UTF-8, else Windows-1252;
    // one character per byte at most. Time linear in the input.
    static QString DecodeFallback(QByteArrayView bytes);

    // The character Windows-1252 gives a byte; its five undefined bytes keep their C1 code points.
    static QChar Windows1252Char(uchar byte);
};
