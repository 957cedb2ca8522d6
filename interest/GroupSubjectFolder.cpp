// A folder name made from a message subject, for output kept in a folder of
// its own (the RAR sets the list extracts).
#include <cctype>
#include <cstring>
#include <string>

#include "core/FileNames.h"
#include "core/Paths.h"
#include "core/SubjectMatch.h"
#include "core/TextUtil.h"
#include "interest/igclass.h"
#include "storage/Message.h"

namespace {

// Space and every control byte count as blank. The cast matters: where char is signed, the bytes
// of accented letters are negative and would pass as blanks too.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string Trimmed(const std::string& text)
{
    size_t start = 0;
    size_t end = text.size();
    while (start < end && IsBlank(text[start]))
        ++start;
    while (end > start && IsBlank(text[end - 1]))
        --end;
    return text.substr(start, end - start);
}

// Removes every "[n/m]" and "(n/m)" counter: their '/' is no folder.
std::string WithoutCounters(std::string text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const char open = text[i];
        if (open != '[' && open != '(')
            continue;
        const char close = open == '[' ? ']' : ')';
        size_t j = i + 1;
        size_t digits = 0;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])) != 0)
            ++j, ++digits;
        // Only digits on both sides of the '/' make a counter, so "(a/b)" stays in the text and
        // its '/' separates folders later on.
        if (digits == 0 || j >= text.size() || text[j] != '/')
            continue;
        ++j;
        size_t more = 0;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])) != 0)
            ++j, ++more;
        if (more == 0 || j >= text.size() || text[j] != close)
            continue;
        text.erase(i, j + 1 - i);
        // The character that moved into place i must be examined as well, so "(1/2)[3/4]" loses
        // both counters. At i = 0 the unsigned value wraps, and the loop's ++i brings it back to
        // 0.
        --i;
    }
    return text;
}

}  // namespace

// The subject loses its counters and, with cutFileName, the file name it mentions. What remains is
// split at the slashes, cleaned piece by piece and cut to size. False, with out empty, means that
// nothing usable was left.
bool igclass::SubjectFolderName(const char* subject, bool cutFileName, char* out, int size) const
{
    if (out == nullptr || size <= 0)
        return false;
    out[0] = '\0';
    if (subject == nullptr)
        return false;
    char text[kMsgSubjectSize];
    CopyString(text, subject, static_cast<int>(sizeof text));
    CutPartCounter(text, true);
    std::string source = text;
    if (cutFileName) {
        char name[kFileNameSize] = {};
        int part = 0;
        int total = 0;
        if (SubjectFileName(text, name, &part, &total) && name[0] != '\0') {
            const size_t at = source.find(name);
            if (at != std::string::npos) {
                size_t from = at;
                size_t to = at + std::strlen(name);
                // The quotes go only as a pair, so a lone quote beside the name is kept.
                if (from > 0 && source[from - 1] == '"' && to < source.size() && source[to] == '"') {
                    --from;
                    ++to;
                }
                source.erase(from, to - from);
            }
            // A subject that is only the name: the name without its extensions.
            if (Trimmed(source).empty() || Trimmed(source) == "-") {
                source = name;
                // The first dot counts, not the last, so "set.part1.rar" gives "set". A name that
                // begins with its dot stays whole.
                const size_t dot = source.find('.');
                if (dot != std::string::npos && dot > 0)
                    source.resize(dot);
            }
        }
    }
    // Every component of the name is one safe file name: '/' and '\' both
    // separate, and nothing climbs out of the folder it is put in.
    std::string folder;
    std::string component;
    // A piece that is blank or cannot be made safe is left out and the others still count, so
    // "Music//Jazz" gives "Music/Jazz".
    auto add = [&](const std::string& raw) {
        std::string piece = Trimmed(raw);
        if (piece.empty())
            return;
        char safe[kPathSize];
        CopyString(safe, piece.c_str(), static_cast<int>(sizeof safe));
        if (!CleanFileName(safe) || safe[0] == '\0')
            return;
        char joined[kPathSize];
        // Only the verdict of the join is used here; the folder itself grows from the cleaned
        // pieces.
        if (!JoinSafePath(folder.empty() ? "." : folder.c_str(), safe, joined, sizeof joined))
            return;
        folder = folder.empty() ? std::string(safe) : folder + "/" + safe;
    };
    // This has to come before the split, or "[01/15]" would become the two folders "[01" and
    // "15]".
    source = WithoutCounters(source);
    // Runs of blanks left by what was cut become one.
    std::string collapsed;
    for (char c : source) {
        if (IsBlank(c) && (collapsed.empty() || collapsed.back() == ' '))
            continue;
        collapsed += IsBlank(c) ? ' ' : c;
    }
    source = collapsed;
    // The added '/' closes the last component, which would otherwise never reach add.
    for (char c : source + "/") {
        if (c == '/' || c == '\\') {
            add(component);
            component.clear();
        } else {
            component += c;
        }
    }
    if (folder.empty())
        return false;
    const size_t limit = static_cast<size_t>(size - 1);
    if (folder.size() > limit) {
        // The cut can end just after a separator: "Music/Jazz" with size 7 keeps six characters,
        // "Music/", and the loop takes it back to "Music". If nothing survives, the result is
        // false.
        folder.resize(limit);
        while (!folder.empty() && (folder.back() == '/' || IsBlank(folder.back()) || folder.back() == '.'))
            folder.pop_back();
    }
    CopyString(out, folder.c_str(), size);
    return !folder.empty();
}
