// fuzz-links: vantle_core
// TIO lists from files and peers: TioValidate on a heap copy of exactly the
// given size, then every reader on what it accepted, on a copy of exactly the
// list's own length, so the sanitizer sees any byte read past it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/Tio.h"
#include "core/memalloc.h"

namespace {

constexpr int kHighestTag = 600;
// Serves twice: as the longest value TioValidate accepts and as the base of the buffer sizes
// below. Raising the one without the other would let an accepted value outgrow its buffer.
constexpr int kLargestLength = 1000;

std::unique_ptr<unsigned char[]> ExactCopy(const uint8_t* data, size_t size)
{
    std::unique_ptr<unsigned char[]> copy(new unsigned char[size]);
    std::memcpy(copy.get(), data, size);
    return copy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 16)
        return 0;
    const std::unique_ptr<unsigned char[]> whole = ExactCopy(data, size);
    const int size32 = static_cast<int>(size);
    int32_t value = 0;
    // These reads come before validation, so they get the input's size to stay within; the readers
    // further down get no size and rely on the accepted list.
    for (int tag = 1; tag <= 8; ++tag)
        TioGetIntChecked(whole.get(), tag, &value, size32);
    if (TioValidate(whole.get(), kHighestTag, kLargestLength, size32) != kTioValid)
        return 0;

    const int length = TioListLength(whole.get());
    // The length is used as a copy size next, so one beyond the input would make the copy itself
    // read too far.
    if (length <= 0 || length > size32)
        __builtin_trap();
    const std::unique_ptr<unsigned char[]> list = ExactCopy(data, static_cast<size_t>(length));
    const unsigned char* l = list.get();
    // TioGetString is given no buffer size, so the room must cover the longest accepted value and
    // a terminator: 1000 + 1 characters.
    std::vector<char> text(kLargestLength + 1);
    std::vector<unsigned char> block(kLargestLength + 1);
    for (const unsigned char* p = l; p != nullptr; p = TioNextRecord(p)) {
        const unsigned char* v = nullptr;
        const int tag = TioIterate(p, &v, nullptr);
        if (tag == 0)
            break;
        int32_t i;
        int64_t w;
        double d;
        bool f;
        int n;
        // Each reader is tried on the tag whatever type its record has, and looks it up from the
        // list's start, not from p.
        TioGetInt(l, tag, &i);
        TioGetInt64(l, tag, &w);
        TioGetDouble(l, tag, &d);
        TioGetBool(l, tag, &f);
        TioGetString(l, tag, text.data());
        TioGetStringN(l, tag, text.data(), 9);
        TioGetBlob(l, tag, block.data(), &n, 0);
        getzenc(l, tag, text.data(), static_cast<int>(text.size()));
        memfree(getzmalloc(l, tag));
        memfree(getbmalloc(l, tag, &n));
        (void)TioStringSize(l, tag);
    }
    int32_t i;
    double d;
    TioGetNamedInt(l, "count", &i);
    TioGetNamedReal(l, "real", &d);
    TioGetNamedText(l, "Name", text.data(), 8);
    TioGetNamedDate(l, "real", &d);
    TioGetNamedFlag(l, "FLAG", &i);
    char fields[64];
    TioListNamedFields(l, fields, sizeof fields);
    // The length counts the end mark, so a list of 10 bytes must have its end at offset 9.
    if (TioFindEnd(l) != l + length - 1)
        __builtin_trap();
    return 0;
}
