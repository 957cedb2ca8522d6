/*
 * Turns an attached-file marker in message text into the path of a saved file. MarkerFileName cuts
 * the name out of the marker, SplitSavedFiles turns the record's field into paths, and
 * ResolveMarkerPath looks the name up among them. An empty string means no match at each step, so
 * results can be passed on unchecked.
 */
#include "reader/AttachmentMarker.h"

#include <cstring>

#include "storage/AfdList.h"

std::string MarkerFileName(const char* text, size_t begin, size_t end)
{
    static constexpr size_t kPrefixLength = 18;  // "<< Attached file: "
    if (end < begin || end - begin + 1 <= kPrefixLength + 9)
        return {};
    const size_t nameStart = begin + kPrefixLength;
    // Starts left of the closing " bytes) >>". For "<< Attached file: a.jpg  (5 bytes) >>" end is
    // 36, the search runs from 27 back to the '(' at 25, and the name is [18, 23). Going backwards
    // keeps a '(' inside the name itself.
    size_t paren = end - 9;
    while (paren > nameStart && text[paren] != '(')
        --paren;
    if (text[paren] != '(' || paren <= nameStart)
        return {};
    size_t nameEnd = paren;
    while (nameEnd > nameStart && text[nameEnd - 1] == ' ')
        --nameEnd;
    return std::string(text + nameStart, nameEnd - nameStart);
}

std::string ResolveMarkerPath(const std::string& name, const std::vector<std::string>& savedFiles)
{
    if (name.empty())
        return {};
    // The compared part holds no '/', so a marker name with a folder in it matches nothing. Of two
    // paths with the same last part the first wins.
    for (const std::string& path : savedFiles) {
        const size_t slash = path.find_last_of('/');
        const std::string part = slash == std::string::npos ? path : path.substr(slash + 1);
        if (part == name)
            return path;
    }
    return {};
}

std::vector<std::string> SplitSavedFiles(const char* field)
{
    std::vector<std::string> out;
    if (field == nullptr)
        return out;
    AfdList list;
    list.AddFromField(field, nullptr, -1, nullptr);
    for (AfdEntry* entry = list.First(); entry != nullptr; entry = entry->Next())
        out.emplace_back(entry->name);
    return out;
}
