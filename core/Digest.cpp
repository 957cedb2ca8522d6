/*
 * Computes MD5, SHA-1 and HMAC-MD5 through libcrypto. The streaming digests share three helpers,
 * run in the order Start, Feed, Finish, and the m_ready flag carries any failure forward to the
 * end. The MD5 functions return nothing, so a failure shows only as a digest of zeros, while the
 * SHA-1 functions turn it into an error code kept in the context. HMAC-MD5 is a single call that
 * needs no context.
 */
#include "core/Digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <cstring>

namespace {

// Fetching an algorithm is a provider look-up; every digest shares one fetch.
const EVP_MD* Md5Algorithm()
{
    static const EVP_MD* const md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return md;
}

const EVP_MD* Sha1Algorithm()
{
    static const EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return md;
}

// Allocates the libcrypto context on first use and reuses it on later starts. m_ready drops first,
// so a failed start cannot leave an earlier digest open to more input.
bool Start(DigestContext& d, const EVP_MD* md)
{
    d.m_ready = false;
    if (!d.m_ctx)
        d.m_ctx = EVP_MD_CTX_new();
    if (!d.m_ctx || !md)
        return false;
    d.m_ready = EVP_DigestInit_ex2(d.m_ctx, md, nullptr) == 1;
    return d.m_ready;
}

bool Feed(DigestContext& d, const void* bytes, size_t n)
{
    if (!d.m_ready)
        return false;
    // A failed update ends the digest, so Finish reports failure instead of hashing part of the
    // message.
    if (n > 0 && EVP_DigestUpdate(d.m_ctx, bytes, n) != 1)
        d.m_ready = false;
    return d.m_ready;
}

bool Finish(DigestContext& d, unsigned char* out, size_t size)
{
    std::memset(out, 0, size);
    if (!d.m_ready)
        return false;
    // A digest can be finished once; a second Finish without a new Start gives zeros and false.
    d.m_ready = false;
    unsigned char full[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(d.m_ctx, full, &length) != 1 || length != size)
        return false;
    std::memcpy(out, full, size);
    return true;
}

}  // namespace

// EVP_MD_CTX_free accepts null, so a context that was never started needs no test.
DigestContext::~DigestContext() { EVP_MD_CTX_free(m_ctx); }

void MD5Init(MD5Context* context) { Start(context->digest, Md5Algorithm()); }

void MD5Update(MD5Context* context, const void* bytes, size_t n)
{
    if (bytes || n == 0)
        Feed(context->digest, bytes, n);
}

void MD5Final(unsigned char digest[Md5DigestSize], MD5Context* context)
{
    Finish(context->digest, digest, Md5DigestSize);
}

void hmac_md5(const void* text, int textLength, const void* key, int keyLength, unsigned char digest[Md5DigestSize])
{
    // libcrypto reads a null pointer with length 0 as "no key"; an empty key is a valid key.
    static const unsigned char empty[1] = {0};
    if (!text || textLength < 0)
        textLength = 0;
    if (!key || keyLength < 0)
        keyLength = 0;
    unsigned int length = 0;
    unsigned char out[EVP_MAX_MD_SIZE];
    if (!HMAC(Md5Algorithm(), keyLength ? key : empty, keyLength,
              textLength ? static_cast<const unsigned char*>(text) : empty, static_cast<size_t>(textLength), out,
              &length) ||
        length != Md5DigestSize) {
        std::memset(digest, 0, Md5DigestSize);
        return;
    }
    std::memcpy(digest, out, Md5DigestSize);
}

int SHA1Reset(SHA1Context* context)
{
    if (!context)
        return shaNull;
    context->Length_Low = 0;
    context->Length_High = 0;
    context->Computed = 0;
    context->Corrupted = shaSuccess;
    std::memset(context->Message_Digest, 0, sizeof(context->Message_Digest));
    if (!Start(context->digest, Sha1Algorithm()))
        context->Corrupted = shaStateError;
    return context->Corrupted;
}

int SHA1Input(SHA1Context* context, const void* bytes, size_t n)
{
    // Tested before the pointers, so empty input succeeds even with a null context.
    if (n == 0)
        return shaSuccess;
    if (!context || !bytes)
        return shaNull;
    // Late input also spoils the stored result: SHA1Result then returns shaStateError until a
    // reset.
    if (context->Computed) {
        context->Corrupted = shaStateError;
        return shaStateError;
    }
    if (context->Corrupted)
        return context->Corrupted;
    // A context that was never reset starts here, as a reset one would.
    if (!context->digest.m_ctx && SHA1Reset(context) != shaSuccess)
        return context->Corrupted;

    const uint64_t bits = (static_cast<uint64_t>(context->Length_High) << 32) | context->Length_Low;
    // Dividing the remaining room avoids an overflow in n * 8. From zero bits, the largest n
    // accepted is 2^61 - 1 bytes.
    if (n > (UINT64_MAX - bits) / 8) {
        context->Corrupted = shaInputTooLong;
        return shaInputTooLong;
    }
    // For example, 2^29 bytes make 2^32 bits, stored as Length_High 1 and Length_Low 0.
    const uint64_t total = bits + static_cast<uint64_t>(n) * 8;
    context->Length_Low = static_cast<uint32_t>(total);
    context->Length_High = static_cast<uint32_t>(total >> 32);
    if (!Feed(context->digest, bytes, n))
        context->Corrupted = shaStateError;
    return context->Corrupted;
}

int SHA1Result(SHA1Context* context, uint8_t digest[Sha1DigestSize])
{
    if (!context || !digest)
        return shaNull;
    if (context->Corrupted)
        return context->Corrupted;
    // The first call finishes the digest and stores it; later calls copy the stored bytes again.
    if (!context->Computed) {
        // A context without a reset or input gives the digest of the empty message.
        if (!context->digest.m_ctx && SHA1Reset(context) != shaSuccess)
            return context->Corrupted;
        if (!Finish(context->digest, context->Message_Digest, Sha1DigestSize)) {
            context->Corrupted = shaStateError;
            return shaStateError;
        }
        // The length may tell something about the message; it is no longer needed.
        context->Length_Low = 0;
        context->Length_High = 0;
        context->Computed = 1;
    }
    std::memcpy(digest, context->Message_Digest, Sha1DigestSize);
    return shaSuccess;
}
