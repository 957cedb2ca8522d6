// fuzz-links: vantle_newsgroups
// ng.dat records from disk: the input cut into 150-byte records, each in a
// heap copy of exactly that size, classified and unpacked with the name limits
// the table uses; what unpacks is packed again and must unpack to the same
// fields (the name cut to what a record keeps, the flags to the stored seven
// bits).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "newsgroups/NgTable.h"

namespace {

constexpr int kNameLimits[] = {1, kNgMaxName, kNgRecordSize};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * kNgRecordSize)
        return 0;
    for (size_t at = 0; at < size; at += kNgRecordSize) {
        // A short last record is padded with zeros, as a file cut short reads.
        const std::unique_ptr<unsigned char[]> record(new unsigned char[kNgRecordSize]());
        std::memcpy(record.get(), data + at, std::min<size_t>(kNgRecordSize, size - at));
        (void)NgClassifyRecord(record.get());
        for (const int limit : kNameLimits) {
            NgRecordFields fields;
            if (!NgUnpackRecord(record.get(), &fields, limit))
                continue;
            const size_t length = std::strlen(fields.name);
            if (length < 1 || length > static_cast<size_t>(std::min(limit, kNgMaxName)))
                __builtin_trap();
            const std::unique_ptr<unsigned char[]> packed(new unsigned char[kNgRecordSize]);
            NgPackRecord(fields, packed.get());
            NgRecordFields again;
            if (!NgUnpackRecord(packed.get(), &again) || std::strcmp(again.name, fields.name) != 0 ||
                again.servers != fields.servers || again.newOn != fields.newOn || again.count != fields.count ||
                again.flags != (fields.flags & 0x7F))
                __builtin_trap();
        }
    }
    return 0;
}
