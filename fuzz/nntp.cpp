// fuzz-links: vantle_transfer
// A news server's replies: the session reads them from one end of a local
// socket pair while its commands go out to the other, so every reader of the
// connection (status lines, continuation lines, the GROUP and NEXT numbers,
// overview and header lines, data lines with their dot-stuffing) sees the
// bytes as a server would send them.
//
// Input: one byte n, then 1 + n % 4 command bytes, then the server's bytes.
// The commands run in turn, round and round, until the stream is used up. A
// line that reaches past the receive buffer (256 KiB) is beyond this input
// size; the scripted-peer tests of the session cover those.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/EventLog.h"
#include "core/cfgclass.h"
#include "fuzz/FuzzHome.h"
#include "transfer/MhdLine.h"
#include "transfer/NntpSession.h"
#include "transfer/sib.h"

struct SessionStreamAccess
{
    static void Attach(NntpSession* session, int fd)
    {
        std::lock_guard<std::mutex> hold(session->m_handleGuard);
        session->m_socket = fd;
        session->m_transport = kTransportPlain;
        session->m_hasSocket.store(true);
        session->m_connected.store(true);
    }
};

namespace {

sib* g_server = nullptr;
NntpSession* g_session = nullptr;

void Check(bool sound)
{
    if (!sound)
        __builtin_trap();
}

// A line handed on from a reply: no line end inside it.
void CheckLine(const char* line, size_t length) { Check(std::memchr(line, '\n', length) == nullptr); }

void CheckStatus(NntpSession* s)
{
    const char* line = s->GetStatusLine();
    Check(std::strlen(line) < kSessionLineSize);
    CheckLine(line, std::strlen(line));
    Check(s->GetStatusCode() >= 0);
}

void CheckReplyLines(NntpSession* s)
{
    for (const std::string& line : s->GetReplyLines())
        CheckLine(line.data(), line.size());
}

// Runs one command against the stream: false once the connection is gone.
bool RunCommand(NntpSession* s, uint8_t op)
{
    int rc = 0;
    switch (op % 11) {
    case 0: rc = s->io_readsts(5); break;
    case 1: rc = s->Readsts2(5); break;
    case 2: {
        rc = s->CmdGroup("alt.binaries.test");
        int64_t count = 0, low = 0, high = 0;
        if (rc == 0 && s->GetGroupNumbers(&count, &low, &high))
            Check(s->GetGroupReplyCode() == 211);
        break;
    }
    case 3: rc = s->CmdNext(); break;
    case 4:
        rc = s->XoverBegin("1-100");
        while (rc == 0) {
            MhdLine* record = nullptr;
            rc = s->XoverGetHead(g_server, &record);
            if (record == nullptr)
                break;
            MhdRelease(record);
        }
        break;
    case 5:
        rc = s->CmdXover("1-100", 0, 100);
        CheckReplyLines(s);
        break;
    case 6:
        rc = s->CmdHead("<part1of2.abc@example.com>", 1, 1);
        CheckReplyLines(s);
        break;
    case 7:
        rc = s->CmdNewgroups("20260101 000000");
        CheckReplyLines(s);
        break;
    case 8: {
        const char* line = nullptr;
        size_t length = 0;
        rc = s->ReadDataLine(&line, &length, 5, true);
        if (rc == kIoOk) {
            Check(length <= kMaxDataLine);
            CheckLine(line, length);
        }
        break;
    }
    case 9: rc = s->Moderdr(); break;
    default: rc = s->Authinfo("user", "pw-secret"); break;
    }
    if (rc == kIoOk || rc == 0 || rc == 1 || rc == -1)
        CheckStatus(s);
    return s->IsConnected();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    MakeFuzzHome("nntp");
    cfg.ioTimeoutSeconds = 5;
    cfg.lineUtilisation = 100;
    cfg.logServerIo = 1;  // the server input goes through the event log's formatting too
    g_EventLog.store(new evlclass(kProgramEventRingSize));
    g_server = new sib();
    std::strcpy(g_server->address, "127.0.0.1");
    g_server->port = 119;
    g_server->maxTotal = 1;
    g_session = new NntpSession("127.0.0.1", 119, g_server, nullptr, 0, nullptr);
    g_session->SetSend(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One write must fit the pair's buffer, so the session reads it whole.
    if (size < 2 || size > 48 * 1024)
        return 0;
    const size_t commands = 1 + data[0] % 4;
    if (size < 1 + commands)
        return 0;
    const uint8_t* ops = data + 1;
    const uint8_t* stream = ops + commands;
    const size_t streamSize = size - 1 - commands;

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        std::abort();
    int sendSize = 256 * 1024;
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &sendSize, sizeof(sendSize));
    if (streamSize > 0 && write(pair[1], stream, streamSize) != static_cast<ssize_t>(streamSize))
        std::abort();
    shutdown(pair[1], SHUT_WR);

    NntpSession* s = g_session;
    SessionStreamAccess::Attach(s, pair[0]);
    // Each command writes a short line to the peer's end, which nobody reads:
    // a bound on the rounds keeps those within its buffer.
    for (int round = 0; round < 64; ++round) {
        if (!RunCommand(s, ops[round % commands]))
            break;
    }
    s->Disconnect(1);
    s->FreeReplyLines();
    s->ClearErrorText();
    close(pair[1]);
    return 0;
}
