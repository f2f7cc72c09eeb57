/*
 * Converts folder names between UTF-16 text and the "&...-" form used for mailbox names. Encode
 * gathers consecutive characters outside printable ASCII into a run, and FlushRun writes it as
 * base-64 digits. Decode reverses this through DigitValue and accepts only one spelling of a name,
 * so a run that hides printable ASCII or carries stray padding bits is refused with a null string.
 */
#include "mailstore/backend/CModifiedUtf7.h"

#include <QList>

namespace
{
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int DigitValue(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == ',')
        return 63;
    return -1;
}

// Repacks 16-bit units into 6-bit digits, high bits first. For U+00E9 the bits 000000 001110 1001
// give A, O and, after two zero bits of padding, k, so the output is "&AOk-".
void FlushRun(QByteArray& out, const QList<char16_t>& run)
{
    out += '&';
    quint32 bits = 0;
    int count = 0;
    for (char16_t unit : run)
    {
        // At most 4 bits are left over from the previous unit, so 20 bits are pending at most;
        // older ones fall off the top harmlessly.
        bits = (bits << 16) | unit;
        count += 16;
        while (count >= 6)
        {
            count -= 6;
            out += kAlphabet[(bits >> count) & 0x3F];
        }
    }
    if (count > 0)
        out += kAlphabet[(bits << (6 - count)) & 0x3F];
    out += '-';
}
} // namespace

QByteArray CModifiedUtf7::Encode(const QString& text)
{
    QByteArray out;
    QList<char16_t> run;
    for (QChar ch : text)
    {
        const char16_t unit = ch.unicode();
        if (unit >= 0x20 && unit <= 0x7E)
        {
            if (!run.isEmpty())
            {
                // The pending run must go out before this character, or the text would change
                // order.
                FlushRun(out, run);
                run.clear();
            }
            out += char(unit);
            if (unit == '&')
                out += '-';
        }
        else
        {
            run.append(unit);
        }
    }
    if (!run.isEmpty())
        FlushRun(out, run);
    return out;
}

QString CModifiedUtf7::Decode(const QByteArray& encoded)
{
    QString out;
    const qsizetype n = encoded.size();
    for (qsizetype i = 0; i < n; ++i)
    {
        const char c = encoded[i];
        if (uchar(c) < 0x20 || uchar(c) > 0x7E)
            return QString();
        if (c != '&')
        {
            out += QLatin1Char(c);
            continue;
        }
        // "-" is not a digit of the alphabet, so the first one found ends the run.
        const qsizetype end = encoded.indexOf('-', i + 1);
        if (end < 0)
            return QString();
        if (end == i + 1)
        {
            out += QLatin1Char('&');
            i = end;
            continue;
        }
        quint32 bits = 0;
        int count = 0;
        QString run;
        for (qsizetype k = i + 1; k < end; ++k)
        {
            const int v = DigitValue(encoded[k]);
            if (v < 0)
                return QString();
            bits = (bits << 6) | quint32(v);
            count += 6;
            if (count >= 16)
            {
                count -= 16;
                run += QChar(char16_t((bits >> count) & 0xFFFF));
            }
        }
        // Left-over bits are padding: fewer than six and all zero, or the run was cut short.
        if (count >= 6 || (bits & ((1u << count) - 1)) != 0 || run.isEmpty())
            return QString();
        for (qsizetype k = 0; k < run.size(); ++k)
        {
            const QChar u = run[k];
            if (u.isHighSurrogate())
            {
                if (k + 1 >= run.size() || !run[k + 1].isLowSurrogate())
                    return QString();
                ++k;
            }
            else if (u.isLowSurrogate())
            {
                return QString();
            }
            else if (u.unicode() >= 0x20 && u.unicode() <= 0x7E)
            {
                // Printable ASCII must stand for itself.
                return QString();
            }
        }
        out += run;
        i = end;
    }
    // Null means malformed input, so empty input has to give an empty string that is not null.
    if (out.isNull())
        out = QLatin1String("");
    return out;
}
