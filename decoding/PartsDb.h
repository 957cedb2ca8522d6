#pragma once
// The pending-parts database: single parts of multipart binaries wait in
// "<data>/Parts" until their set is complete. "Parts.db" holds one row per
// pending file (its key, part count, group, date of the last part, the part
// vector, the encoding letter and the sender); each stored part's lines lie
// beside it in "<number>.tmp". The last missing part joins the stored parts,
// in part order, into one new Message with the headers of part 1, which waits
// in the completed-multipart queue for the message-processing worker.
//
// One connection behind the named lock "Parts"; every value reaches a
// statement bound, never spliced into its text. The folder is private to the
// user (0700, part files 0600). Nothing here deletes the database because an
// operation failed: only a file the engine itself calls damaged is set aside as
// "Parts.bad", and the user's DeleteAll empties everything.
//
// All calls are safe from any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "core/NamedLockHold.h"

class Message;

// Longest file key stored (bytes of the subject left after its part counter).
constexpr int kPartsKeyLimit = 253;
// Part counts from this many on are refused.
constexpr int kPartsCountLimit = 9000;
// Bytes of one part-vector slot ("%09d ").
constexpr int kPartsSlotSize = 10;

class PartsDb
{
public:
    // Opens an existing "Parts.db" without creating it and checks it. False when
    // it is missing, when the engine calls it damaged (then it is renamed
    // "Parts.bad", so Create may make a new one), or when it cannot be used for
    // another reason (busy, locked, I/O error: kept, logged; Create refuses).
    static int Open();
    // Makes the folder when missing and a new empty database with its table
    // and indexes. Never deletes or replaces anything: false when a file by
    // that name exists or cannot be made.
    static int Create();
    static void Close();
    static bool IsOpen();

    // Expires old rows and compacts the file; 1 unless the file is damaged and
    // could not be made anew. A failure deletes nothing.
    static int Rebuild();
    // Closes the database, deletes it and every part file, creates it anew; 1
    // on success.
    static int DeleteAll();

    // Takes part n of count of the file the subject names. The database owns
    // part from the call on and always releases it. 1 when the part was stored.
    static int AddPart(Message* part, const char* fileName, int count, int n, const char* from, const char* subject);
    // Screening before a download: 1 when part n of count of the file the
    // subject names is not to be fetched (already held, or nothing can be
    // stored), 0 when it is wanted.
    static int GetPartsOfFile(const char* subject, int n, int count);

    // The row of key: its part count (at most 8999), the part-file numbers of
    // parts 1 to count at indexes 0 to count - 1 (0 for a missing part), and
    // the date of its last part (local time value). 1 when the key is known.
    static int GetInfo(const char* key, int* count, std::vector<int32_t>* numbers, double* date);

    // The preview of a pending file: its present parts joined, in part order,
    // into a new Message subject "Preview of <key>" (part counters cut), the
    // database unchanged. When part 1 is missing the message starts with a
    // short header naming the parts it holds. *fileName receives the file name
    // the key names (the key itself when it names none). Null when the key is
    // unknown, its row is damaged or a part file cannot be read.
    static Message* BuildPreview(const char* key, std::string* fileName);

    // Listing of every row ordered by the lower-case key. FirstFile takes the
    // lock, which is held until NextFile returns 0 (read the listing to its
    // end). NextFile gives the key (keySize bytes), the part count, the number
    // of parts present, the date in local time and, when asked, the part-file
    // numbers at indexes 1 to count (index 0 unused).
    static int FirstFile();
    static int NextFile(char* key, int keySize, int* count, int* present, double* date,
                        std::vector<int32_t>* numbers = nullptr);

    // Deletes the row of key (or of row id) and its part files; 1 when a row
    // was found. Without takeLock the caller holds the lock (Hold).
    static int DeleteFile(const char* key, int takeLock);
    static int DeleteKey(int64_t id, int takeLock);
    // The database's lock, held until the hold goes.
    static NamedLockHold Hold(const char* label);

    // Deletes every row whose last part is older than the expiry period,
    // first turning each into a partial message when that setting is on.
    static int Expire();
};

// The daily maintenance entry of the expiry.
void ExpirePendingParts();
// Appends one line to "parts.log" while the parts log is on.
void PartsLog(const char* text);

// Test seam: receives the parts AddPart is given (and must release them)
// instead of the database; null restores the database.
using PartsSink = int (*)(Message* part, const char* fileName, int count, int n, const char* from, const char* subject);
void SetPartsSink(PartsSink sink);

// Test seam: answers GetPartsOfFile instead of the database; null restores it.
using PartsQuery = int (*)(const char* fileName, int n, int count);
void SetPartsQuery(PartsQuery query);

// The completed multipart messages waiting for the message-processing
// worker, oldest first, under a lock of their own: a completion never
// replaces one that waits.
void PutCompletedMultipart(Message* message);
// Takes the oldest waiting message (the caller owns it), or null.
Message* TakeCompletedMultipart();
// How many wait.
int CountCompletedMultipart();

// Tells every group with pending combine work to combine now. The background
// combiner installs its waker at start-up; until it is built there is nothing
// to wake.
using GroupCombineWaker = void (*)();
void WakeGroupCombines();
// Installs the waker (null restores the default, which does nothing).
void InstallGroupCombineWaker(GroupCombineWaker waker);
