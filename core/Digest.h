#pragma once
// MD5 (RFC 1321), SHA-1 (FIPS 180-1, with the interface and error states of the
// RFC 3174 sample code) and HMAC-MD5 (RFC 2104), computed by libcrypto.
#include <cstddef>
#include <cstdint>

struct evp_md_ctx_st;

constexpr int Md5DigestSize = 16;
constexpr int Sha1DigestSize = 20;

// Owns one libcrypto digest context. Contexts are not copyable: a copy would share
// the running state.
class DigestContext
{
public:
    DigestContext() = default;
    DigestContext(const DigestContext&) = delete;
    DigestContext& operator=(const DigestContext&) = delete;
    ~DigestContext();

    evp_md_ctx_st* m_ctx = nullptr;
    bool m_ready = false;  // initialised and not yet finished
};

struct MD5Context
{
    DigestContext digest;
};

// Clears the context and starts a new digest.
void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const void* bytes, size_t n);
// Writes the 16-byte digest and clears the context; a context that was never
// started (or whose digest failed) gives 16 zero bytes.
void MD5Final(unsigned char digest[Md5DigestSize], MD5Context* context);

// RFC 2104 HMAC-MD5 with a 64-byte block; a key longer than 64 bytes is first
// replaced by its MD5.
void hmac_md5(const void* text, int textLength, const void* key, int keyLength, unsigned char digest[Md5DigestSize]);

enum
{
    shaSuccess = 0,
    shaNull,          // a null context or data pointer
    shaInputTooLong,  // more than 2^64 - 1 bits of input
    shaStateError     // input after the result was taken
};

struct SHA1Context
{
    uint32_t Length_Low = 0;   // message length in bits, low word
    uint32_t Length_High = 0;  // and high word
    int Computed = 0;          // the digest has been taken
    int Corrupted = 0;         // shaSuccess, or the error that made the context unusable
    uint8_t Message_Digest[Sha1DigestSize] = {};
    DigestContext digest;
};

// Each returns shaSuccess or an error code. Once an error has made the context
// unusable, SHA1Input and SHA1Result return it until SHA1Reset.
int SHA1Reset(SHA1Context* context);
int SHA1Input(SHA1Context* context, const void* bytes, size_t n);
int SHA1Result(SHA1Context* context, uint8_t digest[Sha1DigestSize]);
