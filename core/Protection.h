#pragma once
// The protection of stored data: the stored-file cipher, the scrambled names
// of protected files, and the program-wide flags of the protection password.
// Until a data key is set these change nothing: the cipher leaves bytes as
// they are and stored names equal plain names.
//
// Every function is safe from any thread; it keeps no state of its own.
#include <atomic>
#include <cstdint>

// Set to 1 when no password check value is stored or the configuration is
// created anew: protected groups may then show their names.
extern std::atomic<int> g_Unlocked;
// Set while the user has entered the protection password ("privileged mode").
extern std::atomic<bool> g_PrivilegedMode;

inline bool IsPrivilegedMode() { return g_PrivilegedMode.load(std::memory_order_acquire); }
inline bool IsUnlocked() { return g_Unlocked.load(std::memory_order_acquire) != 0; }

// The data key of protected storage: 1 to 32 bytes, or none.
constexpr int kDataKeyMaxBytes = 32;
// Sets the data key (null or length 0 removes it); longer keys are cut to 32
// bytes. Call only while no cipher pass runs.
void SetDataKey(const unsigned char* key, int length);

// True while the password-derived key of protected data is set in this run;
// the buffered file layer turns a stored file's cipher on only then.
bool HasStoredFileKey();

// Enciphers or deciphers (the same operation) length bytes in place, position
// being the offset of the first byte in the file's stream: each byte is XOR-ed
// with the key byte at its position modulo the key length and with the low
// eight bits of its position times a fixed stride. Changes nothing and
// returns 0 when buffer is null, length is 0 or less, or no key is set.
int CryptBuffer(void* buffer, int64_t length, int64_t position);

// The stored name of a protected file: folder part kept, the name part
// scrambled, same length. out holds at least strlen(path) + 1 bytes.
// Without a data key the path is copied unchanged.
void EncryptPathName(const char* path, char* out);
// The plain name of a stored path; the inverse of EncryptPathName.
void DecryptPathName(const char* path, char* out);
