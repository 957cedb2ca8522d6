#include "reader/FindOptions.h"

#include <algorithm>
#include <cstring>

namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the UTF-8 sequence a lead byte starts (0: not a lead byte).
size_t SequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

}  // namespace

FindOptions& SharedFindOptions()
{
    static FindOptions options;
    return options;
}

size_t Utf8CutLength(std::string_view text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text.size();
    // Step back over the continuation bytes at the cut to the lead byte of
    // the character the cut falls in; drop that character when it does not
    // fit whole.
    size_t cut = maxBytes;
    size_t back = cut;
    while (back > 0 && cut - back < 3 && IsContinuation(static_cast<unsigned char>(text[back])))
        --back;
    if (back < cut || IsContinuation(static_cast<unsigned char>(text[cut]))) {
        const size_t length = SequenceLength(static_cast<unsigned char>(text[back]));
        if (length > 1 && back + length > cut)
            return back;
    }
    return cut;
}

void SetFindText(FindOptions* options, std::string_view text, size_t maxBytes)
{
    const size_t length = Utf8CutLength(text, std::min(maxBytes, kFindTextBytes));
    std::memcpy(options->findText, text.data(), length);
    options->findText[length] = '\0';
}

bool HasFindText(const FindOptions& options) { return options.findText[0] != '\0'; }
