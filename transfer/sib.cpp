// News server records: the list and their stored form inside "Vantle.cfg".
#include "transfer/sib.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "core/Dates.h"
#include "core/ProgramFlags.h"
#include "core/Scramble.h"
#include "core/SecretStore.h"
#include "core/StartupLog.h"
#include "core/TextUtil.h"
#include "core/Tio.h"
#include "core/TioList.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"
#include "storage/mmoclass.h"
#include "transfer/TransferHooks.h"

// Keeps the news servers as one linked list, loads and saves it as tagged records, and answers
// lookups by id, name or host. On loading, ReadSibRecords validates the list and then each
// sub-record before SubIndex and ReadServer fill a record that already holds defaults; Append then
// puts it at the tail. WriteSibRecords walks the list and writes the same tags back. Links change
// under g_listLock with g_SibGuard raised, and the byte counters are reset under the counter lock.
// Marks, subscriptions and hooks refer to a server by its id, so loading keeps ids unique and in
// range.
std::atomic<int> g_SibGuard{0};

namespace {

// List changes are serialised here; they come from the window thread and the
// configuration load.
std::mutex g_listLock;
// The list owns its records: FreeSibList and Reset delete them, so whatever is appended must come
// from new.
sib* g_head = nullptr;
// Points into the list and owns nothing. Whoever unlinks or frees a record has to move or clear it
// in the same step.
std::atomic<sib*> g_current{nullptr};

// Highest tag of the server list (tags 10 + position) and of one server's sub-record.
constexpr int kHighestListTag = 113;
// Also sizes the arrays of SubIndex. A new tag above 80 needs this raised first, or it would not
// be indexed on loading.
constexpr int kHighestServerTag = 80;
// Subscribed-group vectors start with room for this many newsgroup ids and
// grow by kGroupGrowth when an id lies past their end.
constexpr int kInitialGroupBits = 200000;
constexpr int kGroupGrowth = 1000;
// Newsgroup ids at or above this come from damaged data: no newsgroup table is
// that large, and the vector would take hundreds of megabytes.
constexpr int kMaxGroupId = Bitvec::kMaxTextSize;
// The time of the last check for new newsgroups of a server that has none.
constexpr double kNewGroupCheckAge = 240000.0;

// Host-name patterns of providers whose servers need other defaults (tags 37
// and 45). None are known for this program's users.
struct ProviderRule
{
    const char* suffix;     // matched at the end of the address
    const char* exception;  // a host under the suffix the rule skips
};
// The null entry only keeps the array from being empty; the loops skip it.
constexpr ProviderRule kNoHeaderCountProviders[] = {{nullptr, nullptr}};
constexpr const char* kNoFirstArticleSearchProviders[] = {nullptr};

// For "news.example.com" and "example.com" the lengths are 16 and 11, so the comparison starts at
// character 5. The length test must come first, because the unsigned difference would wrap for a
// suffix longer than the text.
bool EndsWithNoCase(const char* text, const char* suffix)
{
    const size_t n = std::strlen(text);
    const size_t m = std::strlen(suffix);
    return m <= n && CompareNoCase(text + n - m, suffix) == 0;
}

bool ContainsNoCase(const char* text, const char* part)
{
    std::string a(text), b(part);
    for (char& c : a)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The cast matters: tolower is undefined for negative values, which a plain char above 127 can
    // have.
    for (char& c : b)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return a.find(b) != std::string::npos;
}

// Gives 1 unless a provider rule matches and the address isn't that rule's exception.
int DefaultCountHeaderBytes(const char* address)
{
    for (const ProviderRule& rule : kNoHeaderCountProviders)
        if (rule.suffix != nullptr && EndsWithNoCase(address, rule.suffix) &&
            (rule.exception == nullptr || CompareNoCase(address, rule.exception) != 0))
            return 0;
    return 1;
}

int DefaultNoFirstArticleSearch(const char* address)
{
    for (const char* name : kNoFirstArticleSearchProviders)
        if (name != nullptr && ContainsNoCase(address, name))
            return 1;
    return 0;
}

// The first record of every tag of a validated sub-record, found in one pass.
class SubIndex
{
public:
    // Keeps pointers into the list and copies nothing, so the record's bytes must outlive the
    // index. The walk relies on the validation done before, because entry lengths are not checked
    // again here.
    SubIndex(const unsigned char* list, int size)
    {
        const unsigned char* position = list;
        const unsigned char* end = list + size;
        while (position < end) {
            const unsigned char* value = nullptr;
            const unsigned char* next = nullptr;
            const int tag = TioIterate(position, &value, &next);
            if (tag <= 0)
                break;
            // The first of several equal tags wins; tags above the limit are stepped over.
            if (tag <= kHighestServerTag && m_value[tag] == nullptr) {
                m_value[tag] = value;
                m_length[tag] = static_cast<int>(next - value);
            }
            position = next;
        }
    }
    bool Has(int tag) const { return m_value[tag] != nullptr; }
    int Length(int tag) const { return Has(tag) ? m_length[tag] : -1; }
    const unsigned char* Value(int tag) const { return m_value[tag]; }
    // Leaves *out untouched when the tag is missing, which is how a record keeps its default.
    // Bytes are stored lowest first: 77 00 00 00 in hex gives 119. A shorter value is filled up
    // with zeros, and of a longer one only the first four bytes count.
    void Int(int tag, int32_t* out) const
    {
        if (!Has(tag))
            return;
        uint32_t v = 0;
        const int n = m_length[tag] < 4 ? m_length[tag] : 4;
        for (int i = n - 1; i >= 0; i--)
            v = (v << 8) | m_value[tag][i];
        *out = static_cast<int32_t>(v);
    }
    // A value that is not 8 bytes long counts as absent.
    void Double(int tag, double* out) const
    {
        if (Length(tag) != 8)
            return;
        // The bits are put together lowest byte first and copied over, so the result doesn't
        // depend on the machine's byte order or on alignment.
        uint64_t bits = 0;
        for (int i = 7; i >= 0; i--)
            bits = (bits << 8) | m_value[tag][i];
        std::memcpy(out, &bits, sizeof bits);
    }
    std::string Text(int tag) const
    {
        if (!Has(tag))
            return {};
        std::string text(reinterpret_cast<const char*>(m_value[tag]), static_cast<size_t>(m_length[tag]));
        // A stored terminator, and whatever follows it, is cut off.
        const size_t nul = text.find('\0');
        if (nul != std::string::npos)
            text.resize(nul);
        return text;
    }
    // A missing tag leaves the caller's text as it was; a long one is cut to the size of the
    // buffer.
    void Text(int tag, char* out, int size) const
    {
        if (Has(tag))
            CopyString(out, Text(tag).c_str(), size);
    }

private:
    const unsigned char* m_value[kHighestServerTag + 1] = {};
    int m_length[kHighestServerTag + 1] = {};
};

void Wipe(char* text, size_t size) { std::memset(text, 0, size); }

// The lowest id no server of the list uses, or -1.
int LowestFreeId(uint32_t used)
{
    // One bit stands for one id: with 0, 1 and 3 in use (binary 1011) the answer is 2.
    for (int id = 0; id < kMaxServers; id++)
        if ((used & (1u << id)) == 0)
            return id;
    return -1;
}

uint32_t UsedIds()
{
    uint32_t used = 0;
    for (sib* s = g_head; s != nullptr; s = s->next)
        if (s->id >= 0 && s->id < kMaxServers)
            used |= 1u << s->id;
    return used;
}

void AppendEmptyServer()
{
    auto* server = new sib();
    server->Append();
}

// Reads one validated sub-record into a new record with defaults.
void ReadServer(sib* s, const SubIndex& r)
{
    r.Text(1, s->address, sizeof s->address);
    r.Text(40, s->nickname, sizeof s->nickname);
    // Tag 43 holds the scrambled logon and wins over the plain one in tag 2. Reading tag 2 asks
    // for a save, which then writes tag 43.
    if (r.Length(43) >= 0) {
        std::string logon = r.Text(43);
        UnscrambleText(logon.data());
        CopyString(s->logon, logon.c_str(), sizeof s->logon);
    } else if (r.Has(2)) {
        r.Text(2, s->logon, sizeof s->logon);
        cfg.saveNeeded = 1;
    }
    if (r.Has(44)) {
        const std::string stored = r.Text(44);
        std::string plain;
        if (IsProtectedSecret(stored.c_str())) {
            // A secret that can't be opened leaves the password empty, so the protected text is
            // not used as a password.
            if (!UnprotectSecret(stored.c_str(), &plain))
                plain.clear();
        } else if (!stored.empty()) {
            // The older scrambled form: stored protected by the next save.
            plain = stored;
            UnscrambleText(plain.data());
            cfg.saveNeeded = 1;
        }
        CopyString(s->password, plain.c_str(), sizeof s->password);
        // The readable copy is cleared before its memory is given back.
        Wipe(plain.data(), plain.size());
    } else if (r.Has(3)) {
        r.Text(3, s->password, sizeof s->password);
        cfg.saveNeeded = 1;
    }
    r.Text(5, s->dialUpEntry, sizeof s->dialUpEntry);
    r.Int(4, &s->logonRequired);
    s->connectionType = kSibLan;
    r.Int(7, &s->id);
    r.Int(8, &s->scanPriority);
    r.Int(25, &s->mp3Priority);
    r.Int(26, &s->searchPriority);
    r.Int(13, &s->maxOnline);
    r.Int(24, &s->maxGleanor);
    // Used only when tag 28 is missing. The total is then raised to at least both single limits:
    // with 4 online, 6 for scans and no tag 28 it starts at 5 and ends at 6.
    s->maxTotal = s->maxOnline + 1;
    r.Int(28, &s->maxTotal);
    if (s->maxTotal < s->maxOnline)
        s->maxTotal = s->maxOnline;
    if (s->maxTotal < s->maxGleanor)
        s->maxTotal = s->maxGleanor;
    r.Int(23, &s->reconnectBeforePost);
    r.Int(38, &s->useTunnel);
    // A prefix set for the whole program beats the stored one, which is read only when the program
    // has none; "bd-" is the last resort.
    const std::string programPrefix = cfg.tunnelPrefix.Get();
    CopyString(s->tunnelPrefix, programPrefix.empty() ? "bd-" : programPrefix.c_str(), sizeof s->tunnelPrefix);
    if (programPrefix.empty())
        r.Text(39, s->tunnelPrefix, sizeof s->tunnelPrefix);
    r.Int(21, &s->idleSeconds);
    r.Int(9, &s->postingAllowed);
    r.Double(15, &s->firstArticleSearchFailed);
    r.Double(16, &s->intervalBytes);
    s->lastByteReset = GetLocalNow();
    r.Double(17, &s->lastByteReset);
    r.Int(18, &s->resetPolicy);
    r.Double(19, &s->totalBytes);
    r.Int(32, &s->resetHour);
    r.Int(36, &s->resetDay);
    r.Int(33, &s->byteLimitOn);
    r.Double(34, &s->byteLimit);
    r.Int(35, &s->byteLimitReached);
    // The default depends on the address, so it has to follow the reading of tag 1 and come before
    // the stored value that may replace it.
    s->countHeaderBytes = DefaultCountHeaderBytes(s->address);
    r.Int(37, &s->countHeaderBytes);
    // Zeroed first so that a missing tag and a stored zero or negative time end alike: the check
    // is dated 240000 before now.
    s->lastNewGroupCheck = 0;
    r.Double(27, &s->lastNewGroupCheck);
    if (s->lastNewGroupCheck <= 0)
        s->lastNewGroupCheck = GetUtcNow() - kNewGroupCheckAge;
    r.Double(41, &s->lifetimeBytes);
    r.Double(42, &s->lifetimeTicks);
    s->noFirstArticleSearch = DefaultNoFirstArticleSearch(s->address);
    r.Int(45, &s->noFirstArticleSearch);
    r.Int(46, &s->scheduledHeaderUpdates);
    r.Double(47, &s->connectSpacing);
    r.Int(48, &s->ssl);
    r.Int(49, &s->sslPort);
    r.Int(20, &s->port);

    s->subscribed.Create(kInitialGroupBits);
    // Stays -1 when the count is missing, and the block's length alone then decides.
    int32_t declared = -1;
    r.Int(11, &declared);
    // Ids are read only inside their block (whole 4-byte ids), and no further
    // than the count says.
    int n = r.Length(12) > 0 ? r.Length(12) / 4 : 0;
    // The smaller number wins: a 12-byte block holds 3 ids, so a count of 2 reads 2 and a count of
    // 9 still reads 3.
    if (declared >= 0 && declared < n)
        n = declared;
    const unsigned char* ids = r.Value(12);
    int skipped = 0;
    for (int i = 0; i < n; i++) {
        const unsigned char* p = ids + 4 * i;
        // Put together from unsigned bytes, lowest first, because the block may be unaligned. A
        // top bit that is set makes the id negative, and the test below rejects it.
        const auto id = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                             static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
        if (id < 0 || id >= kMaxGroupId) {
            skipped++;
            continue;
        }
        s->subscribed.SetGrow(id, kGroupGrowth);
    }
    if (skipped > 0)
        StartupLog("Skipped %d invalid newsgroup ids of news server %s", skipped, s->address);
}

}  // namespace

// ---- Record ----------------------------------------------------------------------

sib::sib() { SetDefaults(); }

sib::~sib()
{
    Wipe(password, sizeof password);
    FreeDates();
}

// Gives the values a record keeps for tags its stored form lacks. Reset also calls it on a record
// still in the list, so it leaves the link, the group vector, the dates and the scan state alone;
// Reset clears those itself.
void sib::SetDefaults()
{
    Wipe(address, sizeof address);
    Wipe(nickname, sizeof nickname);
    Wipe(logon, sizeof logon);
    Wipe(password, sizeof password);
    Wipe(dialUpEntry, sizeof dialUpEntry);
    logonRequired = 0;
    connectionType = kSibLan;
    id = 0;
    scanPriority = 0;
    mp3Priority = 10;
    searchPriority = 10;
    maxOnline = 2;
    maxGleanor = 2;
    // Follows maxOnline, which must be set before it.
    maxTotal = maxOnline + 1;
    reconnectBeforePost = 0;
    useTunnel = 0;
    const std::string programPrefix = cfg.tunnelPrefix.Get();
    CopyString(tunnelPrefix, programPrefix.empty() ? "bd-" : programPrefix.c_str(), sizeof tunnelPrefix);
    idleSeconds = 60;
    postingAllowed = 1;
    firstArticleSearchFailed = 0;
    intervalBytes = 0;
    lastByteReset = GetLocalNow();
    resetPolicy = kSibResetMonthly;
    totalBytes = 0;
    resetHour = 0;
    resetDay = 1;
    byteLimitOn = 0;
    byteLimit = 0;
    byteLimitReached = 0;
    countHeaderBytes = 1;
    lastNewGroupCheck = GetUtcNow() - kNewGroupCheckAge;
    lifetimeBytes = 0;
    lifetimeTicks = 0;
    noFirstArticleSearch = 0;
    scheduledHeaderUpdates = 1;
    connectSpacing = 2.0;
    ssl = 0;
    sslPort = 563;
    port = 119;
    subscribed.Reset();
}

// Adds at the tail, so the list keeps the stored order and position i is written back under tag 10
// + i. The record belongs to the list from here on.
void sib::Append()
{
    // From the first server on, the mark store reports its dates to the list.
    InstallSibMarkRecords();
    g_SibGuard.fetch_add(1);
    {
        std::lock_guard<std::mutex> hold(g_listLock);
        next = nullptr;
        sib** tail = &g_head;
        while (*tail != nullptr)
            tail = &(*tail)->next;
        *tail = this;
    }
    g_SibGuard.fetch_sub(1);
}

// ---- List --------------------------------------------------------------------------

sib* GetSibList() { return g_head; }
sib* GetCurrentSib() { return g_current.load(); }

// Gives -1 while there is no current server, a value that no loaded record has as its id.
int GetCurrentSibId()
{
    sib* s = g_current.load();
    return s != nullptr ? s->id : -1;
}

void SetCurrentSib(sib* server) { g_current.store(server); }

sib* FindSib(int id)
{
    for (sib* s = g_head; s != nullptr; s = s->next)
        if (s->id == id)
            return s;
    return nullptr;
}

int CountSibs()
{
    int n = 0;
    for (sib* s = g_head; s != nullptr; s = s->next)
        n++;
    return n;
}

bool AnySibHasAddress()
{
    for (sib* s = g_head; s != nullptr; s = s->next)
        if (s->address[0] != '\0')
            return true;
    return false;
}

// While the current server has no address yet, its own id is offered again, with a negative one
// turned into 0. Otherwise it is the lowest unused id, or -1 when all are taken.
int NewSibId()
{
    sib* current = g_current.load();
    if (current != nullptr && current->address[0] == '\0')
        return current->id < 0 ? 0 : current->id;
    return LowestFreeId(UsedIds());
}

void FreeSibList()
{
    g_SibGuard.fetch_add(1);
    sib* list;
    {
        // The list is detached and the current server cleared in one hold, so the records can be
        // deleted afterwards without the lock and lookups no longer reach them.
        std::lock_guard<std::mutex> hold(g_listLock);
        list = g_head;
        g_head = nullptr;
        g_current.store(nullptr);
    }
    while (list != nullptr) {
        // Read before the delete, since the link is part of the record.
        sib* next = list->next;
        delete list;
        list = next;
    }
    g_SibGuard.fetch_sub(1);
}

// ---- Stored form -------------------------------------------------------------------

unsigned char* WriteSibRecords(int* length, int* currentId, int* count)
{
    TioList outer;
    std::vector<unsigned char*> records;
    // Numbers the servers by their place in the list; the id is stored inside the record and need
    // not match it.
    int position = 0;
    for (const sib* s = g_head; s != nullptr; s = s->next, position++) {
        TioList r;
        std::vector<unsigned char> ids;
        // NextSet(-1) finds the first subscribed id and a negative answer ends the walk. Each id
        // takes four bytes, lowest first, as ReadServer expects: 1000 becomes E8 03 00 00 in hex.
        for (int g = s->subscribed.NextSet(-1); g >= 0; g = s->subscribed.NextSet(g)) {
            ids.push_back(static_cast<unsigned char>(g));
            ids.push_back(static_cast<unsigned char>(g >> 8));
            ids.push_back(static_cast<unsigned char>(g >> 16));
            ids.push_back(static_cast<unsigned char>(g >> 24));
        }
        r.TioPuti(11, static_cast<int32_t>(ids.size() / 4));
        r.TioPutb(12, ids.data(), static_cast<int>(ids.size()), false);
        r.TioPutz(1, s->address, false);
        r.TioPutz(40, s->nickname, false);
        // Scrambling works in place, so it is done on a copy and the live record keeps its
        // readable logon.
        std::string logon(s->logon);
        ScrambleText(logon.data());
        r.TioPutz(43, logon.c_str(), true);
        std::string stored;
        // Without a usable key the password is left out (the store logs why).
        if (ProtectSecret(s->password, &stored))
            r.TioPutz(44, stored.c_str(), true);
        r.TioPutz(5, s->dialUpEntry, false);
        r.TioPuti(4, s->logonRequired);
        r.TioPuti(6, s->connectionType);
        r.TioPuti(7, s->id);
        r.TioPuti(8, s->scanPriority);
        r.TioPuti(25, s->mp3Priority);
        r.TioPuti(26, s->searchPriority);
        r.TioPuti(13, s->maxOnline);
        r.TioPuti(24, s->maxGleanor);
        r.TioPuti(28, s->maxTotal);
        r.TioPuti(23, s->reconnectBeforePost);
        r.TioPuti(38, s->useTunnel);
        r.TioPutz(39, s->tunnelPrefix, false);
        r.TioPuti(21, s->idleSeconds);
        r.TioPuti(9, s->postingAllowed);
        r.TioPutd(15, s->firstArticleSearchFailed);
        r.TioPutd(27, s->lastNewGroupCheck);
        r.TioPutd(16, s->intervalBytes);
        r.TioPutd(17, s->lastByteReset);
        r.TioPuti(18, s->resetPolicy);
        r.TioPutd(19, s->totalBytes);
        r.TioPutd(34, s->byteLimit);
        r.TioPuti(37, s->countHeaderBytes);
        r.TioPuti(36, s->resetDay);
        r.TioPuti(32, s->resetHour);
        r.TioPuti(33, s->byteLimitOn);
        r.TioPuti(35, s->byteLimitReached);
        r.TioPuti(20, s->port);
        r.TioPutd(41, s->lifetimeBytes);
        r.TioPutd(42, s->lifetimeTicks);
        r.TioPuti(45, s->noFirstArticleSearch);
        r.TioPuti(46, s->scheduledHeaderUpdates);
        r.TioPutd(47, s->connectSpacing);
        r.TioPuti(48, s->ssl);
        r.TioPuti(49, s->sslPort);
        int recordLength = 0;
        unsigned char* record = r.TioFinish(&recordLength);
        Wipe(stored.data(), stored.size());
        // Each buffer is kept until the outer list is finished and is freed after that, so the
        // outer list can't refer to freed memory.
        records.push_back(record);
        outer.TioPutb(10 + position, record, recordLength, false);
    }
    unsigned char* list = outer.TioFinish(length);
    for (unsigned char* record : records)
        memfree(record);
    sib* current = g_current.load();
    *currentId = current != nullptr ? current->id : 0;
    *count = position;
    return list;
}

// In this form the values of the single server stand directly in the configuration list under
// their own tags, with logon and password unscrambled. The server gets id 0 and becomes the
// current one.
void DecodeOldSibInfo(const unsigned char* list)
{
    auto* s = new sib();
    TioGetStringN(list, 14, s->address, sizeof s->address);
    TioGetStringN(list, 15, s->logon, sizeof s->logon);
    TioGetStringN(list, 16, s->password, sizeof s->password);
    TioGetStringN(list, 32, s->dialUpEntry, sizeof s->dialUpEntry);
    TioGetInt(list, 27, &s->logonRequired);
    s->id = 0;
    s->connectionType = kSibLan;
    s->postingAllowed = 1;
    s->countHeaderBytes = DefaultCountHeaderBytes(s->address);
    s->noFirstArticleSearch = DefaultNoFirstArticleSearch(s->address);
    s->Append();
    SetCurrentSib(s);
    // The old logon tags are rewritten in the current form by the next save.
    cfg.saveNeeded = 1;
}

// Answers 1 only when no step failed and at least one server has an address. On 0 there is still a
// usable list, because an empty one gets a blank server. Records are appended to the list as it
// stands, so servers already in it stay and keep their ids.
int ReadSibRecords(const unsigned char* list, int listSize)
{
    int result = 1;
    int32_t count = 0;
    // The server count under tag 87 is missing in the old form, and that alone tells the two
    // apart.
    if (TioFind(list, 87) == nullptr) {
        StartupLog("Decoding old style server information");
        DecodeOldSibInfo(list);
        return AnySibHasAddress() ? 1 : 0;
    }
    // The list passed validation against its size; the count is read bounded all the same.
    TioGetIntChecked(list, 87, &count, listSize);
    StartupLog("Number of news servers = %d", count);
    int32_t currentId = -1;
    TioGetInt(list, 89, &currentId);
    const unsigned char* servers = TioFind(list, 88);
    const int serversSize = TioValueLength(list, 88);
    int code = kTioValid;
    if (count <= 0) {
        StartupLog("There are no defined news servers");
        result = 0;
    } else if (servers == nullptr) {
        StartupLog("Unable to find news server record in configuraiton file");
        // Validation has to come before TioFind searches the block, since the search follows the
        // lengths stored in it.
        result = 0;
    } else if ((code = TioValidate(servers, kHighestListTag, serversSize, serversSize)) != kTioValid) {
        StartupLog("News server record is invalid. Error code = %d", code);
        result = 0;
    } else {
        // Sub-record tags are 10 + position and at most kHighestListTag.
        const int last = count < kHighestListTag - 10 + 1 ? count : kHighestListTag - 10 + 1;
        // There is room for 113 - 10 + 1 = 104 servers, so a damaged count of 5000 still ends the
        // loop after 104 rounds.
        sib* current = nullptr;
        for (int i = 0; i < last; i++) {
            const unsigned char* record = TioFind(servers, 10 + i);
            if (record == nullptr)
                continue;
            const int recordSize = TioValueLength(servers, 10 + i);
            if ((code = TioValidate(record, kHighestServerTag, recordSize, recordSize)) != kTioValid) {
                StartupLog("Sub-record for news server %d is invalid. Error code = %d", i, code);
                // An invalid record ends the loop and makes the answer 0, but the servers appended
                // before it stay in the list.
                result = 0;
                break;
            }
            // Worked out anew for each record, because every appended server takes an id.
            const uint32_t used = UsedIds();
            const int freeId = LowestFreeId(used);
            if (freeId < 0) {
                StartupLog("News server %d dropped: no more than %d servers are possible", i, kMaxServers);
                continue;
            }
            auto* s = new sib();
            ReadServer(s, SubIndex(record, recordSize));
            // The first holder keeps a doubled id: if two records both say 3, the second gets the
            // lowest free one. The range is tested before the shift, which would be undefined for
            // an id outside it.
            if (s->id < 0 || s->id >= kMaxServers || (used & (1u << s->id)) != 0) {
                StartupLog("News server %s has id %d, which is invalid or in use; it gets id %d", s->address, s->id,
                           freeId);
                s->id = freeId;
            }
            s->Append();
            // Compared after the repair above, and only the first match counts.
            if (current == nullptr && s->id == currentId)
                current = s;
        }
        if (current != nullptr)
            SetCurrentSib(current);
    }
    // Code that uses the list after loading can rely on one record and a current server, even when
    // nothing could be read.
    if (g_head == nullptr)
        AppendEmptyServer();
    if (g_current.load() == nullptr)
        SetCurrentSib(g_head);
    // Periods may have ended while the program was not running, so the stored counters are checked
    // as soon as the list stands.
    ResetSibByteCounts();
    StartupLog("Finished setting up information about news servers");
    return result != 0 && AnySibHasAddress() ? 1 : 0;
}

namespace {

// The reset period a local time falls in: its day (daily policy) or month
// (monthly policy) as a count, so that a period a whole year or month later
// still differs.
int64_t ResetPeriod(double localTime, int policy)
{
    // A stored date that no clock gives (damaged: not finite, or beyond any
    // calendar) has no day to count; it falls in a period no real time has, so
    // the counters reset and the date is set anew.
    constexpr double kBeyondAnyDate = 1e15;
    // Written as a negated "less than" because every comparison with NaN is false; a plain
    // "greater or equal" would let NaN through.
    if (!(std::fabs(localTime) < kBeyondAnyDate))
        return std::numeric_limits<int64_t>::min();
    int year = 0, month = 0, day = 0;
    SecondsToDate(localTime, &year, &month, &day);
    if (policy == kSibResetDaily)
        return static_cast<int64_t>(std::floor(localTime / 86400.0));
    // Counting months across years keeps March of one year 12 apart from March of the next, where
    // the bare month would look the same.
    return static_cast<int64_t>(year) * 12 + month;
}

}  // namespace

void ResetSibByteCounts()
{
    const double now = GetLocalNow();
    // Remembered so that the dispatcher is woken after the counter lock is released.
    bool wake = false;
    {
        std::lock_guard<std::mutex> hold(GetCounterLock());
        for (sib* s = g_head; s != nullptr; s = s->next) {
            bool reset = false;
            const double hourShift = s->resetHour * 3600.0;
            switch (s->resetPolicy) {
            case kSibResetEachRun: reset = !s->resetThisRun; break;
            // Both times are moved back by the reset hour, so the day changes at that hour. With
            // hour 6, a last reset at 05:00 and a present time of 07:00 become 23:00 of the day
            // before and 01:00, which are two days, so the counters reset.
            case kSibResetDaily:
                reset = ResetPeriod(now - hourShift, kSibResetDaily) !=
                        ResetPeriod(s->lastByteReset - hourShift, kSibResetDaily);
                break;
            case kSibResetMonthly: {
                // Moves the start of the month to the reset day. With day 15 the shift is 14 days:
                // 14 March falls on the last day of February and 15 March on 1 March, so the
                // period changes between them.
                const double shift = hourShift + (s->resetDay - 1) * 86400.0;
                reset = ResetPeriod(now - shift, kSibResetMonthly) !=
                        ResetPeriod(s->lastByteReset - shift, kSibResetMonthly);
                break;
            }
            default: break;
            }
            // Set under every policy, so a server switched to the each-run policy later in this
            // run is not reset until the next.
            s->resetThisRun = true;
            if (!reset)
                continue;
            s->intervalBytes = 0;
            s->byteLimitReached = 0;
            s->lastByteReset = now;
            cfg.saveNeeded = 1;
            if (s->resetPolicy != kSibResetEachRun)
                wake = true;
        }
    }
    // A server past its byte limit may take downloads again.
    if (wake)
        WakeDispatcher();
}

// ---- Names and lookup ----------------------------------------------------------------

void sib::CopyDisplayName(char* out, int size) const { CopyString(out, SibDisplayName(this), size); }

// Gives the name to connect to, not the one to show: with the tunnel on, "news.example.org"
// becomes "bd-news.example.org" under the default prefix.
void sib::GetConnectName(char* out, int size) const
{
    if (out == nullptr || size <= 0)
        return;
    if (useTunnel != 0)
        std::snprintf(out, static_cast<size_t>(size), "%s%s", tunnelPrefix, address);
    else
        CopyString(out, address, size);
}

// The answer points into the record and is good only as long as the record lives and keeps its
// name.
const char* SibDisplayName(const sib* server)
{
    if (server == nullptr)
        return "";
    return server->nickname[0] != '\0' ? server->nickname : server->address;
}

sib* FindSibByName(const char* name)
{
    if (name == nullptr)
        return nullptr;
    // All addresses are tried before any nickname, so a nickname that equals another server's
    // address doesn't hide that server.
    for (sib* s = g_head; s != nullptr; s = s->next)
        if (CompareNoCase(s->address, name) == 0)
            return s;
    for (sib* s = g_head; s != nullptr; s = s->next)
        if (s->nickname[0] != '\0' && CompareNoCase(s->nickname, name) == 0)
            return s;
    return nullptr;
}

namespace {

// Characters the two names share at their ends, case ignored.
size_t SharedTail(const char* a, const char* b)
{
    size_t i = std::strlen(a);
    size_t j = std::strlen(b);
    size_t n = 0;
    while (i > 0 && j > 0 &&
           std::tolower(static_cast<unsigned char>(a[i - 1])) == std::tolower(static_cast<unsigned char>(b[j - 1]))) {
        i--;
        j--;
        n++;
    }
    return n;
}

}  // namespace

// Picks the server whose address shares the longest ending with the host. A null host, or one that
// shares no character with any server, falls back to the first LAN server and then to the head, so
// the answer is null only for an empty list.
sib* FindSibForHost(const char* host)
{
    // Every loaded server is a LAN server, so a "first LAN server" rule ahead
    // of the name match would always answer the first server: the name decides.
    sib* best = nullptr;
    size_t bestTail = 0;
    if (host != nullptr) {
        for (sib* s = g_head; s != nullptr; s = s->next) {
            const size_t tail = SharedTail(s->address, host);
            // Strictly greater, so the earlier server in the list wins a tie.
            if (tail > bestTail) {
                best = s;
                bestTail = tail;
            }
        }
    }
    if (best != nullptr)
        return best;
    for (sib* s = g_head; s != nullptr; s = s->next)
        if (s->connectionType == kSibLan)
            return s;
    return g_head;
}

// True only with the setting on and at least two servers whose scan priority is above 0.
bool MultiServerScan()
{
    if (cfg.multiServerScan == 0)
        return false;
    int scanned = 0;
    for (const sib* s = g_head; s != nullptr; s = s->next)
        if (s->scanPriority > 0)
            scanned++;
    return scanned >= 2;
}

// Only grows: a vector that already has n bits or more keeps its size and its subscriptions.
void GrowSibGroupBits(int n)
{
    for (sib* s = g_head; s != nullptr; s = s->next)
        if (s->subscribed.GetSize() < n)
            s->subscribed.Resize(n);
}

void SetSibPostingAllowed(int id, bool allowed)
{
    if (sib* s = FindSib(id))
        s->postingAllowed = allowed ? 1 : 0;
}

// ---- Subscribed-newsgroup vector and removal ----------------------------------------

void sib::BuildGroupVector()
{
    if (IsShuttingDown())
        return;
    TransferHooks& hooks = GetTransferHooks();
    const int highest = hooks.GetHighestNewsgroupId();
    // Built aside and swapped in at the end, so the old vector stays whole until the new one is
    // sorted.
    std::vector<SibGroupEntry> entries;
    for (int g = subscribed.NextSet(-1); g >= 0 && g <= highest; g = subscribed.NextSet(g)) {
        SibGroupEntry entry;
        entry.newsgroupId = g;
        if (!hooks.GetNewsgroupName(g, entry.name, sizeof entry.name))
            continue;
        entry.flags = hooks.GetNewsgroupFlags(g);
        entry.group = hooks.GetSubscribedGroup(id, g);
        // A group's display name replaces the newsgroup name, and the sort below goes by whichever
        // was kept.
        if (const char* shown = entry.group != nullptr ? hooks.GetGroupDisplayName(entry.group) : nullptr)
            CopyString(entry.name, shown, sizeof entry.name);
        entries.push_back(entry);
    }
    // Stable, so entries with equal names stay in ascending order of newsgroup id, as they were
    // collected.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SibGroupEntry& a, const SibGroupEntry& b) { return CompareNoCase(a.name, b.name) < 0; });
    groupVector.swap(entries);
    groupVectorStale.store(false);
}

// Removes a server together with what is stored under its id and returns the current server
// afterwards. The last server in the list is only emptied, so the list keeps one record. For any
// other server the caller's pointer is dead after the call.
sib* sib::Reset(sib* server, bool save)
{
    if (server == nullptr)
        return g_current.load();
    g_SibGuard.fetch_add(1);
    TransferHooks& hooks = GetTransferHooks();
    // Saved first, because SetDefaults below sets the record's id to 0.
    const int serverId = server->id;
    // Needs the subscribed vector, so it has to run before that is emptied below.
    for (int g = server->subscribed.NextSet(-1); g >= 0; g = server->subscribed.NextSet(g))
        hooks.DeleteSubscribedGroup(serverId, g);
    hooks.RemoveServerFromNewsgroups(serverId);
    hooks.RemoveServerFromGroups(serverId);
    DeleteServerHdrinfo(serverId);
    server->subscribed.Reset();
    server->groupVector.clear();
    server->SetDefaults();
    server->FreeDates();
    server->ClearScanState();
    server->backoffEnd.store(0);
    server->loggedOnOnce.store(false);
    server->logonRefused.store(false);

    bool only;
    {
        std::lock_guard<std::mutex> hold(g_listLock);
        only = g_head == server && server->next == nullptr;
        if (!only) {
            for (sib** link = &g_head; *link != nullptr; link = &(*link)->next) {
                if (*link == server) {
                    *link = server->next;
                    break;
                }
            }
            // Tested after unlinking, so the head taken here is one of the remaining servers.
            if (g_current.load() == server)
                g_current.store(g_head);
        } else {
            server->id = 0;
            server->connectionType = kSibLan;
            g_current.store(server);
        }
    }
    // Deleted only after it has left the list and is no longer current.
    if (!only)
        delete server;
    g_SibGuard.fetch_sub(1);
    // Comes last, so the configuration is written from the list without the removed server.
    if (save) {
        cfg.SaveConfig();
        hooks.WriteGroupList();
    }
    return g_current.load();
}
