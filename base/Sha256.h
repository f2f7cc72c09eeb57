#pragma once

#include <QByteArray>
#include <QByteArrayView>

// SHA-256 through the system's crypto library, which uses the processor's hash instructions where
// there are any: several times faster than a portable implementation on the bytes of whole messages.
class CSha256
{
public:
    CSha256();

    // Adds bytes to the hash.
    void Add(QByteArrayView bytes);

    // The 32-byte digest of everything added; the object starts anew afterwards.
    QByteArray Result();

    // The digest of bytes, and the same in lower-case hexadecimal.
    static QByteArray Of(QByteArrayView bytes);
    static QByteArray HexOf(QByteArrayView bytes) { return Of(bytes).toHex(); }

private:
    alignas(16) unsigned char m_state[128];
};
