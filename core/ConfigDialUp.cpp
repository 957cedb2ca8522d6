// The dial-up logon list: connection, logon name and password for each
// dial-up connection. Kept in "Vantle.cfg" under tags 35 (count) and 36 (a
// nested list whose entry i, under tag 10 + i, holds tag 10 the connection,
// 11 the logon name and 12 the password, stored protected).
#include <cstring>
#include <mutex>
#include <string>

#include "core/SecretStore.h"
#include "core/StartupLog.h"
#include "core/TextUtil.h"
#include "core/Tio.h"
#include "core/TioList.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"

namespace {

// Guards the list head and the entries behind it. AppendEntry and FreeEntry expect it to be held
// already; the functions outside this namespace take it themselves, and as the mutex is not
// recursive they must not call one another while holding it.
std::mutex g_dusLock;
DusEntry* g_dusHead = nullptr;

// Entries are read through tags 10 + i; a list cannot hold more than this.
constexpr int kMaxDusEntries = 100000;

// A null text becomes an empty string, so the texts of an entry can be compared and measured
// without a null check.
char* Duplicate(const char* text)
{
    const size_t n = text != nullptr ? std::strlen(text) : 0;
    char* copy = static_cast<char*>(memalloc(n + 1, "DUS"));
    if (n > 0)
        std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

// Does not unlink the entry, so the caller must read its next pointer beforehand.
void FreeEntry(DusEntry* entry)
{
    memfree(entry->connection);
    memfree(entry->logon);
    // Passwords do not linger in freed memory.
    if (entry->password != nullptr)
        std::memset(entry->password, 0, std::strlen(entry->password));
    memfree(entry->password);
    memfree(entry);
}

// Walks the link pointers rather than the entries, so an empty list needs no special case, and the
// order read from the file is the order written back. The link of the new entry is not set here:
// the code relies on memcalloc clearing the block. Duplicates are not looked for.
void AppendEntry(const char* connection, const char* logon, const char* password)
{
    auto* entry = static_cast<DusEntry*>(memcalloc(sizeof(DusEntry), "DUS"));
    entry->connection = Duplicate(connection);
    entry->logon = Duplicate(logon);
    entry->password = Duplicate(password);
    DusEntry** tail = &g_dusHead;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = entry;
}

std::string TextOf(const unsigned char* list, int tag)
{
    const unsigned char* value = TioFind(list, tag);
    if (value == nullptr)
        return {};
    // The copy is bounded by the record's length, so a value without a NUL is not read past its
    // end.
    std::string text(reinterpret_cast<const char*>(value), static_cast<size_t>(TioValueLength(list, tag)));
    const size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    return text;
}

}  // namespace

unsigned char* PutDusList(int* length, int* count)
{
    // Each entry is its own exactly sized list: protected passwords are far
    // longer than the clear ones, so no fixed entry size can hold them.
    std::lock_guard<std::mutex> hold(g_dusLock);
    TioList outer;
    // The inner lists are freed after outer.TioFinish has returned, so the outer list may refer to
    // their bytes until then.
    std::vector<unsigned char*> entries;
    int n = 0;
    for (DusEntry* e = g_dusHead; e != nullptr; e = e->next, n++) {
        TioList inner;
        inner.TioPutz(10, e->connection, false);
        inner.TioPutz(11, e->logon, false);
        std::string stored;
        // If protection fails, tag 12 is left out rather than written in clear; the connection and
        // logon name are still saved.
        if (ProtectSecret(e->password, &stored))
            inner.TioPutz(12, stored.c_str(), true);
        int innerLength = 0;
        unsigned char* bytes = inner.TioFinish(&innerLength);
        entries.push_back(bytes);
        outer.TioPutb(10 + n, bytes, innerLength, false);
    }
    unsigned char* list = outer.TioFinish(length);
    for (unsigned char* bytes : entries)
        memfree(bytes);
    *count = n;
    return list;
}

// Appends to the list as it stands, so a reload needs FreeDusList first or the entries double.
bool ReadDusList(const unsigned char* list, int size, int count)
{
    // A missing list is a success when no entries were promised, and a failure otherwise.
    if (list == nullptr || size <= 0)
        return count <= 0;
    if (TioValidate(list, 10 + kMaxDusEntries, size, size) != kTioValid) {
        StartupLog("Dial-up logon list is invalid");
        return false;
    }
    if (count > kMaxDusEntries)
        count = kMaxDusEntries;
    bool ok = true;
    // One bad entry does not end the load. An absent tag is passed over without changing the
    // result, while an invalid entry makes it false and the rest are still read.
    for (int i = 0; i < count; i++) {
        const unsigned char* entry = TioFind(list, 10 + i);
        const int entrySize = TioValueLength(list, 10 + i);
        if (entry == nullptr)
            continue;
        if (TioValidate(entry, 12, entrySize, entrySize) != kTioValid) {
            StartupLog("Dial-up logon entry %d is invalid", i);
            ok = false;
            continue;
        }
        const std::string stored = TextOf(entry, 12);
        std::string password;
        // A protected text that cannot be recovered gives an empty password, and the entry is
        // kept.
        if (IsProtectedSecret(stored.c_str())) {
            if (!UnprotectSecret(stored.c_str(), &password))
                password.clear();
        } else {
            // An older clear password: stored protected by the next save.
            password = stored;
            if (!password.empty())
                cfg.saveNeeded = 1;
        }
        // Held for the append alone, so another thread may see a partly loaded list.
        std::lock_guard<std::mutex> hold(g_dusLock);
        AppendEntry(TextOf(entry, 10).c_str(), TextOf(entry, 11).c_str(), password.c_str());
    }
    return ok;
}

// Both outputs are emptied before the search, so a miss does not leave old contents behind. Either
// may be null when it is not wanted. A null connection is looked up as the empty name, and the
// first match wins.
bool FindDusEntry(const char* connection, char* logon, int logonSize, char* password, int passwordSize)
{
    if (logon != nullptr && logonSize > 0)
        logon[0] = '\0';
    if (password != nullptr && passwordSize > 0)
        password[0] = '\0';
    std::lock_guard<std::mutex> hold(g_dusLock);
    for (DusEntry* e = g_dusHead; e != nullptr; e = e->next) {
        if (std::strcmp(e->connection, connection != nullptr ? connection : "") != 0)
            continue;
        if (logon != nullptr && logonSize > 0)
            CopyString(logon, e->logon, logonSize);
        if (password != nullptr && passwordSize > 0)
            CopyString(password, e->password, passwordSize);
        return true;
    }
    return false;
}

// Changes the first entry of that connection or appends a new one. The old texts are freed before
// the new ones are copied, so the arguments must not point into the entry itself.
void SetDusEntry(const char* connection, const char* logon, const char* password)
{
    std::lock_guard<std::mutex> hold(g_dusLock);
    for (DusEntry* e = g_dusHead; e != nullptr; e = e->next) {
        if (std::strcmp(e->connection, connection != nullptr ? connection : "") != 0)
            continue;
        memfree(e->logon);
        e->logon = Duplicate(logon);
        if (e->password != nullptr)
            std::memset(e->password, 0, std::strlen(e->password));
        memfree(e->password);
        e->password = Duplicate(password);
        return;
    }
    AppendEntry(connection, logon, password);
}

void FreeDusList()
{
    std::lock_guard<std::mutex> hold(g_dusLock);
    while (g_dusHead != nullptr) {
        DusEntry* next = g_dusHead->next;
        FreeEntry(g_dusHead);
        g_dusHead = next;
    }
}

int CountDusEntries()
{
    std::lock_guard<std::mutex> hold(g_dusLock);
    int n = 0;
    for (DusEntry* e = g_dusHead; e != nullptr; e = e->next)
        n++;
    return n;
}
