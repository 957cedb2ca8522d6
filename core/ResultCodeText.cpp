#include "core/ResultCodeText.h"

#include "core/SocketErrors.h"
#include "core/TextUtil.h"

namespace {

struct CodeText
{
    int code;
    const char* text;
};

// Codes 8, 10 and 11 belong to dial-up networking, which the program never
// uses; their texts stay so that an old code still reads as it did.
constexpr CodeText kTexts[] = {
    {kResultServerFailed, "News server operation failed"},
    {kResultStopped, "Stopped at your request"},
    {kResultArticleGone, "This message is no longer available on the server, but countless more are."},
    {kResultNoSuchGroup, "No such newsgroup"},
    {8, "Trying to connect using alternate Dial Up Networking Connection"},
    {10, "The modem is in use by a different server"},
    {11, "Could not establish dial-up connection"},
    {kResultNoGroupSelected, "No newsgroup selected"},
    {kResultSocketError, "Socket I/O error"},
};

}  // namespace

char* ResultCodeText(int code, char* out, int size)
{
    if (out == nullptr || size < 1)
        return out;
    for (const CodeText& entry : kTexts) {
        if (entry.code == code) {
            CopyString(out, entry.text, size);
            return out;
        }
    }
    return SocketErrorText(code, out, size, true);
}
