#pragma once
// The unique identifiers of the messages already fetched from POP servers
// that keep their mail ("mailid.asc" in the data folder), and the marks one
// mail check puts on them.
//
// The file holds one identifier a line, each line ending CR CR LF on disk;
// reading removes every CR and LF. It is rewritten whole under a temporary
// name (mode 0600) and renamed over the old one, so a failed write leaves the
// old list whole.
//
// A check loads the list, marks every identifier the server still lists
// (present), adds the new ones unmarked and marks each as present once its
// message is kept or deliberately refused. What is written depends on whether
// the server's listing was read to its end: after a complete listing only the
// present identifiers (so the file never outgrows the mailbox); after a
// stopped or broken one also every identifier the file held before, since
// messages not seen in this check may still be on the server.
//
// Used by the mail-check thread only.
//
// Beside it: the Message-ID each mail we send carries (MailMessageId).
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class MailIdList
{
public:
    // Replaces the list with the identifiers of the file at path, unmarked
    // and flagged as loaded. A missing file gives an empty list; false when
    // the file exists and cannot be read.
    bool Load(const char* path);
    // Writes the identifiers to keep (see above) to path through a temporary
    // file and rename. False (errno set) when it cannot be written.
    bool Save(const char* path, bool completeListing) const;
    // The bytes Save writes.
    std::string Serialize(bool completeListing) const;
    // True when the identifiers to keep differ from those loaded.
    bool IsChanged(bool completeListing) const;

    // Marks a known identifier present: true when it was known.
    bool MarkKnown(const std::string& id);
    // Adds an identifier not known before, unmarked.
    void AddNew(const std::string& id);
    // Marks an identifier present (its message was kept or refused).
    void MarkPresent(const std::string& id);
    bool IsKnown(const std::string& id) const { return m_index.count(id) != 0; }
    size_t Size() const { return m_entries.size(); }
    // The identifiers in their order, for tests and diagnostics.
    std::vector<std::string> Identifiers() const;

private:
    struct Entry
    {
        std::string id;
        bool loaded = false;   // read from the file at Load
        bool present = false;  // seen on the server and kept, or its message kept in this check
    };
    bool Keeps(const Entry& entry, bool completeListing) const
    {
        return entry.present || (!completeListing && entry.loaded);
    }
    void Add(const std::string& id, bool loaded);

    std::vector<Entry> m_entries;
    std::unordered_map<std::string, size_t> m_index;
};

// "<data folder>/mailid.asc".
std::string MailIdFilePath();
// Loads "mailid.asc" into list. An older "mailid.dat" found beside it is
// deleted after the user is told that every message is fetched again once.
bool LoadMailIds(MailIdList* list);
// Rewrites "mailid.asc" from list. Nothing in no-write mode; a failure is
// logged ("Unable to create file to remember message ids").
bool SaveMailIds(const MailIdList& list, bool completeListing);

// The Message-ID of the mail sent for one outbox record: "<", 32 lower-case
// hexadecimal digits, "@", the domain of the sender's address, ">". The digits
// are the first half of the SHA-1 of the text "%d\n%lld\n%s" (accession
// number, submission time in whole milliseconds, sender's address). So every
// attempt at one record, to each of its recipients, on every pass and after a
// restart, carries the same identifier, while another record, or a record
// that takes the same accession number in a new outbox, gets its own. An
// address without a usable domain (a checked address always has one) gives
// "vantle.invalid".
std::string MailMessageId(int32_t accession, double submitted, const char* address);
