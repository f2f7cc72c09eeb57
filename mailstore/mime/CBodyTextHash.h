#pragma once

#include "base/Sha256.h"

#include <QByteArray>
#include <QStringView>

// The body text of a message, given in pieces, reduced to what the duplicate search compares: the
// fingerprint word of the text and a SHA-256 of it, with formatting (spaces, tabs, line ends, the
// case of A to Z) dropped first when asked. No piece is kept, so a text of any length costs the
// same memory.
class CBodyTextHash
{
public:
    // withDigest false: only the word is wanted, and Digest may not be called.
    explicit CBodyTextHash(bool ignoreFormat, bool withDigest = true);

    // Takes the next piece of the text.
    void Add(QStringView piece);

    // The fingerprint word of all pieces so far: what the search's text hash gives for the whole text.
    quint32 Word() const;

    // SHA-256 (lower-case hex) of all pieces so far as UTF-16; ends the hashing.
    QByteArray Digest();

private:
    void Take(QStringView piece);

    bool m_ignoreFormat;
    bool m_withDigest;
    qint64 m_length = 0;
    quint16 m_low = 0x00EF;
    quint16 m_high = 0x00CD;
    quint16 m_groupLow = 0;
    quint16 m_groupHigh = 0;
    CSha256 m_sha;
};
