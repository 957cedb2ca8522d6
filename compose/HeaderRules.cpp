// The header dialog's rules without a window.
#include "compose/HeaderRules.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "core/FileNames.h"
#include "core/TextUtil.h"

namespace {

bool IsControl(unsigned char c) { return c < 32 || c == 127; }

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// UTF-8 bytes are where char is signed.
std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Without a '.' find gives npos and the whole name is the stem. "show.part01.rar" gives "show",
// and ".nfo" gives an empty stem.
std::string Stem(const std::string& fileName) { return fileName.substr(0, fileName.find('.')); }

}  // namespace

bool IsTypedEmailAddress(const std::string& address)
{
    // The '.' may stand on either side of the '@', and an empty address already fails on the
    // count.
    if (std::count(address.begin(), address.end(), '@') != 1 || address.find('.') == std::string::npos)
        return false;
    for (char c : address) {
        const auto u = static_cast<unsigned char>(c);
        if (IsControl(u) || c == ' ' || c == '<' || c == '>')
            return false;
    }
    return true;
}

std::string TrimSubject(const std::string& subject)
{
    size_t end = subject.size();
    while (end > 0) {
        const auto u = static_cast<unsigned char>(subject[end - 1]);
        if (u != ' ' && !IsControl(u))
            break;
        --end;
    }
    return subject.substr(0, end);
}

// "X-A: 1 \n\n X-B: 2" becomes "X-A: 1\r\nX-B: 2\r\n". Blanks after a break are skipped but a tab
// is not, so a line continued with a tab stays a continuation.
std::string NormaliseCustomHeaders(const std::string& typed)
{
    std::string out;
    out.reserve(typed.size() + 2);
    size_t i = 0;
    while (i < typed.size()) {
        const char c = typed[i];
        if (c != '\r' && c != '\n') {
            out += c;
            ++i;
            continue;
        }
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        while (i < typed.size() && (typed[i] == '\r' || typed[i] == '\n' || typed[i] == ' '))
            ++i;
        out += "\r\n";
    }
    const size_t start = out.find_first_not_of("\t\r\n ");
    if (start == std::string::npos)
        return {};
    // The character at start is none of these, so last is at least start and the length below
    // cannot wrap.
    const size_t last = out.find_last_not_of("\r\n ");
    return out.substr(start, last + 1 - start) + "\r\n";
}

std::string AttachmentFileName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int AttachmentExtensionRank(const std::string& fileName)
{
    struct Rank
    {
        const char* extension;
        int rank;
    };
    static constexpr Rank kRanks[] = {
        {"srr", 3},  {"nfo", 4}, {"sfv", 6},  {"doc", 8},  {"txt", 10}, {"jpg", 12},
        {"jpe", 12}, {"jp", 12}, {"gif", 14}, {"rar", 50}, {"par", 52}, {"nzb", 54},
    };
    char extension[kAttachmentPathSize];
    GetFileExtension(fileName.c_str(), extension, sizeof extension, false);
    for (const Rank& r : kRanks) {
        if (CompareNoCase(extension, r.extension) == 0)
            return r.rank;
    }
    // Unlisted extensions land between gif (14) and rar (50), so they go out ahead of the archives
    // of the same stem.
    return 20;
}

// Builds each key once, sorts the pairs and moves the nodes back. "b.rar", "a.nzb", "a.nfo" come
// out as "a.nfo" (4), "a.nzb" (54), "b.rar", because the stem counts before the rank. The sort is
// stable, so files of the same name from different folders keep their order.
void SortAttachments(AttachmentList* list)
{
    struct Key
    {
        std::string stem;
        int rank;
        std::string name;
    };
    std::vector<std::pair<Key, AttachmentNode>> keyed;
    keyed.reserve(list->size());
    for (AttachmentNode& node : *list) {
        const std::string name = AttachmentFileName(node.path);
        keyed.push_back({Key{Lower(Stem(name)), AttachmentExtensionRank(name), Lower(name)}, std::move(node)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first.stem != b.first.stem)
            return a.first.stem < b.first.stem;
        if (a.first.rank != b.first.rank)
            return a.first.rank < b.first.rank;
        return a.first.name < b.first.name;
    });
    list->clear();
    for (auto& entry : keyed)
        list->push_back(std::move(entry.second));
}

// An empty part is found in every text; part must not be null.
bool ContainsNoCase(const std::string& text, const char* part)
{
    return Lower(text).find(Lower(part)) != std::string::npos;
}
