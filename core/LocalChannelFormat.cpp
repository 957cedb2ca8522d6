// The local channel's request and reply: headers of two words, TIO bodies.
#include "core/LocalChannelFormat.h"

#include "core/Tio.h"

namespace {

// Room for every record but the path or text: tags, lengths, numbers, the
// double and the end byte take far less.
constexpr size_t kRecordRoom = 500;

// The header before the body that ends at end; the message trimmed to it.
void Finish(std::vector<unsigned char>& message, uint32_t signature, const unsigned char* end)
{
    const auto length = static_cast<size_t>(end - message.data());
    PutChannelWord(message.data(), signature);
    PutChannelWord(message.data() + 4, static_cast<uint32_t>(length - kNzbHeaderSize));
    message.resize(length);
}

}  // namespace

void PutChannelWord(unsigned char* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t GetChannelWord(const unsigned char* at)
{
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

std::vector<unsigned char> MakeNzbRequest(const std::string& path, int32_t options)
{
    std::vector<unsigned char> message(kNzbHeaderSize + path.size() + kRecordRoom);
    unsigned char* at = message.data() + kNzbHeaderSize;
    // Record 13 comes first and is always 1; the listener never reads it.
    at = TioPutInt(at, 13, 1);
    at = TioPutInt(at, 10, kNzbFunctionQueue);
    at = TioPutInt(at, 12, options);
    at = TioPutString(at, 11, path.c_str());
    at = TioPutEnd(at);
    Finish(message, kNzbRequestSignature, at);
    return message;
}

bool IsNzbRequestLength(int32_t length) { return length >= 1 && length <= kNzbRequestMaxLength; }

int CheckNzbRequestBody(const unsigned char* body, int length)
{
    // No value may be longer than the body less a tag byte and the end byte.
    return TioValidate(body, kNzbRequestHighestTag, length - 2, length);
}

NzbRequestFields ReadNzbRequestBody(const unsigned char* body, int length)
{
    NzbRequestFields fields;
    (void)TioGetIntChecked(body, 10, &fields.function, length);
    fields.hasOptions = TioGetIntChecked(body, 12, &fields.options, length) != nullptr;
    const unsigned char* value = TioFind(body, 11);
    const int pathLength = TioValueLength(body, 11);
    if (value && pathLength > 0)
        fields.path.assign(reinterpret_cast<const char*>(value), static_cast<size_t>(pathLength));
    return fields;
}

std::vector<unsigned char> MakeNzbReply(const NzbReplyFields& reply)
{
    std::vector<unsigned char> message(kNzbHeaderSize + reply.text.size() + kRecordRoom);
    unsigned char* at = message.data() + kNzbHeaderSize;
    at = TioPutInt(at, 10, reply.status);
    at = TioPutInt(at, 11, reply.files);
    at = TioPutInt(at, 12, reply.parts);
    at = TioPutDouble(at, 13, reply.size);
    at = TioPutString(at, 14, reply.text.c_str());
    at = TioPutEnd(at);
    Finish(message, kNzbReplySignature, at);
    return message;
}

bool IsNzbReplyLength(int32_t length) { return length >= kNzbReplyMinLength && length <= kNzbReplyMaxLength; }

NzbReplyFields ReadNzbReplyBody(const unsigned char* body, int length)
{
    NzbReplyFields reply;
    char text[kNzbReplyTextMax + 1];
    TioTableEntry table[] = {
        {10, kTioTableInt, &reply.status, 0},   {11, kTioTableInt, &reply.files, 0},
        {12, kTioTableInt, &reply.parts, 0},    {13, kTioTableDouble, &reply.size, 0},
        {14, kTioTableText, text, sizeof text}, {0, 0, nullptr, 0},
    };
    // A damaged body keeps what was read before the damage.
    (void)TioReadTable(body, table, length);
    reply.text = text;
    return reply;
}
