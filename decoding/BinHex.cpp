// BinHex 4.0 bodies.
#include "decoding/BinHex.h"

#include <cstdio>
#include <cstring>

#include "core/FileNames.h"
#include "core/IgBase.h"
#include "core/SubjectMatch.h"
#include "core/TextUtil.h"
#include "decoding/DecodeMessage.h"

namespace {

const char kBanner[] = "(This file must be converted with BinHex";
constexpr size_t kBannerLength = sizeof kBanner - 1;
constexpr char kAlphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
constexpr uint8_t kRunMarker = 0x90;
constexpr int kForkBlock = 65536;
const char kChecksumWarning[] =
    "Warning: The computed checksum for this file does not match the specified checksum.  The file may be corrupt.";

struct AlphabetTable
{
    int8_t value[256];
    constexpr AlphabetTable() : value()
    {
        for (int i = 0; i < 256; ++i)
            value[i] = -1;
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    }
};
constexpr AlphabetTable kValues;

// Lines between BinHex data lines that carry no data.
bool IsSeparatorLine(const char* line)
{
    return std::strcmp(line, "---") == 0 || HasPrefixNoCase(line, "--- end of part");
}

int TrimTrailing(char* line, int length)
{
    while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n' || line[length - 1] == ' '))
        --length;
    line[length] = '\0';
    return length;
}

}  // namespace

BinHexReader::BinHexReader(BinHexCharSource source, void* context) : m_source(source), m_context(context) {}

void BinHexReader::AddCrc(uint8_t byte)
{
    // The BinHex 4.0 CRC: the bytes are shifted through the register most
    // significant bit first, and two zero bytes finish it (CheckValue).
    uint32_t crc = m_crc;
    for (int bit = 7; bit >= 0; --bit) {
        crc = (crc << 1) | ((byte >> bit) & 1u);
        if (crc & 0x10000u)
            crc ^= 0x11021u;
    }
    m_crc = static_cast<uint16_t>(crc);
}

uint16_t BinHexReader::CheckValue() const
{
    BinHexReader copy = *this;
    copy.AddCrc(0);
    copy.AddCrc(0);
    return copy.m_crc;
}

bool BinHexReader::GetRaw(uint8_t* out)
{
    if (m_groupLeft == 0) {
        uint8_t a[4] = {};
        int count = 0;
        while (count < 4) {
            int c = m_source(m_context);
            if (c == 0)
                break;
            int v = kValues.value[static_cast<unsigned char>(c)];
            if (v < 0)
                return false;
            a[count++] = static_cast<uint8_t>(v);
        }
        // An encoder ends the data with a short group of two or three characters
        // for the last one or two bytes.
        if (count < 2)
            return false;
        m_group[0] = static_cast<uint8_t>(a[0] << 2 | a[1] >> 4);
        m_group[1] = static_cast<uint8_t>((a[1] & 0x0F) << 4 | a[2] >> 2);
        m_group[2] = static_cast<uint8_t>((a[2] & 0x03) << 6 | a[3]);
        m_groupLeft = count - 1;
        m_groupTaken = 0;
    }
    *out = m_group[m_groupTaken++];
    --m_groupLeft;
    return true;
}

bool BinHexReader::GetByte(uint8_t* out)
{
    for (;;) {
        if (m_runLeft > 0) {
            --m_runLeft;
            *out = m_last;
            AddCrc(*out);
            return true;
        }
        uint8_t b;
        if (!GetRaw(&b))
            return false;
        if (b != kRunMarker) {
            m_last = b;
            *out = b;
            AddCrc(b);
            return true;
        }
        uint8_t n;
        if (!GetRaw(&n))
            return false;
        if (n == 0) {
            m_last = kRunMarker;
            *out = kRunMarker;
            AddCrc(kRunMarker);
            return true;
        }
        // The last byte occurs n times in all: n - 1 further copies.
        m_runLeft = n - 1;
    }
}

bool BinHexReader::ReadBytes(uint32_t* out, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        uint8_t b;
        if (!GetByte(&b))
            return false;
        value = value << 8 | b;
    }
    *out = value;
    return true;
}

bool BinHexReader::ReadHeader()
{
    m_crc = 0;
    uint8_t n;
    if (!GetByte(&n))
        return false;
    for (int i = 0; i < n; ++i) {
        uint8_t c;
        if (!GetByte(&c))
            return false;
        name[i] = static_cast<char>(c);
    }
    name[n] = '\0';
    uint32_t v;
    if (!ReadBytes(&v, 1))
        return false;
    version = static_cast<uint8_t>(v);
    for (uint8_t* field : {type, creator}) {
        for (int i = 0; i < 4; ++i) {
            if (!ReadBytes(&v, 1))
                return false;
            field[i] = static_cast<uint8_t>(v);
        }
    }
    if (!ReadBytes(&v, 2))
        return false;
    flags = static_cast<uint16_t>(v);
    if (!ReadBytes(&dataLength, 4) || !ReadBytes(&resourceLength, 4))
        return false;
    const uint16_t check = CheckValue();
    if (!ReadBytes(&v, 2))
        return false;
    storedCrc = static_cast<uint16_t>(v);
    if (check != storedCrc)
        return false;
    ResetCrc();
    return true;
}

int NextBinHexChar(void* context)
{
    auto* dc = static_cast<DecodeControl*>(context);
    // A negative position marks the end of the data: every later call gives 0.
    while (dc->charPosition >= 0) {
        if (dc->charPosition < dc->lineLength) {
            const char c = dc->line[dc->charPosition++];
            if (c == ':') {
                dc->charPosition = -1;
                return 0;
            }
            return static_cast<unsigned char>(c);
        }
        if (!ReadDecodeLine(dc)) {
            dc->charPosition = -1;
            return 0;
        }
        dc->lineLength = TrimTrailing(dc->line, dc->lineLength);
        dc->charPosition = 0;
        if (dc->lineLength == 0 || IsSeparatorLine(dc->line))
            dc->charPosition = dc->lineLength;
    }
    return 0;
}

bool WriteBinHexFork(DecodeControl* dc, BinHexReader* reader, const char* name, uint32_t length, bool keep)
{
    DecodedFile file;
    if (keep) {
        if (BeginDecodedFile(dc, &file, name, kFileNoTypeCount | kFileNoSubjectName) == kFileCreateFailed)
            return false;
    } else {
        CopyString(file.name, name, sizeof file.name);
        file.state = kFileNotKept;
    }
    reader->ResetCrc();
    static thread_local uint8_t block[kForkBlock];
    uint32_t left = length;
    bool failed = false;
    while (left > 0 && !failed) {
        const uint32_t want = left < kForkBlock ? left : kForkBlock;
        uint32_t got = 0;
        while (got < want) {
            if (!reader->GetByte(&block[got])) {
                failed = true;
                break;
            }
            ++got;
        }
        WriteDecodedBytes(dc, &file, block, got);
        left -= got;
    }
    const uint16_t check = reader->CheckValue();
    uint32_t stored = 0;
    const bool crcRead = !failed && reader->ReadBytes(&stored, 2);
    const char* warning = !crcRead || stored != check ? kChecksumWarning : nullptr;
    if (!FinishDecodedFile(dc, &file, warning, kChecksNoExemptions))
        return false;
    return true;
}

bool IsBinHexBanner(const char* line) { return std::strncmp(line, kBanner, kBannerLength) == 0; }

int DecodeBinHex(DecodeControl* dc)
{
    if (dc->partCount >= 2 && dc->wholeFile == 0)
        return 0;
    if (!IsBinHexBanner(dc->line))
        return 0;
    const int linesBefore = dc->linesRead - 1;
    if (!ReadDecodeLine(dc) || dc->line[0] != ':') {
        ShowTextFrom(dc, linesBefore);
        return 1;
    }
    dc->charPosition = 1;
    BinHexReader reader(NextBinHexChar, dc);
    if (!reader.ReadHeader()) {
        ShowTextFrom(dc, linesBefore);
        return 1;
    }
    char name[kPartNameSize];
    CopyString(name, reader.name, sizeof name);
    const bool keep = dc->storeFiles && IsFileTypeAccepted(dc, dc->group, name);
    if (!keep)
        TypeExclusionCount.fetch_add(1, std::memory_order_relaxed);
    if (dc->group != nullptr && dc->group->subjectAsFileName) {
        char made[kPartNameSize];
        if (MakeFileNameFromSubject(dc->subject, name, made))
            CopyString(name, made, sizeof name);
    }
    if (!CleanFileName(name))
        name[0] = '\0';
    bool ok = true;
    // A file whose forks are both empty is still a file: its empty data fork is
    // written, so that an empty file sent in BinHex arrives with its marker
    // instead of vanishing from the article without a trace.
    if (reader.dataLength > 0 || reader.resourceLength == 0) {
        ok = WriteBinHexFork(dc, &reader, name, reader.dataLength, keep);
    } else {
        uint32_t ignored;
        reader.ReadBytes(&ignored, 2);
    }
    if (ok && reader.resourceLength > 0) {
        char fork[kPartNameSize];
        // A long name is cut here; the file layer fits it to the path anyway.
        if (std::snprintf(fork, sizeof fork, "Resource fork - %s", name) < 0)
            fork[0] = '\0';
        ok = WriteBinHexFork(dc, &reader, fork, reader.resourceLength, keep);
    } else if (ok) {
        uint32_t ignored;
        reader.ReadBytes(&ignored, 2);
    }
    if (!ok) {
        ShowTextFrom(dc, linesBefore);
        return 1;
    }
    // The rest of the last data line is done with; the line after it is looked at.
    if (ReadDecodeLine(dc)) {
        dc->lineLength = TrimTrailing(dc->line, dc->lineLength);
        if (!IsSeparatorLine(dc->line))
            PushBackLine(dc, dc->line);
    }
    return 1;
}
