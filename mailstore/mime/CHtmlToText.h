#pragma once

#include <QString>

// Plain text of an HTML document, for reading a message whose only text is HTML.
class CHtmlToText
{
public:
    // Text of an HTML document: tags dropped, script and style content dropped, entities decoded,
    // block ends and <br> turned into line breaks, blanks collapsed. Accepts any text (unclosed
    // tags, comments and elements, bad references), never throws, takes time linear in the input
    // and gives no more characters than the input has.
    static QString Convert(const QString& html);
};
