/*
 * Runs nettle's SHA-256 on a context kept in the object's own byte buffer, which the constructor
 * must initialise before Add or Result touches it.
 */
#include "base/Sha256.h"

#include <nettle/sha2.h>

static_assert(sizeof(sha256_ctx) <= 128, "the state buffer holds nettle's context");

namespace
{
sha256_ctx* Context(unsigned char* state)
{
    return reinterpret_cast<sha256_ctx*>(state);
}
} // namespace

CSha256::CSha256()
{
    sha256_init(Context(m_state));
}

void CSha256::Add(QByteArrayView bytes)
{
    sha256_update(Context(m_state), size_t(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.data()));
}

QByteArray CSha256::Result()
{
    QByteArray digest(SHA256_DIGEST_SIZE, Qt::Uninitialized);
    // sha256_digest also reinitialises the context, so a second Result gives the digest of no
    // bytes.
    sha256_digest(Context(m_state), SHA256_DIGEST_SIZE, reinterpret_cast<uint8_t*>(digest.data()));
    return digest;
}

QByteArray CSha256::Of(QByteArrayView bytes)
{
    CSha256 hash;
    hash.Add(bytes);
    return hash.Result();
}
