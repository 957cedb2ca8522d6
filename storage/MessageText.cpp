// Text operations on a Message: merging a part into a growing message, copying
// the header, renaming an attached file, overview fields and the X-Mailer line.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "VantleVersion.h"
#include "core/CharClass.h"
#include "core/Dates.h"
#include "core/FileNames.h"
#include "core/HeaderWords.h"
#include "core/ParseOverviewField.h"
#include "core/SubjectMatch.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"
#include "resources/ProductAddress.h"
#include "storage/Message.h"
#include "storage/MessageDetail.h"

namespace {

constexpr int kOverviewFieldSize = 512;

bool StartsWithNoCase(const char* text, const char* word)
{
    for (; *word; ++text, ++word) {
        if (kFoldUpper[static_cast<uint8_t>(*text)] != kFoldUpper[static_cast<uint8_t>(*word)])
            return false;
    }
    return true;
}

// The file-name part of a path (after its last '\\', '/' or ':'), at most 399 characters.
std::string NamePart(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '\\' || *p == '/' || *p == ':')
            name = p + 1;
    }
    return std::string(name, std::min<size_t>(std::strlen(name), kMsgPathSize - 1));
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && StartsWithNoCase(a.c_str(), b.c_str());
}

// Position of needle in text ignoring case, or npos.
size_t FindNoCaseIn(const std::string& text, const std::string& needle)
{
    if (needle.empty() || needle.size() > text.size())
        return std::string::npos;
    for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
        if (StartsWithNoCase(text.c_str() + i, needle.c_str()))
            return i;
    }
    return std::string::npos;
}

// A decimal count of an overview field. A value past the 32-bit range, or one
// that is not a number at all, is unknown (-1) rather than wrapped.
int32_t ParseCount(const char* text)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    if (!IsDigitChar(*text))
        return *text == 0 ? 0 : -1;
    int64_t value = 0;
    for (; IsDigitChar(*text); ++text) {
        value = value * 10 + (*text - '0');
        if (value > INT32_MAX)
            return -1;
    }
    return static_cast<int32_t>(value);
}

bool IsEmptyText(const std::string& line) { return line.empty() || line[0] == '\r' || line[0] == '\n'; }

bool IsSubjectLine(const std::string& line) { return line.compare(0, 8, "Subject:") == 0; }

}  // namespace

bool IsUuLine(const char* line)
{
    if (!line)
        return false;
    const auto first = static_cast<unsigned char>(line[0]);
    if (first < 0x21 || first >= 0x80)
        return false;
    int count = 0;
    for (const char* p = line + 1; *p && *p != '\r' && *p != '\n'; ++p) {
        if (*p >= 'a' && *p <= 'z')
            return false;
        ++count;
    }
    const int n = (first - 32) & 63;
    int need = 4 * (n / 3);
    if (n % 3 == 1)
        need += 2;
    else if (n % 3 == 2)
        need += 3;
    return count >= need && count <= need + 2;
}

bool IsMimeHeaderLine(const char* line)
{
    return HasPrefixNoCase(line, "MIME-Version:") || HasPrefixNoCase(line, "Content-Type:") ||
           HasPrefixNoCase(line, "Content-Transfer-Encoding:") || HasPrefixNoCase(line, "Content-Disposition:");
}

bool IsBinHexMarker(const char* line)
{
    return std::strncmp(line, "(This file must be converted with BinHex", 40) == 0;
}

bool IsUuBeginLine(const char* line)
{
    return std::strncmp(line, "begin ", 6) == 0 && line[6] >= '0' && line[6] <= '7';
}

int CutSubjectLineCounter(char* buffer, int size)
{
    size_t n = std::strlen(buffer);
    while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n'))
        buffer[--n] = 0;
    CutPartCounter(buffer, false);
    n = std::strlen(buffer);
    if (size < 3)
        return static_cast<int>(n);
    if (n > static_cast<size_t>(size) - 3)
        n = static_cast<size_t>(size) - 3;
    std::memcpy(buffer + n, "\r\n", 3);
    return static_cast<int>(n + 2);
}

void Message::AppendCounted(const char* line, int64_t length)
{
    Append(line, length);
    ++m_lines;
    m_bytes += static_cast<int32_t>(length);
}

void Message::AppendMessage(Message* source, int index, bool first, int* begin, int* mime, int* yenc, int* binhex)
{
    if (!source)
        return;
    if (m_group == 0)
        m_group = source->m_group;
    source->RewindBody();
    std::string line;
    auto append = [this](const std::string& text) { AppendCounted(text.data(), static_cast<int64_t>(text.size())); };

    if (first) {
        *mime = 0;
        char subject[kMsgSubjectSize];
        CopyString(subject, source->m_subject, sizeof subject);
        CutPartCounter(subject, false);
        SetSubject(subject);
        *begin = 0;
        bool headerEnded = false;
        while (source->ReadWholeLine(line)) {
            if (IsSubjectLine(line)) {
                // Room for the CR LF the cut line gets.
                std::string cut = line;
                cut.resize(cut.size() + 3);
                const int n = CutSubjectLineCounter(cut.data(), static_cast<int>(cut.size()));
                cut.resize(static_cast<size_t>(n));
                append(cut);
                continue;
            }
            if (IsMimeHeaderLine(line.c_str()))
                *mime = 1;
            append(line);
            if (IsEmptyText(line)) {
                headerEnded = true;
                break;
            }
        }
        if (!headerEnded) {
            AppendCounted("\r\n", 2);
            return;
        }
        if (index == 0) {
            // Part 0 carries the description: everything before the data.
            while (source->ReadWholeLine(line)) {
                if (!*mime && IsUuLine(line.c_str()))
                    break;
                append(line);
            }
            return;
        }
    } else {
        bool headerEnded = false;
        while (source->ReadWholeLine(line)) {
            if (IsMimeHeaderLine(line.c_str()))
                *mime = 1;
            if (IsEmptyText(line)) {
                headerEnded = true;
                break;
            }
        }
        if (!headerEnded)
            return;
    }

    if (*mime || *yenc || *binhex) {
        bool skipping = true;
        while (source->ReadWholeLine(line)) {
            if (skipping && IsEmptyText(line))
                continue;
            skipping = false;
            append(line);
        }
        return;
    }

    bool haveData = false;
    while (source->ReadWholeLine(line)) {
        if (IsUuLine(line.c_str())) {
            haveData = true;
            break;
        }
        if (line.compare(0, 8, "=ybegin ") == 0 || IsBinHexMarker(line.c_str())) {
            (line[0] == '=' ? *yenc : *binhex) = 1;
            do
                append(line);
            while (source->ReadWholeLine(line));
            return;
        }
        if (IsUuBeginLine(line.c_str())) {
            if (!*begin) {
                append(line);
                *begin = 1;
            }
            continue;
        }
        // Text before the data is kept, uncounted; text after a begin line goes.
        if (!*begin)
            Append(line.data(), static_cast<int64_t>(line.size()));
    }
    if (!haveData)
        return;
    if (!*begin) {
        char name[kFileNameSize];
        SubjectFileName(m_subject, name, nullptr, nullptr);
        std::string made = "begin 644 ";
        made += name;
        made += "\r\n";
        append(made);
        *begin = 1;
    }
    // Data lines and the end line pass, as the chain reader passes them: a
    // decoder needs the end line to accept the file.
    do {
        if (IsUuLine(line.c_str()) || line.compare(0, 3, "end") == 0)
            append(line);
    } while (source->ReadWholeLine(line));
}

Message* Message::CloneHeaders()
{
    Message* copy = MessageGet(m_group);
    copy->SetHeaderOnly(true);
    copy->m_date = m_date;
    copy->SetSubject(m_subject);
    copy->SetMessageId(m_messageId);
    copy->SetReferences(m_references);
    const int64_t lines = GetTotalLines();
    const int64_t bytes = GetTotalBytes();
    copy->m_lines = static_cast<int32_t>(std::min<int64_t>(lines, INT32_MAX));
    copy->m_bytes = static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX));
    copy->m_crosspostCount = m_crosspostCount;
    copy->SetFrom(m_from);
    copy->SetNewsgroupName(m_newsgroupName);
    copy->SetTag45Text(m_tag45Text);
    copy->SetSearchText1(m_searchText1);
    copy->SetSearchText2(m_searchText2);
    copy->m_articleNumber = m_articleNumber;
    copy->m_searchDouble = m_searchDouble;
    copy->m_searchInteger = m_searchInteger;
    copy->m_tag21 = m_tag21;
    copy->m_tag47 = m_tag47;
    copy->m_flags = m_flags;
    copy->m_endOfPass = m_endOfPass;
    copy->m_combined = m_combined;
    copy->m_duplicateFlags = m_duplicateFlags;

    RewindBody();
    std::string line;
    while (ReadWholeLine(line)) {
        copy->Append(line.data(), static_cast<int64_t>(line.size()));
        size_t n = line.size();
        while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n'))
            --n;
        if (n == 0)
            break;
    }
    copy->EndWrite();
    RewindBody();
    return copy;
}

void Message::RenameAttachedFile(const char* oldPath, const char* newPath)
{
    if (!oldPath || !newPath)
        return;
    const std::string oldName = NamePart(oldPath);
    const std::string newName = NamePart(newPath);
    if (EqualNoCase(oldName, newName))
        return;

    EndWrite();
    char* text = GetText(0);
    std::string body(text, static_cast<size_t>(m_bodyLength));
    memfree(text);
    const std::string oldLine = "<< Attached file: " + oldName + " ";
    const size_t at = FindNoCaseIn(body, oldLine);
    if (at != std::string::npos) {
        body.replace(at, oldLine.size(), "<< Attached file: " + newName + " ");
        const bool secure = m_secureErase;
        Deletebody();
        m_secureErase = secure;
        Append(body.data(), static_cast<int64_t>(body.size()));
        EndWrite();
    }

    for (MsgAttachedFile* node = m_savedFirst; node; node = node->next) {
        const char* name = node->path;
        for (const char* p = node->path; *p; ++p) {
            if (*p == '\\' || *p == '/' || *p == ':')
                name = p + 1;
        }
        if (!EqualNoCase(name, oldName))
            continue;
        std::string renamed(node->path, static_cast<size_t>(name - node->path));
        renamed += newName;
        CopyString(node->path, renamed.c_str(), kMsgPathSize);
    }
}

void Message::SetFromOverview(const char* line)
{
    if (!line)
        return;
    char field[kOverviewFieldSize];
    ParseOverviewField(line, field, sizeof field, 1);
    DecodeHeaderWords(field, sizeof field);
    SetSubject(field);
    ParseOverviewField(line, field, sizeof field, 2);
    DecodeHeaderWords(field, sizeof field);
    UnescapeQuotes(field);
    SetFrom(field);
    ParseOverviewField(line, field, sizeof field, 3);
    m_date = ParseRfc822Date(field, 0);
    ParseOverviewField(line, field, sizeof field, 4);
    SetMessageId(field);
    ParseOverviewField(line, field, sizeof field, 5);
    SetReferences(field);
    ParseOverviewField(line, field, sizeof field, 6);
    m_bytes = ParseCount(field);
    ParseOverviewField(line, field, sizeof field, 7);
    m_lines = ParseCount(field);
}

void Message::AddXMailer()
{
    char line[200];
    if (cfg.identificationHeader && kProductWebAddress[0] != 0)
        std::snprintf(line, sizeof line, "X-Mailer: Vantle %d.%d.%d (%s)\r\n", VANTLE_VERSION_MAJOR,
                      VANTLE_VERSION_MINOR, VANTLE_VERSION_REVISION, kProductWebAddress);
    else
        std::snprintf(line, sizeof line, "X-Mailer: Vantle %d.%d.%d\r\n", VANTLE_VERSION_MAJOR, VANTLE_VERSION_MINOR,
                      VANTLE_VERSION_REVISION);
    AppendString(line);
}
