// Named fields: records whose tag is the field's kind and whose value starts
// with the field's NUL-terminated name.
#include <cstring>

#include "core/CharClass.h"
#include "core/Tio.h"
#include "core/TioDetail.h"

using namespace tio_detail;

namespace {

struct NamedField
{
    Record record;
    const unsigned char* data = nullptr;  // first byte behind the name's NUL
    uint32_t dataLength = 0;
};

const char* NameOrEmpty(const char* name) { return name != nullptr ? name : ""; }

// Length of the name at the start of the value, or -1 when the value holds no NUL.
int64_t StoredNameLength(const Record& r)
{
    const void* nul = std::memchr(r.value, 0, r.length);
    return nul != nullptr ? static_cast<const unsigned char*>(nul) - r.value : -1;
}

bool SameName(const unsigned char* stored, const char* name, size_t n, bool ignoreCase)
{
    if (!ignoreCase)
        return std::memcmp(stored, name, n) == 0;
    for (size_t i = 0; i < n; ++i)
        if (kFoldUpper[stored[i]] != kFoldUpper[static_cast<unsigned char>(name[i])])
            return false;
    return true;
}

// First field of a kind with the name; flags match ignoring case. A kind of 0
// matches kinds 1 to 5 (the kinds that are listed and deleted by name).
bool FindNamed(const unsigned char* list, int kind, const char* name, NamedField& f)
{
    if (list == nullptr)
        return false;
    name = NameOrEmpty(name);
    const size_t n = std::strlen(name);
    const bool ignoreCase = kind == kTioNamedFlag;
    const unsigned char* p = list;
    Record r;
    while (DecodeRecord(p, r)) {
        p = r.next;
        const bool kindMatches =
            kind == 0 ? r.tag >= kTioNamedInt && r.tag <= kTioNamedDate : r.tag == static_cast<uint32_t>(kind);
        if (!kindMatches || StoredNameLength(r) != static_cast<int64_t>(n) || !SameName(r.value, name, n, ignoreCase))
            continue;
        f.record = r;
        f.data = r.value + n + 1;
        f.dataLength = r.length - static_cast<uint32_t>(n) - 1;
        return true;
    }
    return false;
}

unsigned char* PutNamed(unsigned char* p, int kind, const char* name, const void* data, uint32_t dataLength)
{
    name = NameOrEmpty(name);
    const size_t n = std::strlen(name);
    p = PutNumber(p, static_cast<uint32_t>(kind));
    p = PutNumber(p, static_cast<uint32_t>(n + 1 + dataLength));
    std::memcpy(p, name, n + 1);
    p += n + 1;
    if (dataLength != 0)
        std::memcpy(p, data, dataLength);
    return p + dataLength;
}

// Same-sized values are overwritten in place; anything else is removed and
// appended before the end byte.
int SetNamed(unsigned char* list, int kind, const char* name, const void* data, uint32_t dataLength)
{
    NamedField f;
    if (FindNamed(list, kind, name, f)) {
        if (f.dataLength == dataLength) {
            if (dataLength != 0)
                std::memcpy(const_cast<unsigned char*>(f.data), data, dataLength);
            return TioListLength(list);
        }
        RemoveRecord(list, f.record);
    }
    unsigned char* end = TioPutEnd(PutNamed(TioFindEnd(list), kind, name, data, dataLength));
    return static_cast<int>(end - list);
}

struct Bytes4
{
    unsigned char b[4];
};
struct Bytes8
{
    unsigned char b[8];
};

Bytes4 Le4(int32_t value)
{
    Bytes4 x;
    PutLittleEndian(x.b, static_cast<uint32_t>(value), 4);
    return x;
}

Bytes8 Le8(double value)
{
    Bytes8 x;
    PutLittleEndian(x.b, DoubleBits(value), 8);
    return x;
}

const unsigned char* GetNamed32(const unsigned char* list, int kind, const char* name, int32_t* value)
{
    *value = 0;
    NamedField f;
    if (!FindNamed(list, kind, name, f))
        return nullptr;
    *value = static_cast<int32_t>(ReadLittleEndian(f.data, f.dataLength < 4 ? f.dataLength : 4));
    return f.record.next;
}

const unsigned char* GetNamed64(const unsigned char* list, int kind, const char* name, double* value)
{
    *value = 0.0;
    NamedField f;
    if (!FindNamed(list, kind, name, f) || f.dataLength != 8)
        return nullptr;
    *value = BitsDouble(ReadLittleEndian(f.data, 8));
    return f.record.next;
}

uint32_t BlockLength(const void* bytes, int count) { return bytes != nullptr && count > 0 ? count : 0; }

uint32_t TextLength(const char* text) { return text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0; }

}  // namespace

unsigned char* TioPutNamedInt(unsigned char* position, const char* name, int32_t value)
{
    return PutNamed(position, kTioNamedInt, name, Le4(value).b, 4);
}

unsigned char* TioPutNamedReal(unsigned char* position, const char* name, double value)
{
    return PutNamed(position, kTioNamedReal, name, Le8(value).b, 8);
}

unsigned char* TioPutNamedText(unsigned char* position, const char* name, const char* text)
{
    return PutNamed(position, kTioNamedText, name, text, TextLength(text));
}

unsigned char* TioPutNamedBlob(unsigned char* position, const char* name, const void* bytes, int count)
{
    return PutNamed(position, kTioNamedBlob, name, bytes, BlockLength(bytes, count));
}

unsigned char* TioPutNamedDate(unsigned char* position, const char* name, double value)
{
    return PutNamed(position, kTioNamedDate, name, Le8(value).b, 8);
}

unsigned char* TioPutNamedFlag(unsigned char* position, const char* name, int32_t flag)
{
    return PutNamed(position, kTioNamedFlag, name, Le4(flag != 0 ? 1 : 0).b, 4);
}

const unsigned char* TioGetNamedInt(const unsigned char* list, const char* name, int32_t* value)
{
    return GetNamed32(list, kTioNamedInt, name, value);
}

const unsigned char* TioGetNamedReal(const unsigned char* list, const char* name, double* value)
{
    return GetNamed64(list, kTioNamedReal, name, value);
}

const unsigned char* TioGetNamedText(const unsigned char* list, const char* name, char* text, int size)
{
    if (size >= 1)
        *text = '\0';
    NamedField f;
    if (!FindNamed(list, kTioNamedText, name, f))
        return nullptr;
    if (size >= 1) {
        const uint32_t n = f.dataLength < static_cast<uint32_t>(size - 1) ? f.dataLength : size - 1;
        std::memcpy(text, f.data, n);
        text[n] = '\0';
    }
    return f.record.next;
}

const unsigned char* TioGetNamedBlob(const unsigned char* list, const char* name, void* bytes, int* count, int limit)
{
    if (count != nullptr)
        *count = 0;
    NamedField f;
    if (!FindNamed(list, kTioNamedBlob, name, f))
        return nullptr;
    if (count != nullptr)
        *count = static_cast<int>(f.dataLength);
    if (limit > 0 && static_cast<uint32_t>(limit) < f.dataLength)
        return nullptr;
    if (f.dataLength != 0)
        std::memcpy(bytes, f.data, f.dataLength);
    return f.record.next;
}

const unsigned char* TioGetNamedDate(const unsigned char* list, const char* name, double* value)
{
    return GetNamed64(list, kTioNamedDate, name, value);
}

const unsigned char* TioGetNamedFlag(const unsigned char* list, const char* name, int32_t* flag)
{
    return GetNamed32(list, kTioNamedFlag, name, flag);
}

int TioSetNamedInt(unsigned char* list, const char* name, int32_t value)
{
    return SetNamed(list, kTioNamedInt, name, Le4(value).b, 4);
}

int TioSetNamedReal(unsigned char* list, const char* name, double value)
{
    return SetNamed(list, kTioNamedReal, name, Le8(value).b, 8);
}

int TioSetNamedText(unsigned char* list, const char* name, const char* text)
{
    return SetNamed(list, kTioNamedText, name, text, TextLength(text));
}

int TioSetNamedBlob(unsigned char* list, const char* name, const void* bytes, int count)
{
    return SetNamed(list, kTioNamedBlob, name, bytes, BlockLength(bytes, count));
}

int TioSetNamedDate(unsigned char* list, const char* name, double value)
{
    return SetNamed(list, kTioNamedDate, name, Le8(value).b, 8);
}

int TioSetNamedFlag(unsigned char* list, const char* name, int32_t flag)
{
    return SetNamed(list, kTioNamedFlag, name, Le4(flag != 0 ? 1 : 0).b, 4);
}

int TioDeleteNamed(unsigned char* list, const char* name)
{
    NamedField f;
    if (!FindNamed(list, 0, name, f))
        return TioListLength(list);
    return RemoveRecord(list, f.record);
}

int TioListNamedFields(const unsigned char* list, char* buffer, int size)
{
    if (size < 1)
        return 0;
    static constexpr char kLetters[] = " IRSBD";
    int written = 0;
    const unsigned char* p = list;
    Record r;
    while (p != nullptr && DecodeRecord(p, r)) {
        p = r.next;
        if (r.tag < kTioNamedInt || r.tag > kTioNamedDate)
            continue;
        const int64_t stored = StoredNameLength(r);
        const int64_t n = stored >= 0 ? stored : r.length;
        if (written + n + 2 > static_cast<int64_t>(size) - 2)
            break;
        buffer[written++] = kLetters[r.tag];
        std::memcpy(buffer + written, r.value, static_cast<size_t>(n));
        written += static_cast<int>(n);
        buffer[written++] = ';';
    }
    buffer[written] = '\0';
    return written;
}
