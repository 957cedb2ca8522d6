#pragma once
// The duplicate databases in the data folder, which keep the program from
// fetching or keeping the same thing twice, also across servers:
//   undup     "DupFiles.db"  names and sizes of attached files already stored;
//   undupcrc  "DupCRC.db"    SHA-1 digests of the contents of stored files;
//   undupmsg  "DupMsg.db"    Message-IDs already downloaded, with the servers
//                            they were seen on (bit n = server n).
// Each is one connection behind its own named lock ("Udbase", "uddcrc",
// "udmsgbase"). Dates are UTC as 14 digits, so text order is time order; an
// entry lives until its date falls behind its expiry period, and each sighting
// refreshes it.
//
// Every operation does nothing, and reports no duplicate, while the program
// stops or the database is closed. SQL failures of checks and inserts are
// ignored: the check finds nothing and the entry is lost. Values from posters
// (names, Message-IDs) are bound, never spliced into statement text. All
// calls are safe from any thread.
#include <cstdint>
#include <vector>

#include "core/NamedLockHold.h"

class Message;

// One row of a listing; dates as local time values; key is the row's Key,
// which names exactly that row (names and Message-IDs may repeat).
struct DupFileEntry
{
    int64_t key;
    char name[400];
    double date;
    int64_t size;
};

struct DupSignatureEntry
{
    int64_t key;
    char name[400];
    double date;
    int64_t size;
    char digest[41];  // 40 upper-case hexadecimal digits
};

struct DupMessageEntry
{
    int64_t key;
    char messageId[120];
    double date;
};

namespace undup {
// Opens "DupFiles.db" without creating it: false when it is missing, found
// damaged (logged and deleted) or cannot be opened (kept and logged; Create
// then refuses to replace it).
bool Open();
// Makes a new empty file; false while stopping or when a file exists.
bool Create();
void Close();
// Deletes the rows older than the kept days (tag 19) and logs the pass.
bool Expire();
// The maintenance pass: Expire unless disabled, then records its time (tag 30).
void MaintenanceExpire();
// Deletes the file and creates it anew.
bool Reset();
// Expires and compacts. A failed compaction keeps every row (false) unless
// the file is found damaged, which resets it.
bool Rebuild();

// True when name (without folder) is known. With a size the stored size and
// date are refreshed, and the name counts only when the sizes differ by at
// most 2000 bytes. Only with file-name checks on (tag 394 bit 1) unless force.
bool Check(const char* name, int64_t size, int force);
// Records name with its size; only with file-name checks on unless force.
bool Add(const char* name, int64_t size, int force);
// Deletes the rows of name.
void Forget(const char* name);
// The same; without takeLock the caller holds the lock (Hold).
void Delete(const char* name, bool takeLock);
// Forgets the names of the stored files of message (file-name checks on).
void RemoveMessageFiles(const Message* message);
// Listing ordered by name ignoring case. The lock is held from a First that
// finds a row until the Next that finds none.
bool First(DupFileEntry* entry);
bool Next(DupFileEntry* entry);
// Listing in key order, one chunk at a time: appends to rows at most count
// rows whose Key is above afterKey and returns how many it appended (0 at the
// end, while closed or stopping). The lock is held only for the chunk, so
// checks from other threads run between chunks of a long listing.
int ListByKey(int64_t afterKey, int count, std::vector<DupFileEntry>* rows);
// Deletes the one row with that Key; without takeLock the caller holds the lock.
void DeleteKey(int64_t key, bool takeLock);
// The database's lock, held until the hold goes, for a caller that deletes
// many names.
NamedLockHold Hold(const char* label);
}  // namespace undup

namespace undupcrc {
bool Open();
bool Create();
void Close();
bool Expire();
void MaintenanceExpire();
bool Reset();
bool Rebuild();

// File-signature checks on (tag 394 bit 2).
bool IsFileSignatureCheckOn();
// True when the SHA-1 digest (20 bytes; null when not ready) is known; a
// known digest's date is refreshed. Only with signature checks on unless force.
bool Check(const unsigned char* digest, int force);
// Records digest with the file's name and size.
bool Add(const unsigned char* digest, const char* name, int64_t size, int force);
// Deletes the row of a digest given as 40 hexadecimal digits.
void Delete(const char* digestText, bool takeLock);
bool First(DupSignatureEntry* entry);
bool Next(DupSignatureEntry* entry);
int ListByKey(int64_t afterKey, int count, std::vector<DupSignatureEntry>* rows);
void DeleteKey(int64_t key, bool takeLock);
NamedLockHold Hold(const char* label);
}  // namespace undupcrc

namespace undupmsg {
bool Open();
bool Create();
void Close();
bool Expire();
void MaintenanceExpire();
bool Reset();
bool Rebuild();

// True when messageId was seen on any server (tag 78 on). A sighting on a new
// server adds its bit; the row's date is refreshed unless the bit was there
// and the date is less than half the kept period old. An unknown id is added
// when addWhenNew.
bool Check(const char* messageId, int serverId, bool addWhenNew);
bool Add(const char* messageId, int serverId);
// The servers messageId was seen on, or 0 (tag 78 on).
uint32_t GetSibMask(const char* messageId);
void Delete(const char* messageId, bool takeLock);
bool First(DupMessageEntry* entry);
bool Next(DupMessageEntry* entry);
int ListByKey(int64_t afterKey, int count, std::vector<DupMessageEntry>* rows);
void DeleteKey(int64_t key, bool takeLock);
NamedLockHold Hold(const char* label);
}  // namespace undupmsg
