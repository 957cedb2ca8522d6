#include "compose/MailIds.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "compose/RecordFile.h"
#include "core/Digest.h"
#include "core/EventLog.h"
#include "core/ProgramFlags.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"

namespace {

// Each identifier's line end as the file has always held it: a CR LF written
// through text-mode output, which put a further CR before the LF.
constexpr char kLineEnd[] = "\r\r\n";

// The right-hand side of a Message-ID whose sender's address has no usable
// domain: a name that can never be anyone's.
constexpr char kFallbackIdDomain[] = "vantle.invalid";
// Digest bytes written into a Message-ID: 128 bits keep identifiers apart.
constexpr int kIdDigestBytes = 16;

// The domain of address when it may stand on the right of a Message-ID: a
// domain name or an address literal, nothing that could end the identifier
// or the header line.
std::string IdDomain(const char* address)
{
    const char* at = address != nullptr ? std::strrchr(address, '@') : nullptr;
    if (at == nullptr || at[1] == '\0' || at[1] == '.')
        return kFallbackIdDomain;
    const std::string domain = at + 1;
    if (domain.back() == '.')
        return kFallbackIdDomain;
    for (const char c : domain)
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::strchr("-.[]:", c) == nullptr)
            return kFallbackIdDomain;
    return domain;
}

}  // namespace

void MailIdList::Add(const std::string& id, bool loaded)
{
    if (m_index.count(id) != 0)
        return;
    m_index.emplace(id, m_entries.size());
    Entry entry;
    entry.id = id;
    entry.loaded = loaded;
    m_entries.push_back(std::move(entry));
}

bool MailIdList::Load(const char* path)
{
    m_entries.clear();
    m_index.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        return errno == ENOENT;
    // Lines are read whole: an identifier is never split into two.
    std::string line;
    while (std::getline(in, line)) {
        std::string id;
        id.reserve(line.size());
        for (char c : line)
            if (c != '\r' && c != '\n')
                id.push_back(c);
        if (!id.empty())
            Add(id, true);
    }
    return !in.bad();
}

std::string MailIdList::Serialize(bool completeListing) const
{
    std::string bytes;
    for (const Entry& entry : m_entries) {
        if (!Keeps(entry, completeListing))
            continue;
        bytes += entry.id;
        bytes += kLineEnd;
    }
    return bytes;
}

bool MailIdList::IsChanged(bool completeListing) const
{
    for (const Entry& entry : m_entries)
        if (Keeps(entry, completeListing) != entry.loaded)
            return true;
    return false;
}

bool MailIdList::Save(const char* path, bool completeListing) const
{
    const std::string bytes = Serialize(completeListing);
    return ReplaceFileContents(path, bytes.data(), bytes.size());
}

bool MailIdList::MarkKnown(const std::string& id)
{
    const auto found = m_index.find(id);
    if (found == m_index.end())
        return false;
    m_entries[found->second].present = true;
    return true;
}

void MailIdList::AddNew(const std::string& id) { Add(id, false); }

void MailIdList::MarkPresent(const std::string& id)
{
    const auto found = m_index.find(id);
    if (found != m_index.end())
        m_entries[found->second].present = true;
}

std::vector<std::string> MailIdList::Identifiers() const
{
    std::vector<std::string> ids;
    ids.reserve(m_entries.size());
    for (const Entry& entry : m_entries)
        ids.push_back(entry.id);
    return ids;
}

std::string MailIdFilePath() { return cfg.dataFolder.Get() + "/mailid.asc"; }

bool LoadMailIds(MailIdList* list)
{
    const std::string older = cfg.dataFolder.Get() + "/mailid.dat";
    if (::access(older.c_str(), F_OK) == 0) {
        ShowMessageBox("Due to a Vantle mail enhancement I need to reget all your messages just this one time",
                       "Vantle", MessageBoxIcon::Information, MessageBoxButtons::Ok);
        if (::unlink(older.c_str()) != 0)
            LogEvent(g_EventLog.load(), kEventError, "Unable to delete %s", older.c_str());
    }
    const std::string path = MailIdFilePath();
    if (!list->Load(path.c_str())) {
        LogEvent(g_EventLog.load(), kEventError, "Unable to read %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool SaveMailIds(const MailIdList& list, bool completeListing)
{
    if (g_StartupFailed.load())
        return true;
    const std::string path = MailIdFilePath();
    if (!list.Save(path.c_str(), completeListing)) {
        LogEvent(g_EventLog.load(), kEventError, "Unable to create file to remember message ids");
        return false;
    }
    return true;
}

std::string MailMessageId(int32_t accession, double submitted, const char* address)
{
    // A time no record holds (damaged field) counts as none.
    if (!std::isfinite(submitted) || std::fabs(submitted) > 1e15)
        submitted = 0;
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%d\n%lld\n", static_cast<int>(accession),
                                static_cast<long long>(std::llround(submitted * 1000.0)));
    std::string input(text, static_cast<size_t>(n));
    input += address != nullptr ? address : "";
    SHA1Context context;
    uint8_t digest[Sha1DigestSize] = {};
    SHA1Reset(&context);
    SHA1Input(&context, input.data(), input.size());
    SHA1Result(&context, digest);
    std::string id = "<";
    for (int i = 0; i < kIdDigestBytes; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        id += hex;
    }
    return id + "@" + IdDomain(address) + ">";
}
