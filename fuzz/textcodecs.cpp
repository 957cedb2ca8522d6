// fuzz-links: vantle_decoding
// The text codecs of headers and bodies on raw bytes; the first byte picks the
// codec, the rest is its text:
//   0 base64: every group kernel and every line decoder against the scalar
//     one, and core's Base64Decode against the group kernel
//   1 quoted-printable lines
//   2 encoded header words and escaped quotes
//   3 BinHex (the characters after the opening ':'): the header, the data
//     fork and the check value
//   4 BPST: the header line and the 41-character groups
// Inputs go on heap copies of exactly their size, so the sanitizer sees a
// byte read past them. A difference between kernels is a crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Base64Kernel.h"
#include "core/HeaderWords.h"
#include "core/Simd.h"
#include "core/TextConvert.h"
#include "decoding/BinHex.h"
#include "decoding/Bpst.h"
#include "decoding/DecodeControl.h"
#include "decoding/QuotedPrintable.h"

namespace {

const SimdLevel kVectorLevels[] = {SimdLevel::Sse2, SimdLevel::Ssse3, SimdLevel::Avx2};

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

std::unique_ptr<char[]> ExactCopy(const char* data, size_t size)
{
    std::unique_ptr<char[]> copy(new char[size]);
    if (size != 0)
        std::memcpy(copy.get(), data, size);
    return copy;
}

// A terminated copy of exactly the text and its terminator.
std::unique_ptr<char[]> TerminatedCopy(const std::string& text) { return ExactCopy(text.c_str(), text.size() + 1); }

// Every line decoder over the text's lines, as a MIME part is read.
std::string Base64ByLines(const std::string& text, SimdLevel level, int* leftover)
{
    Base64LineDecoder dec;
    dec.SetSimdLevel(level);
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const size_t length = end - pos;
        const std::unique_ptr<char[]> line = ExactCopy(text.data() + pos, length);
        std::vector<uint8_t> got((length + 3) / 4 * 3);
        const ptrdiff_t n = dec.DecodeLine(line.get(), length, got.data());
        Check(n >= -1 && n <= static_cast<ptrdiff_t>(got.size()));
        if (n > 0)
            out.append(reinterpret_cast<const char*>(got.data()), static_cast<size_t>(n));
        pos = end + 1;
    }
    *leftover = dec.Leftover();
    return out;
}

void Base64(const std::string& text)
{
    const size_t length = text.size();
    const std::unique_ptr<char[]> in = ExactCopy(text.data(), length);
    std::vector<uint8_t> ref(length / 4 * 3 + 1), got(length / 4 * 3 + 1);
    const ptrdiff_t refN = DecodeBase64GroupsWith(SimdLevel::Scalar, in.get(), length, ref.data());
    Check(refN >= -1 && refN <= static_cast<ptrdiff_t>(length / 4 * 3));
    for (SimdLevel level : kVectorLevels) {
        if (!IsSimdLevelSupported(level))
            continue;
        const ptrdiff_t n = DecodeBase64GroupsWith(level, in.get(), length, got.data());
        // With -1 the bytes written are unspecified.
        Check(n == refN && (n < 0 || std::memcmp(got.data(), ref.data(), static_cast<size_t>(n)) == 0));
    }

    int refLeft = 0;
    const std::string refLines = Base64ByLines(text, SimdLevel::Scalar, &refLeft);
    for (SimdLevel level : kVectorLevels) {
        if (!IsSimdLevelSupported(level))
            continue;
        int left = 0;
        Check(Base64ByLines(text, level, &left) == refLines && left == refLeft);
    }

    // core's reading stops at the terminator; with room for every group it
    // gives what the group kernel gives, 0 for a refused group.
    const std::string upToNul(text.c_str());
    const std::unique_ptr<char[]> terminated = TerminatedCopy(upToNul);
    std::vector<uint8_t> core(upToNul.size() / 4 * 3 + 8);
    const int coreN = Base64Decode(terminated.get(), core.data(), static_cast<int>(core.size()));
    const ptrdiff_t groupsN =
        DecodeBase64GroupsWith(SimdLevel::Scalar, upToNul.data(), upToNul.size() / 4 * 4, got.data());
    Check(coreN == (groupsN < 0 ? 0 : groupsN) &&
          std::memcmp(core.data(), got.data(), static_cast<size_t>(coreN)) == 0);
    // A small buffer is never overrun.
    for (int size : {5, 8, 13}) {
        std::vector<uint8_t> small(static_cast<size_t>(size));
        const int n = Base64Decode(terminated.get(), small.data(), size);
        Check(n >= 0 && n <= size);
    }
}

void QuotedPrintable(const std::string& text)
{
    const std::string line(text.c_str());
    const std::unique_ptr<char[]> in = TerminatedCopy(line);
    for (int size : {3, 16, static_cast<int>(line.size()) + 3}) {
        const std::unique_ptr<char[]> out(new char[static_cast<size_t>(size)]);
        // size - 2 characters of the line at most, then the line end and the
        // terminator.
        const int n = DecodeQpLine(in.get(), out.get(), size);
        Check(n >= 0 && n <= size - 1 && out[static_cast<size_t>(n)] == '\0');
    }
}

void HeaderWords(const std::string& text)
{
    const std::string header(text.c_str());
    for (size_t size : {size_t{8}, size_t{64}, header.size() + 1}) {
        const std::unique_ptr<char[]> buffer(new char[size]);
        const size_t n = std::min(header.size(), size - 1);
        std::memcpy(buffer.get(), header.data(), n);
        buffer[n] = '\0';
        DecodeHeaderWords(buffer.get(), static_cast<int>(size));
        Check(std::memchr(buffer.get(), '\0', size) != nullptr);
        UnescapeQuotes(buffer.get());
    }
}

struct CharSource
{
    const char* data;
    size_t size;
    size_t pos = 0;
};

// As the article's source gives them: line ends skipped, ':' ends the data.
int NextChar(void* context)
{
    auto* s = static_cast<CharSource*>(context);
    while (s->pos < s->size) {
        const char c = s->data[s->pos++];
        if (c == ':') {
            s->pos = s->size;
            return 0;
        }
        if (c != '\r' && c != '\n')
            return static_cast<unsigned char>(c);
    }
    return 0;
}

void BinHex(const std::string& text)
{
    const std::unique_ptr<char[]> in = ExactCopy(text.data(), text.size());
    CharSource source{in.get(), text.size()};
    BinHexReader reader(NextChar, &source);
    if (!reader.ReadHeader())
        return;
    Check(std::memchr(reader.name, '\0', sizeof reader.name) != nullptr);
    // The fork's length comes from the data; the reader fails at the text's end.
    reader.ResetCrc();
    uint8_t byte;
    for (uint32_t i = 0; i < reader.dataLength && reader.GetByte(&byte); ++i) {
    }
    (void)reader.CheckValue();
    uint32_t crc;
    (void)reader.ReadBytes(&crc, 2);
}

void Bpst(const std::string& text)
{
    size_t end = text.find('\n');
    if (end == std::string::npos)
        end = text.size();
    const std::unique_ptr<char[]> header = TerminatedCopy(std::string(text.substr(0, end).c_str()));
    int64_t size = 0;
    char name[kPartNameSize];
    if (ParseBpstHeader(header.get(), &size, name))
        Check(std::memchr(name, '\0', sizeof name) != nullptr);
    // The rest in groups of the group length, and a shorter last one.
    for (size_t pos = end < text.size() ? end + 1 : text.size(); pos < text.size(); pos += kBpstGroupChars) {
        const size_t length = std::min(text.size() - pos, static_cast<size_t>(kBpstGroupChars));
        const std::unique_ptr<char[]> group = ExactCopy(text.data() + pos, length);
        uint8_t out[kBpstGroupBytes];
        const bool taken = BpstGroupToBytes(group.get(), static_cast<int>(length), out);
        Check(!taken || length == static_cast<size_t>(kBpstGroupChars));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 16)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
    case 0: Base64(text); break;
    case 1: QuotedPrintable(text); break;
    case 2: HeaderWords(text); break;
    case 3: BinHex(text); break;
    default: Bpst(text); break;
    }
    return 0;
}
