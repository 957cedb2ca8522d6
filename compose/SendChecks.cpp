// The checks made before a message is sent.
#include "compose/SendChecks.h"

#include <cctype>

namespace {

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Treats end as the end of text, so a single line can be tested inside a larger body. The length
// test comes first, as the subtraction would wrap around for a short text.
bool EndsWith(const std::string& text, size_t end, const char* tail)
{
    const std::string t = tail;
    return end >= t.size() && text.compare(end - t.size(), t.size(), t) == 0;
}

}  // namespace

bool HasRecipient(const ComposeHeader& header)
{
    return !header.recipients.empty() || header.newsgroups.NextSet(0) > 0;
}

bool IsCancelSubject(const std::string& subject) { return Lower(subject.substr(0, 11)) == "cmsg cancel"; }

bool NeedsSubjectQuestion(const ComposeHeader& header) { return header.subject.empty() && header.attachments.empty(); }

bool NeedsAltTestWarning(const std::string& subject, const std::vector<std::string>& newsgroups)
{
    for (const std::string& name : newsgroups) {
        // A prefix test: "alt.test.misc" and "alt.testing" match as well.
        if (name.compare(0, 8, "alt.test") != 0)
            continue;
        const std::string lower = Lower(subject);
        // The first matching newsgroup settles the answer. Both words are needed, so "ignore this"
        // still gives a warning.
        return lower.find("ignore") == std::string::npos || lower.find("noreply") == std::string::npos;
    }
    return false;
}

BodyContent CheckBodyContent(const std::string& body)
{
    bool quoted = false;
    bool signature = false;
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos)
            end = body.size();
        // Leaves out the '\r' of a CRLF, so the separator and " wrote:" tests see the line's real
        // end.
        size_t lineEnd = end;
        if (lineEnd > start && body[lineEnd - 1] == '\r')
            --lineEnd;
        // The blank after the dashes is required: a line of just "--" is own text. What follows
        // the separator is not examined.
        if (body.compare(start, 3, "-- ") == 0 && start + 3 == lineEnd) {
            signature = true;
            break;
        }
        size_t p = start;
        while (p < lineEnd && body[p] == ' ')
            ++p;
        if (p < lineEnd) {
            // "On 12 May Joe wrote:" is an attribution; "On Monday Joe wrote:" is own text, as no
            // digit follows "On ".
            const bool attribution = body.compare(p, 3, "On ") == 0 && p + 3 < lineEnd &&
                                     std::isdigit(static_cast<unsigned char>(body[p + 3])) &&
                                     EndsWith(body, lineEnd, " wrote:");
            if (body[p] == '>' || attribution)
                quoted = true;
            else
                return BodyContent::kOwnText;
        }
        start = end + 1;
    }
    // Quoted lines outweigh the signature: a body with both is kQuotedOnly.
    if (quoted)
        return BodyContent::kQuotedOnly;
    return signature ? BodyContent::kSignatureOnly : BodyContent::kBlank;
}

const char* BodyContentQuestion(BodyContent content)
{
    switch (content) {
    case BodyContent::kQuotedOnly: return kQuotedOnlyText;
    case BodyContent::kSignatureOnly: return kSignatureOnlyText;
    case BodyContent::kBlank: return kBlankText;
    case BodyContent::kOwnText: break;
    }
    return nullptr;
}
