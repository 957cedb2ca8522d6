/*
 * Turns a socket error number into a text through two constant tables. The first maps errno values
 * to table numbers, the second maps table numbers to texts, and SocketErrorText goes through both
 * before it copies the result and, unless told to be quiet, logs it. Several errno values may
 * share one number, so the mapping cannot be reversed.
 */
#include "core/SocketErrors.h"

#include <cerrno>
#include <cstdio>

#include "core/EventLog.h"
#include "core/TextUtil.h"

namespace {

struct ErrnoEntry
{
    int error;
    int code;
};

// errno values onto the table's numbers of the same meaning.
constexpr ErrnoEntry kErrnoCodes[] = {
    {EINTR, 10004},       {EINVAL, 10022},       {EWOULDBLOCK, 10035},  {EINPROGRESS, 10036},  {EALREADY, 10036},
    {ENOTSOCK, 10038},    {EBADF, 10038},        {EMSGSIZE, 10040},     {EOPNOTSUPP, 10045},   {ENETDOWN, 10050},
    {ENETUNREACH, 10051}, {ECONNABORTED, 10053}, {EPIPE, 10053},        {ECONNRESET, 10054},   {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},   {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061}, {EHOSTUNREACH, 10065}, {EHOSTDOWN, 10065},
};

struct CodeText
{
    int code;
    const char* text;
};

constexpr CodeText kCodeTexts[] = {
    {10004, "The (blocking) call was interrupted."},
    {10022, "The socket has not been bound with bind."},
    {10035, "Socket is nonblocking and a blocking operation was performed."},
    {10036, "A blocking Windows Sockets operation is in progress."},
    {10038, "The descriptor is not a socket."},
    {10040, "Datagram too large for the buffer; truncation occurred."},
    {10045, "MSG_OOB was specified, but the socket is not of type SOCK_STREAM."},
    {10050, "The network subsystem has failed"},
    {10051, "Network unreachable; bad name or Internet problem"},
    {10053, "The virtual circuit was aborted due to timeout or other failure."},
    {10054, "The virtual circuit was reset by the remote side."},
    {10057, "The socket is not connected"},
    {10058, "Socket has been shut down; Cannot recv after a shutdown call"},
    {10060, "Timeout occurred while trying to connect to server"},
    {10061, "Server rejected connection request."},
    {10065, "Host unreachable; should you connect your modem?"},
};

}  // namespace

int SocketErrorCode(int error)
{
    for (const ErrnoEntry& entry : kErrnoCodes) {
        if (entry.error == error) {
            return entry.code;
        }
    }
    // Table numbers pass through unchanged too, as none of them is an errno in the list.
    return error;
}

char* SocketErrorText(int code, char* buffer, int size, bool quiet)
{
    if (buffer == nullptr || size < 1) {
        return buffer;
    }
    // Numbers from 10000 up are taken as table numbers already; smaller ones are mapped first. On
    // Linux ECONNRESET is 104, which becomes 10054 and so finds the reset text.
    int tableCode = code >= 10000 ? code : SocketErrorCode(code);
    const char* text = nullptr;
    for (const CodeText& entry : kCodeTexts) {
        if (entry.code == tableCode) {
            text = entry.text;
            break;
        }
    }
    if (text != nullptr) {
        CopyString(buffer, text, size);
    } else {
        // A number without a text is shown itself: ENOENT, 2 on Linux, gives "Server communication
        // error code 2".
        snprintf(buffer, static_cast<size_t>(size), "Server communication error code %d", tableCode);
    }
    if (!quiet) {
        // The log gets the text as cut to the caller's buffer, so a small buffer shortens the log
        // entry too.
        LogEvent(g_EventLog.load(), kEventError, "%s", buffer);
    }
    return buffer;
}
