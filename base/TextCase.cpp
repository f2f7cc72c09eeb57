/*
 * Shifts ASCII letters by the fixed distance of 32 between the cases, on a copy of the text, so
 * "é" and "É" stay different.
 */
#include "base/TextCase.h"

QString AsciiUpper(const QString& text)
{
    QString result = text;
    for (QChar& c : result)
    {
        const char16_t u = c.unicode();
        if (u >= u'a' && u <= u'z')
            c = QChar(char16_t(u - (u'a' - u'A')));
    }
    return result;
}

QString AsciiLower(const QString& text)
{
    QString result = text;
    for (QChar& c : result)
    {
        const char16_t u = c.unicode();
        if (u >= u'A' && u <= u'Z')
            c = QChar(char16_t(u + (u'a' - u'A')));
    }
    return result;
}
