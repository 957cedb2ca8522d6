#include "shell/Subscription.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/NumberFormat.h"
#include "core/RunOnThreads.h"
#include "core/cfgclass.h"
#include "interest/GroupLists.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "msglist/DisplayFilter.h"
#include "newsgroups/NgCategories.h"
#include "newsgroups/NgTable.h"
#include "transfer/sib.h"

namespace {
constexpr size_t kBlockSize = 1 << 20;
constexpr int kMaxFilter = 99;

}  // namespace

SubscriptionRows::SubscriptionRows() = default;
SubscriptionRows::~SubscriptionRows() = default;

// Row texts are written into 1 MB blocks that live until the list closes.
struct SubscriptionRows::Arena
{
    std::vector<std::unique_ptr<char[]>> blocks;
    size_t used = 0;

    const char* Store(const char* text, size_t length)
    {
        if (blocks.empty() || used + length + 1 > kBlockSize) {
            blocks.push_back(std::unique_ptr<char[]>(new char[std::max(kBlockSize, length + 1)]));
            used = 0;
        }
        char* out = blocks.back().get() + used;
        std::memcpy(out, text, length);
        out[length] = '\0';
        used += length + 1;
        return out;
    }
};

void SubscriptionRows::Open(NgTable& table)
{
    m_table = &table;
    m_textOf.clear();
    m_upperOf.clear();
    m_byName.clear();
    m_byCount.clear();
    m_arenas.clear();
    m_knownEntries = 0;
    TakeNewEntries();
}

// Builds the texts of the entries that have none and both orders again. At
// opening every entry is new; later only when the table gained entries.
void SubscriptionRows::TakeNewEntries()
{
    // The chain in name order: pointers only.
    std::vector<NgEntry*> chain;
    chain.reserve(static_cast<size_t>(m_table->EntryCount()) + 64);
    int32_t highest = 0;
    for (NgEntry* e = m_table->First(); e != nullptr; e = e->next.load(std::memory_order_acquire)) {
        chain.push_back(e);
        highest = std::max(highest, e->index);
    }
    const int entries = static_cast<int>(chain.size());
    if (static_cast<size_t>(highest) + 1 > m_textOf.size()) {
        m_textOf.resize(static_cast<size_t>(highest) + 1, nullptr);
        m_upperOf.resize(static_cast<size_t>(highest) + 1, nullptr);
    }
    m_byName.resize(chain.size());
    // Keys of the count order: the larger count first (its complement in the
    // high half), then the name order's position.
    std::vector<uint64_t> keys(chain.size());

    // The texts of a large table are built by several threads, each over its
    // own part of the chain into its own blocks (entries' indices differ, so
    // no two write the same slot). The blocks hold the texts in name order,
    // so a refill's filter reads along them.
    const size_t parts = chain.size() < 100000 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    const size_t firstArena = m_arenas.size();
    for (size_t t = 0; t < parts; ++t)
        m_arenas.push_back(std::make_unique<Arena>());
    auto build = [&](size_t part) {
        Arena& arena = *m_arenas[firstArena + part];
        char buffer[kNgMaxName + 48];
        for (size_t i = chain.size() * part / parts; i < chain.size() * (part + 1) / parts; ++i) {
            NgEntry* e = chain[i];
            const size_t index = static_cast<size_t>(std::max(0, e->index));
            const uint32_t messages = e->Count();
            if (m_textOf[index] == nullptr) {
                const size_t nameLength = std::min(std::strlen(e->name), static_cast<size_t>(kNgMaxName + 7));
                std::memcpy(buffer, e->name, nameLength);
                buffer[nameLength] = '\t';
                char* end = FormatNumberCommas(messages, buffer + nameLength + 1, 1, 32);
                m_textOf[index] = arena.Store(buffer, static_cast<size_t>(end - buffer));
                for (size_t c = 0; c < nameLength; ++c)
                    buffer[c] = static_cast<char>(std::toupper(static_cast<unsigned char>(e->name[c])));
                m_upperOf[index] = arena.Store(buffer, nameLength);
            }
            keys[i] = static_cast<uint64_t>(~messages) << 32 | static_cast<uint32_t>(i);
            m_byName[i] = {e, m_textOf[index], m_upperOf[index], e->index, static_cast<uint32_t>(i)};
        }
    };
    RunOnThreads("NgRowTexts", parts, build);

    // Larger counts first, equal counts by name without case: the keys sort
    // the counts; each run of one count is then put in upper-case name order
    // (its names lie in the text blocks in name order, so that reads along).
    std::sort(keys.begin(), keys.end());
    m_byCount.clear();
    m_byCount.reserve(keys.size());
    for (uint64_t key : keys)
        m_byCount.push_back(m_byName[static_cast<uint32_t>(key)]);
    for (size_t first = 0; first < keys.size();) {
        size_t last = first + 1;
        while (last < keys.size() && keys[last] >> 32 == keys[first] >> 32)
            ++last;
        if (last - first > 1)
            std::stable_sort(m_byCount.begin() + static_cast<long>(first), m_byCount.begin() + static_cast<long>(last),
                             [](const Row& a, const Row& b) { return std::strcmp(a.upper, b.upper) < 0; });
        first = last;
    }
    m_knownEntries = entries;
    ++m_builds;
}

void SubscriptionRows::MarkCategory(const NgCategory* node, bool withSiblings)
{
    for (; node != nullptr; node = withSiblings ? node->next : nullptr) {
        for (int i = 0; i < node->newsgroupCount; ++i)
            if (node->newsgroups[i] != nullptr)
                m_categoryBits.Set(node->newsgroups[i]->index);
        MarkCategory(node->child, true);
        if (!withSiblings)
            break;
    }
}

int SubscriptionRows::Refill(const SubscriptionQuery& query)
{
    m_rowEntries.clear();
    m_rowTexts.clear();
    m_rowStates.clear();
    m_rowIndices.clear();
    if (m_table == nullptr)
        return 0;
    // Newsgroups added while the list is open get their texts now.
    if (m_table->EntryCount() != m_knownEntries)
        TakeNewEntries();

    enum
    {
        kAll,
        kNew,
        kSelected,
        kOther
    } which = kAll;
    if (query.category != nullptr) {
        if (query.category->isNew != 0)
            which = kNew;
        else if (query.category->isSelected != 0)
            which = kSelected;
        else if (query.category->isAll == 0)
            which = kOther;
    }
    if (which == kOther) {
        m_categoryBits.Create(static_cast<int>(m_textOf.size()));
        MarkCategory(query.category, false);
    }
    std::string filter = query.filter.substr(0, kMaxFilter);
    for (char& c : filter)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char* needle = filter.empty() ? nullptr : filter.c_str();
    const uint32_t bit = query.serverId >= 0 && query.serverId < 32 ? 1u << query.serverId : 0;
    const std::vector<Row>& order = query.sortOrder == kSubSortByName ? m_byName : m_byCount;
    // The count order reads the names at random: their filter test is done
    // in name order first, where the names lie in sequence.
    const bool matchesByName = needle != nullptr && &order == &m_byCount;
    if (matchesByName) {
        m_nameMatches.Create(static_cast<int>(m_byName.size()));
        for (const Row& row : m_byName)
            if (std::strstr(row.upper, needle) != nullptr)
                m_nameMatches.Set(static_cast<int>(row.namePosition));
    }
    // One slice of the order: its rows go to the arrays from position at
    // on; the number placed.
    auto scan = [&](size_t first, size_t last, size_t at) {
        constexpr size_t kAhead = 8;
        const size_t start = at;
        for (size_t i = first; i < last; ++i) {
            const Row& row = order[i];
            if (i + kAhead < last)
                __builtin_prefetch(order[i + kAhead].entry);
            // What needs no look at the entry first: its bits and its name.
            const int32_t index = row.index;
            const bool subscribed = query.subscribed != nullptr && query.subscribed->Test(index);
            if ((which == kSelected && !subscribed) || (which == kOther && !m_categoryBits.Test(index)))
                continue;
            if (matchesByName ? !m_nameMatches.Test(static_cast<int>(row.namePosition))
                              : needle != nullptr && std::strstr(row.upper, needle) == nullptr)
                continue;
            NgEntry* e = row.entry;
            if ((e->Servers() & bit) == 0)
                continue;
            if (which == kNew && (e->NewOn() & bit) == 0)
                continue;
            if (query.hideProtected && NgIsProtected(e))
                continue;
            m_rowEntries[at] = e;
            m_rowTexts[at] = row.text;
            m_rowStates[at] = subscribed ? 1 : 0;
            m_rowIndices[at] = index;
            ++at;
        }
        return at - start;
    };
    // The entries lie in no order of the rows, so most of a large scan waits
    // for memory: slices of a large list are scanned at once, each into its
    // own stretch of the arrays, which are then closed up in order.
    const size_t n = order.size();
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t slices = std::clamp<size_t>(n / kRowsPerSlice, 1, std::min<size_t>(cores, 8));
    m_rowEntries.resize(n);
    m_rowTexts.resize(n);
    m_rowStates.resize(n);
    m_rowIndices.resize(n);
    std::vector<size_t> placed(slices, 0);
    RunOnThreads("NgRowScan", slices,
                 [&](size_t t) { placed[t] = scan(n * t / slices, n * (t + 1) / slices, n * t / slices); });
    size_t total = placed[0];
    for (size_t t = 1; t < slices; ++t) {
        const size_t from = n * t / slices;
        const auto move = [&](auto& rows) {
            std::copy(rows.begin() + static_cast<long>(from), rows.begin() + static_cast<long>(from + placed[t]),
                      rows.begin() + static_cast<long>(total));
        };
        move(m_rowEntries);
        move(m_rowTexts);
        move(m_rowStates);
        move(m_rowIndices);
        total += placed[t];
    }
    m_rowEntries.resize(total);
    m_rowTexts.resize(total);
    m_rowStates.resize(total);
    m_rowIndices.resize(total);
    return Count();
}

// ---- The initial display filter by name ------------------------------------------

namespace {
struct PatternRow
{
    int kind;
    std::vector<const char*> patterns;
};

const std::vector<PatternRow>& PatternTable()
{
    static const std::vector<PatternRow> table = {
        {1,
         {".request", "market", "penpan", "stories", "help", "cancel", "announce", "discuss", "request", "sequencing",
          "hardware", "website", ".discuss", ".d.", "utilities", "tools", "comp.mp3", "comp.musica.mp3",
          "alt.music.mp3"}},
        {3, {"mp3"}},
        {1, {"binaries.calc", "binaries.e-book"}},
        {1, {"binaries.mac"}},
        {4, {"binaries.multimedia", "binaries.nospam.multimedia"}},
        {8, {"picture", "nude"}},
        {2, {"jpg", "jpeg"}},
        {8, {"gif"}},
        {5, {"ascii"}},
        {4, {"binaries.movie", "binaries.vcd", "anime.vcd", "binaries.svcd", "erotica.vcd", "binaries.mpeg"}},
        {3, {"binaries.gothic", "binaries.heavy-metal", "sounds.78rpm-era"}},
        {8, {"binarios.imagene"}},
        {3, {"binarios.sonido.mp3"}},
        {9, {"binarios.sonido"}},
        {3, {"binaries.punk"}},
        {9, {"wav", "midi", "sounds"}},
        {8, {"amateur.female", "amateur.male", "erotic"}},
        {5, {"binar"}},
    };
    return table;
}
}  // namespace

int InitialFilterKind(const char* newsgroupName)
{
    std::string name = newsgroupName != nullptr ? newsgroupName : "";
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    const size_t n = name.size();
    if (n >= 2 && name[n - 2] == '.' && (name[n - 1] == 'd' || name[n - 1] == 'm'))
        return 1;
    for (const PatternRow& row : PatternTable()) {
        for (const char* pattern : row.patterns) {
            if (name.find(pattern) != std::string::npos) {
                if (row.kind == 5 && name.find("music") != std::string::npos)
                    return 9;
                return row.kind;
            }
        }
    }
    return 1;
}

void SubscriptionDiff(const Bitvec& old, const Bitvec& now, std::vector<int>* added, std::vector<int>* dropped)
{
    for (int i = now.NextSet(-1); i >= 0; i = now.NextSet(i))
        if (!old.Test(i))
            added->push_back(i);
    for (int i = old.NextSet(-1); i >= 0; i = old.NextSet(i))
        if (!now.Test(i))
            dropped->push_back(i);
}

// ---- Applying ---------------------------------------------------------------------------

namespace {
void ShortName(const igclass* group, char* out, int size)
{
    group->GetShortName(out, size, false);
    size_t n = std::strlen(out);
    while (n > 0 && out[n - 1] == ' ')
        out[--n] = '\0';
}

// Messages in its base, or anything in its "Files" folder.
bool HoldsData(const igclass* group)
{
    if (group->messageCount.load(std::memory_order_relaxed) > 0)
        return true;
    char folder[kIgFolderSize];
    if (!group->GetFolder(folder, sizeof folder))
        return false;
    std::error_code error;
    const std::filesystem::path files = std::filesystem::path(folder) / "Files";
    return std::filesystem::is_directory(files, error) && !std::filesystem::is_empty(files, error);
}

bool BuiltinExists(int type)
{
    for (const DisplayFilterPtr& filter : GetDisplayFilters())
        if (filter && filter->type == type)
            return true;
    return false;
}

void AssignFilter(igclass* group, int kind)
{
    DisplayFilterPtr filter = FindDisplayFilterByType(kind);
    group->displayFilterType = filter->type;
    std::snprintf(group->displayFilterName, sizeof group->displayFilterName, "%s", filter->name);
    group->changed = true;
}
}  // namespace

bool CopySettingsFromOtherServer(igclass* group)
{
    char wanted[260];
    ShortName(group, wanted, sizeof wanted);
    for (igclass* other = igFirst(true); other != nullptr; other = igNext(other)) {
        if (other == group || other->kind != kIgSubscribed || other->serverId == group->serverId)
            continue;
        char name[260];
        ShortName(other, name, sizeof name);
        if (std::strcmp(name, wanted) != 0)
            continue;
        group->displayFilterType = other->displayFilterType;
        std::memcpy(group->displayFilterName, other->displayFilterName, sizeof group->displayFilterName);
        group->attachmentChoice = other->attachmentChoice;
        group->displayFilterKind = other->displayFilterKind;
        group->displayFilterOption13 = other->displayFilterOption13;
        group->displayFilterOption16 = other->displayFilterOption16;
        group->fileNameRequired = other->fileNameRequired;
        group->fileTypeRule = other->fileTypeRule;
        std::memcpy(group->extensionList, other->extensionList, sizeof group->extensionList);
        group->includeText = other->includeText;
        group->excludeText = other->excludeText;
        group->syntax = other->syntax;
        group->maximumSize = other->maximumSize;
        group->minimumSize = other->minimumSize;
        std::memcpy(group->identity, other->identity, sizeof group->identity);
        igUnlock(other);
        group->CompileFilters();
        group->changed = true;
        return true;
    }
    return false;
}

SubscriptionApplyResult ApplySubscriptions(const std::vector<sib*>& servers, const std::vector<Bitvec>& saved,
                                           const SubscriptionApply& choices)
{
    SubscriptionApplyResult result;
    struct Drop
    {
        sib* server;
        int index;
        igclass* group;
    };
    std::vector<std::pair<sib*, std::vector<int>>> additions;
    std::vector<Drop> drops;
    for (sib* server : servers) {
        if (server == nullptr || server->id < 0 || server->id >= static_cast<int>(saved.size()))
            continue;
        std::vector<int> added;
        std::vector<int> dropped;
        SubscriptionDiff(saved[static_cast<size_t>(server->id)], server->subscribed, &added, &dropped);
        if (!added.empty())
            additions.emplace_back(server, std::move(added));
        for (int index : dropped)
            drops.push_back({server, index, FindSubscribedGroup(server->id, index, true)});
    }

    // Dropping a subscription deletes its group's messages and files: asked
    // once for all that hold any.
    std::vector<igclass*> holding;
    for (const Drop& drop : drops)
        if (drop.group != nullptr && HoldsData(drop.group))
            holding.push_back(drop.group);
    if (!holding.empty() && choices.confirmDrop && !choices.confirmDrop(holding)) {
        for (Drop& drop : drops) {
            if (std::find(holding.begin(), holding.end(), drop.group) == holding.end())
                continue;
            drop.server->subscribed.SetGrow(drop.index, 0);
            drop.group = nullptr;
            ++result.kept;
        }
    }

    bool anyChanged = false;
    std::vector<igclass*> setUp;
    for (auto& [server, added] : additions) {
        for (int index : added) {
            auto group = std::make_unique<igclass>(0);
            group->InitSubscribed(server->id, index);
            group->headersOnly = 1;
            NgEntry* entry = NgGetEntry(index);
            const bool wasProtected = entry != nullptr && (entry->Flags() & kNgProtected) != 0;
            if (wasProtected)
                group->passwordProtected = 1;
            if (choices.protect || choices.encrypt) {
                group->passwordProtected = 1;
                // The group itself is protected either way; the newsgroup's
                // flag is set in memory only once "ng.dat" holds it.
                if (entry != nullptr && !wasProtected && g_NgTable.SetProtected(index, true, true) == kNgDone)
                    entry->flags.fetch_or(kNgProtected, std::memory_order_relaxed);
            }
            if (choices.encrypt) {
                group->encryptAttachments = 1;
                group->protectedSwitch = true;
            }
            if (!group->CreateFolder())
                continue;
            igclass* listed = igInsert(std::move(group));
            igCommit(listed);
            server->groupsApplied = true;
            anyChanged = true;
            result.created.push_back(listed);
            if (cfg.noInitialFilterPrompt != 2)
                setUp.push_back(listed);
        }
    }
    for (const Drop& drop : drops) {
        anyChanged = true;
        if (drop.group == nullptr)
            continue;
        // The group event makes a message list showing the group refresh.
        EventNotify(drop.group, kIgnGroupRemoved, 0, 0, nullptr, 0, 0, 0);
        PgNotify(drop.group, kPgnGroupRemoved, 0, 0, nullptr);
        igRemove(drop.group);
        ++result.removed;
    }

    if (!setUp.empty()) {
        // Settings of the same newsgroup on another server first.
        std::vector<std::pair<igclass*, int>> byKind;
        for (igclass* group : setUp) {
            if (CopySettingsFromOtherServer(group)) {
                igCommit(group);
                continue;
            }
            char name[260];
            ShortName(group, name, sizeof name);
            int kind = InitialFilterKind(name);
            if (kind == 1)
                continue;
            if ((kind == 8 || kind == 9) && !BuiltinExists(kind))
                kind = 5;
            byKind.emplace_back(group, kind);
        }
        std::stable_sort(byKind.begin(), byKind.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
        if (cfg.noInitialFilterPrompt == 1) {
            for (auto& [group, kind] : byKind) {
                AssignFilter(group, kind);
                igCommit(group);
            }
        } else if (cfg.noInitialFilterPrompt == 0 && choices.askInitialFilter) {
            size_t first = 0;
            while (first < byKind.size() && cfg.noInitialFilterPrompt == 0) {
                const std::vector<std::pair<igclass*, int>> left(byKind.begin() + static_cast<long>(first),
                                                                 byKind.end());
                const int handled = choices.askInitialFilter(left);
                if (handled <= 0)
                    break;
                for (size_t i = first; i < first + static_cast<size_t>(handled) && i < byKind.size(); ++i)
                    igCommit(byKind[i].first);
                first += static_cast<size_t>(handled);
            }
        }
    }
    if (anyChanged)
        result.listWritten = WriteGroupList(true);
    return result;
}
