#pragma once

#include "mailstore/backend/CStoreBackend.h"

#include <QByteArray>
#include <QList>

// Byte-exact work on a message's header block, shared by the backends: finding where it ends and
// changing single fields while every other byte (line endings, folding, order, body) stays as it is.
class CHeaderBlock
{
public:
    // The offset of the empty line ("\n" or "\r\n") that ends the header block, or -1 when the data
    // holds none (then every byte is header).
    static qsizetype FindEnd(const QByteArray& message);

    // The length of the message's head: its header block with the empty line that ends it, or -1
    // while the data (the start of a message) holds no empty line. SetFields changes no byte after
    // the head, so a large message is rewritten from its head alone: SetFields(head + rest) is
    // SetFields(head) + rest. resume, when given, is where the search goes on when more data has
    // come: a line start before which no line is empty; it is kept up to date.
    static qsizetype HeadLength(const QByteArray& start, qsizetype* resume = nullptr);

    // The message with each field set as SetHeaders describes: the first occurrence replaced (with
    // its folded lines), later ones removed, a missing one added at the end of the header block in the
    // message's line ending; a null value removes the field. Throws CStoreError for a field name that
    // is not printable ASCII without ":" or a value holding CR, LF or NUL.
    static QByteArray SetFields(const QByteArray& message, const QList<ST_BACKEND_HEADER>& headers);
};
