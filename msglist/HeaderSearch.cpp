/*
 * Tests one message descriptor against the find settings, cheapest source first: the sender alone,
 * or the subject and then, for a body search, the body fetched through the caller's callback. Each
 * source ends in the same plain substring scan. The set of subjects already found is separate
 * state that the descriptor test does not consult.
 */
#include "msglist/HeaderSearch.h"

#include <cstring>

#include "core/CharClass.h"
#include "msglist/DisplayFilter.h"
#include "storage/Md.h"

namespace {

constexpr int kSenderSize = 150;

char Fold(char c, bool matchCase) { return matchCase ? c : FoldUpper(c); }

// Runs of tabs, line ends and blanks become one blank.
std::string SqueezeWhitespace(const std::string& text)
{
    // Lets a phrase match in a body even where a line break splits it: "new\r\n file" becomes "new
    // file".
    std::string out;
    out.reserve(text.size());
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!blank)
                out += ' ';
            blank = true;
        } else {
            out += c;
            blank = false;
        }
    }
    return out;
}

}  // namespace

bool FindTextMatch(const char* text, const HeaderSearchState& state)
{
    const size_t findLength = std::strlen(state.findText);
    if (text == nullptr || findLength == 0)
        return false;
    const size_t length = std::strlen(text);
    // Adding rather than subtracting keeps the unsigned bound from wrapping when the find text is
    // longer than the text. With lengths 2 and 3, at takes 0 and 1.
    for (size_t at = 0; at + findLength <= length; ++at) {
        if (state.wholeWord && at > 0 && IsAlnumChar(text[at - 1]))
            continue;
        size_t k = 0;
        while (k < findLength && Fold(text[at + k], state.matchCase) == Fold(state.findText[k], state.matchCase))
            ++k;
        if (k < findLength)
            continue;
        // The index is at most length, so this reads no further than the terminating null.
        if (state.wholeWord && IsAlnumChar(text[at + findLength]))
            continue;
        return true;
    }
    return false;
}

bool FoundSubjects::Admit(const char* subject, bool stopAtFound)
{
    // A null subject counts as the empty one.
    if (!m_subjects.insert(subject != nullptr ? subject : "").second)
        return stopAtFound;
    return true;
}

bool MessageMatchesFind(const Md* md, const HeaderSearchState& state, const DisplayFilter* filter,
                        const std::function<bool(std::string* body)>& readBody)
{
    if (state.field == kFindSender) {
        char sender[kSenderSize];
        md->GetFrom(sender, sizeof sender);
        return FindTextMatch(sender, state);
    }
    char subject[kMdSubjectSize];
    md->GetSubject(subject, false);
    if (filter != nullptr)
        FormatSubject(*filter, subject);
    if (FindTextMatch(subject, state))
        return true;
    // The body is read only after the subject has missed.
    if (state.field != kFindBodies || !readBody)
        return false;
    std::string body;
    return readBody(&body) && FindTextMatch(SqueezeWhitespace(body).c_str(), state);
}
