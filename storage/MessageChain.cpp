// Part chains: one thread links downloaded parts to a head while a decode
// thread reads the head as one article, the later parts' headers left out.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/CharClass.h"
#include "core/FileNames.h"
#include "core/NamedLockHold.h"
#include "core/SubjectMatch.h"
#include "core/TextUtil.h"
#include "core/memalloc.h"
#include "storage/Message.h"
#include "storage/MessageDetail.h"

namespace {

// "Name:" with a name of printable characters and no blank: a header field. Base64
// data holds no ':', and encoded data that looks like a field by chance does not
// also carry a MIME header's name, so a run of fields that holds one is a header.
bool IsHeaderFieldLine(const char* line)
{
    int i = 0;
    while (line[i] > ' ' && line[i] < 0x7F && line[i] != ':')
        ++i;
    return i > 0 && line[i] == ':';
}

}  // namespace

// --- Linking and advancing ---

void Message::UnlinkPart(Message* part)
{
    Message* previous = nullptr;
    Message* node = m_firstPart;
    while (node && node != part) {
        previous = node;
        node = node->m_nextPart;
    }
    if (!node)
        return;
    if (previous)
        previous->m_nextPart = part->m_nextPart;
    else
        m_firstPart = part->m_nextPart;
    if (m_lastPart == part)
        m_lastPart = previous;
    if (m_currentPart.load(std::memory_order_relaxed) == part)
        m_currentPart.store(part->m_nextPart, std::memory_order_release);
    part->m_nextPart = nullptr;
    m_pendingParts.fetch_sub(1, std::memory_order_acq_rel);
    g_messageCounters.partsHeld.fetch_sub(1, std::memory_order_relaxed);
}

void Message::ReleaseConsumedPart(Message* part)
{
    part->m_owner = nullptr;
    part->m_nextPart = nullptr;
    MessageRelease(part);
}

void Message::LinkMulti(Message* part, int /*index*/)
{
    if (!part)
        return;
    if (m_aborted.load(std::memory_order_acquire) || m_ended.load(std::memory_order_acquire)) {
        MessageRelease(part);
        return;
    }
    part->m_owner = this;
    if (!m_isChain.load(std::memory_order_acquire)) {
        // The combined article carries the first part's fields, its Subject without the counter.
        char subject[kMsgSubjectSize];
        CopyString(subject, part->m_subject, sizeof subject);
        CutPartCounter(subject, false);
        SetSubject(subject);
        SetFrom(part->m_from);
        SetMessageId(part->m_messageId);
        SetReferences(part->m_references);
        m_articleNumber = part->m_articleNumber;
        m_isChain.store(true, std::memory_order_release);
    }
    if (m_group == 0)
        m_group = part->m_group;
    part->Rewind();

    {
        const NamedLockHold hold(m_chainLock, "LinkMulti");
        part->m_nextPart = nullptr;
        if (m_lastPart)
            m_lastPart->m_nextPart = part;
        else
            m_firstPart = part;
        m_lastPart = part;
        if (!m_currentPart.load(std::memory_order_relaxed))
            m_currentPart.store(part, std::memory_order_release);
        m_pendingParts.fetch_add(1, std::memory_order_acq_rel);
    }
    g_messageCounters.partsHeld.fetch_add(1, std::memory_order_relaxed);
    m_partAdded.Set();

    // Back-pressure: the producer never runs more than kMaxPendingParts ahead.
    for (;;) {
        NamedLockHold hold(m_chainLock, "LinkMulti");
        m_partConsumed.Reset();
        const bool go = m_pendingParts.load(std::memory_order_acquire) < kMaxPendingParts ||
                        m_ended.load(std::memory_order_acquire) || m_aborted.load(std::memory_order_acquire);
        hold.Release();
        if (go)
            break;
        m_partConsumed.Wait(false, 0);
    }
}

Message* Message::NextPart()
{
    m_onFirstPart = false;
    NamedLockHold hold(m_chainLock, "NextPart");
    for (;;) {
        Message* current = m_currentPart.load(std::memory_order_relaxed);
        if (m_aborted.load(std::memory_order_acquire) || !current)
            break;
        if (Message* next = current->m_nextPart) {
            m_currentPart.store(next, std::memory_order_release);
            UnlinkPart(current);
            hold.Release();
            ReleaseConsumedPart(current);
            m_partConsumed.Set();
            return next;
        }
        if (m_ended.load(std::memory_order_acquire)) {
            m_currentPart.store(nullptr, std::memory_order_release);
            UnlinkPart(current);
            hold.Release();
            ReleaseConsumedPart(current);
            m_partConsumed.Set();
            return nullptr;
        }
        hold.Release();
        m_partAdded.Wait(false, 0);
        hold.Retake("NextPart2");
        // Reset under the lock before looking again: a part linked after this
        // point sets the event anew.
        m_partAdded.Reset();
    }
    // Aborted: every part still linked goes.
    Message* part = m_aborted.load(std::memory_order_acquire) ? m_firstPart : nullptr;
    m_currentPart.store(nullptr, std::memory_order_release);
    if (part) {
        int count = 0;
        for (Message* p = part; p; p = p->m_nextPart)
            ++count;
        m_firstPart = nullptr;
        m_lastPart = nullptr;
        m_pendingParts.fetch_sub(count, std::memory_order_acq_rel);
        g_messageCounters.partsHeld.fetch_sub(count, std::memory_order_relaxed);
    }
    hold.Release();
    while (part) {
        Message* next = part->m_nextPart;
        ReleaseConsumedPart(part);
        part = next;
    }
    m_partConsumed.Set();
    return nullptr;
}

void Message::EndChain()
{
    m_ended.store(true, std::memory_order_release);
    m_partAdded.Set();
    m_partConsumed.Set();
}

void Message::AbortChain()
{
    m_aborted.store(true, std::memory_order_release);
    m_ended.store(true, std::memory_order_release);
    m_partAdded.Set();
    m_partConsumed.Set();
}

// --- Reading a chain as one article ---

int64_t Message::ReadChainData(char* out, int64_t count, int size)
{
    if (!m_isChain.load(std::memory_order_acquire) || m_aborted.load(std::memory_order_acquire) || out == nullptr ||
        size <= 1 || count <= 0)
        return 0;
    Message* current = m_currentPart.load(std::memory_order_acquire);
    if (current == nullptr || m_heldLine != nullptr || m_inHeader || !(m_mimeSeen || m_yencSeen || m_binhexSeen))
        return 0;
    int64_t used = 0;
    // The rest of a line cut by an earlier call, as ReadLineRest gives it.
    while (current->m_restPending && used < count) {
        bool found = false;
        const int64_t got = current->ReadThroughLineEnd(out + used, count - used, &found);
        if (found || got == 0)
            current->m_restPending = false;
        used += got;
    }
    const int64_t piece = size - 1;
    while (count - used >= piece && !current->m_restPending) {
        // The line's first piece: what ReadLine keeps of it.
        char* line = out + used;
        bool found = false;
        int64_t n = 0;
        while (!found && n < piece) {
            const int64_t got = current->ReadThroughLineEnd(line + n, piece - n, &found);
            if (got == 0)
                break;
            n += got;
        }
        if (n == 0)
            break;
        current->m_hasBeenRead = true;
        current->m_restPending = !found && n == piece && current->m_readPosition < current->m_bodyLength;
        // The rules of ReadChainLine's encoded-data branch, on the same piece.
        if (IsEmptyLine(line) || line[0] == '\0') {
            const bool endsHeader = m_mimeFieldRun && line[0] != '\0';
            m_inFieldRun = false;
            m_mimeFieldRun = false;
            if (!endsHeader)
                continue;
        } else {
            int i = 0;
            while (i < n && line[i] > ' ' && line[i] < 0x7F && line[i] != ':')
                ++i;
            if (i > 0 && i < n && line[i] == ':') {
                m_inFieldRun = true;
                if (!m_mimeFieldRun) {
                    std::string text(line, static_cast<size_t>(n));
                    m_mimeFieldRun = IsMimeHeaderLine(text.c_str());
                }
            } else if (!(m_inFieldRun && (line[0] == ' ' || line[0] == '\t'))) {
                m_inFieldRun = false;
                m_mimeFieldRun = false;
            }
        }
        ++m_lines;
        m_bytes += static_cast<int32_t>(n);
        used += n;
        // A cut line's rest follows at once, unjudged.
        while (current->m_restPending && used < count) {
            bool restFound = false;
            const int64_t got = current->ReadThroughLineEnd(out + used, count - used, &restFound);
            if (restFound || got == 0)
                current->m_restPending = false;
            used += got;
        }
    }
    return used;
}

int Message::ReadLine(char* buffer, int size)
{
    if (!m_isChain.load(std::memory_order_acquire))
        return ReadPlainLine(buffer, size);
    const int n = ReadChainLine(buffer, size);
    if (Message* current = m_currentPart.load(std::memory_order_acquire))
        current->DropLineRest();
    return n;
}

int Message::ReadLine(char* buffer, int size, bool* cut)
{
    if (!m_isChain.load(std::memory_order_acquire)) {
        const int n = ReadPlainPiece(buffer, size);
        *cut = m_restPending;
        return n;
    }
    const int n = ReadChainLine(buffer, size);
    Message* current = m_currentPart.load(std::memory_order_acquire);
    *cut = n > 0 && current != nullptr && current->m_restPending;
    return n;
}

int64_t Message::ReadLineRest(char* buffer, int64_t count, bool* ended)
{
    Message* from = m_isChain.load(std::memory_order_acquire) ? m_currentPart.load(std::memory_order_acquire) : this;
    *ended = true;
    if (from == nullptr || !from->m_restPending || buffer == nullptr || count <= 0)
        return 0;
    bool found = false;
    const int64_t got = from->ReadThroughLineEnd(buffer, count, &found);
    if (found || got == 0)
        from->m_restPending = false;
    else
        *ended = false;
    return got;
}

void Message::DropOwnBody() { Deletebody(); }

int Message::SkipPartHeader(char* buffer, int size)
{
    while (m_inHeader) {
        Message* current = m_currentPart.load(std::memory_order_acquire);
        if (!current) {
            m_inHeader = false;
            buffer[0] = 0;
            return 0;
        }
        if (current->ReadPlainLine(buffer, size) == 0) {
            // A part that ends inside its header: on to the next one's header.
            current->Deletebody();
            if (!NextPart()) {
                m_inHeader = false;
                buffer[0] = 0;
                return 0;
            }
            continue;
        }
        if (IsEmptyLine(buffer)) {
            m_inHeader = false;
            return 1;
        }
        if (IsMimeHeaderLine(buffer))
            m_mimeSeen = true;
    }
    return 1;
}

int Message::ReadPartLine(char* buffer, int size)
{
    bool afterHeader = false;
    for (;;) {
        Message* current = m_currentPart.load(std::memory_order_acquire);
        if (!current) {
            buffer[0] = 0;
            return 0;
        }
        if (m_inHeader) {
            if (!SkipPartHeader(buffer, size))
                return 0;
            afterHeader = true;
            continue;
        }
        const int n = current->ReadPlainPiece(buffer, size);
        if (n > 0) {
            // The empty line right after a header is read past once.
            if (afterHeader && IsEmptyLine(buffer)) {
                afterHeader = false;
                continue;
            }
            return n;
        }
        current->Deletebody();
        if (!NextPart()) {
            buffer[0] = 0;
            return 0;
        }
        m_inHeader = true;
    }
}

int Message::ReadChainLine(char* buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    auto counted = [this](int n) {
        ++m_lines;
        m_bytes += n;
        return n;
    };
    auto end = [this, buffer]() {
        buffer[0] = 0;
        DropOwnBody();
        return 0;
    };
    if (m_heldLine) {
        // The data line read behind a begin line the reader made.
        CopyString(buffer, m_heldLine, size);
        memfree(m_heldLine);
        m_heldLine = nullptr;
        return counted(static_cast<int>(std::strlen(buffer)));
    }
    if (!m_currentPart.load(std::memory_order_acquire))
        return end();

    // The first part's header is the article's header.
    while (m_onFirstPart && m_inHeader) {
        Message* current = m_currentPart.load(std::memory_order_acquire);
        const int n = current->ReadPlainPiece(buffer, size);
        if (n > 0) {
            if (std::strncmp(buffer, "Subject:", 8) == 0)
                return counted(CutSubjectLineCounter(buffer, size));
            if (IsMimeHeaderLine(buffer))
                m_mimeSeen = true;
            else if (IsEmptyLine(buffer))
                m_inHeader = false;
            return counted(n);
        }
        // The first part ended inside its header: an empty line ends the
        // header, and the next part's header is skipped in its turn.
        CopyString(buffer, "\r\n", size);
        current->Deletebody();
        NextPart();
        DropOwnBody();
        return counted(static_cast<int>(std::strlen(buffer)));
    }

    if (m_inHeader && !SkipPartHeader(buffer, size))
        return end();

    if (m_mimeSeen || m_yencSeen || m_binhexSeen) {
        // Once an encoding is known, empty lines never reach the reader, so that
        // data split over parts joins without a gap; except the one that ends an
        // enclosed header (the message inside a message/partial set, a body part):
        // without it the decoder cannot tell where that header ends.
        for (;;) {
            const int n = ReadPartLine(buffer, size);
            if (n == 0)
                return end();
            if (IsEmptyLine(buffer) || buffer[0] == 0) {
                const bool endsHeader = m_mimeFieldRun && buffer[0] != 0;
                m_inFieldRun = false;
                m_mimeFieldRun = false;
                if (endsHeader)
                    return counted(n);
                continue;
            }
            if (IsHeaderFieldLine(buffer)) {
                m_inFieldRun = true;
                m_mimeFieldRun = m_mimeFieldRun || IsMimeHeaderLine(buffer);
            } else if (!(m_inFieldRun && (buffer[0] == ' ' || buffer[0] == '\t'))) {
                // Anything but a folded continuation ends the run.
                m_inFieldRun = false;
                m_mimeFieldRun = false;
            }
            return counted(n);
        }
    }

    for (;;) {
        int n = ReadPartLine(buffer, size);
        if (n == 0)
            return end();
        if (m_uuSeen || IsUuLine(buffer)) {
            m_uuSeen = true;
            if (m_beginEmitted) {
                // Between data lines only the data and the end line pass.
                while (!IsUuLine(buffer) && std::strncmp(buffer, "end", 3) != 0) {
                    n = ReadPartLine(buffer, size);
                    if (n == 0)
                        return end();
                }
                return counted(n);
            }
            // Data without a begin line: make one from the Subject's file name
            // and hand out the data line on the next call.
            m_heldLine = static_cast<char*>(memalloc(static_cast<size_t>(n) + 1, "msgline"));
            std::memcpy(m_heldLine, buffer, static_cast<size_t>(n) + 1);
            // The held line is handed out later, always whole as a data line is short.
            if (Message* current = m_currentPart.load(std::memory_order_acquire))
                current->DropLineRest();
            char name[kFileNameSize];
            SubjectFileName(m_subject, name, nullptr, nullptr);
            std::snprintf(buffer, static_cast<size_t>(size), "begin 644 %s\r\n", name);
            m_beginEmitted = true;
            return counted(static_cast<int>(std::strlen(buffer)));
        }
        if (std::strncmp(buffer, "=ybegin ", 8) == 0) {
            m_yencSeen = true;
            return counted(n);
        }
        if (IsBinHexMarker(buffer)) {
            m_binhexSeen = true;
            return counted(n);
        }
        if (IsUuBeginLine(buffer)) {
            m_uuSeen = true;
            if (!m_beginEmitted) {
                m_beginEmitted = true;
                return counted(n);
            }
            continue;
        }
        // Text before the data passes uncounted; text between data is dropped.
        if (!m_beginEmitted)
            return n;
    }
}
