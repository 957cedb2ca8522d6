// The stored-data cipher and the protection flags. The password dialogs that
// create the data key arrive with the protection settings; until a key is set
// stored data is plain and stored names are the plain names, so everything
// written now stays readable later.
#include <cstring>

#include "core/Protection.h"

std::atomic<int> g_Unlocked{0};
std::atomic<bool> g_PrivilegedMode{false};

namespace {
// The data key: set while no cipher runs (at start-up, or while the user sets
// the password), read by every cipher pass.
unsigned char g_dataKey[kDataKeyMaxBytes];
std::atomic<int> g_dataKeyLength{0};
// The stride of the position term: odd, so neighbouring bytes never share it.
constexpr unsigned kStride = 0x9D;
}  // namespace

void SetDataKey(const unsigned char* key, int length)
{
    if (key == nullptr || length <= 0) {
        g_dataKeyLength.store(0, std::memory_order_release);
        return;
    }
    if (length > kDataKeyMaxBytes)
        length = kDataKeyMaxBytes;
    g_dataKeyLength.store(0, std::memory_order_release);
    std::memcpy(g_dataKey, key, static_cast<size_t>(length));
    g_dataKeyLength.store(length, std::memory_order_release);
}

bool HasStoredFileKey() { return g_dataKeyLength.load(std::memory_order_acquire) > 0; }

int CryptBuffer(void* buffer, int64_t length, int64_t position)
{
    const int m = g_dataKeyLength.load(std::memory_order_acquire);
    if (buffer == nullptr || length <= 0 || m <= 0 || position < 0)
        return 0;
    unsigned char* p = static_cast<unsigned char*>(buffer);
    // One key index and one running stride per byte: no division in the loop.
    int k = static_cast<int>(position % m);
    unsigned stride = static_cast<unsigned>(static_cast<uint64_t>(position) * kStride);
    for (int64_t i = 0; i < length; ++i) {
        p[i] = static_cast<unsigned char>(p[i] ^ g_dataKey[k] ^ (stride & 0xFF));
        stride += kStride;
        if (++k == m)
            k = 0;
    }
    return 0;
}

void EncryptPathName(const char* path, char* out)
{
    if (!out)
        return;
    if (!path) {
        *out = '\0';
        return;
    }
    std::memmove(out, path, std::strlen(path) + 1);
}

void DecryptPathName(const char* path, char* out) { EncryptPathName(path, out); }
