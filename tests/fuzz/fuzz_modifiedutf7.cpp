// Mailbox names from a server or a Maildir++ folder: decoding any bytes is safe, and every text
// encodes to a name that decodes to that text again.

#include "FuzzSupport.h"

#include "mailstore/backend/CModifiedUtf7.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzSupport::Bytes(data, size);

    const QString decoded = CModifiedUtf7::Decode(bytes);
    if (!decoded.isNull())
        FUZZ_CHECK(CModifiedUtf7::Decode(CModifiedUtf7::Encode(decoded)) == decoded);

    // The same bytes as text, once as UTF-8 and once as UTF-16 code units (broken pairs included).
    const QString text = QString::fromUtf8(bytes);
    const QByteArray encoded = CModifiedUtf7::Encode(text);
    for (char c : encoded)
        FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
    FUZZ_CHECK(CModifiedUtf7::Decode(encoded) == text);

    const QString units(reinterpret_cast<const QChar*>(bytes.constData()), bytes.size() / 2);
    const QByteArray unitsEncoded = CModifiedUtf7::Encode(units);
    const QString unitsDecoded = CModifiedUtf7::Decode(unitsEncoded);
    FUZZ_CHECK(unitsDecoded.isNull() || unitsDecoded == units);
    return 0;
}
