#pragma once
// The address book: the user's contacts in "Address.dat", held in memory only
// while somebody works with them. The first user (the address book window, an
// added sender, the first access check of the run) loads the book by opening
// an AddressBookSession; later users share it; the last one to close saves
// what changed and frees it. So a window opened inside another (a composer
// started from the book opens the book again to pick recipients) never frees
// the entries the outer window shows.
//
// The file: a header frame with a negative length (tag 10 the protected flag,
// tag 11 the entries-enciphered flag), then one frame per entry, each passed
// through the scrambler. An older file starts with an entry frame and holds
// plain entries; it is read whole and the next save writes the new form.
// A damaged file is kept as "Address.dat.bad" before anything replaces it.
//
// Window thread only; there is no lock.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The record tags of an entry's fields.
enum AddressTag : int
{
    kAbName = 9,
    kAbOrganization = 10,
    kAbAddress = 11,
    kAbHomeStreet = 12,
    kAbHomeStreet2 = 13,
    kAbHomeCity = 14,
    kAbHomeState = 15,
    kAbHomePostalCode = 16,
    kAbHomeCountry = 17,
    kAbHomeWebPage = 18,
    kAbHomePhone = 19,
    kAbHomeFax = 20,
    kAbHomeCellular = 21,
    kAbHomePager = 22,
    kAbCompany = 23,
    kAbTitle = 24,
    kAbBusinessStreet = 25,
    kAbBusinessStreet2 = 26,
    kAbBusinessCity = 27,
    kAbBusinessState = 28,
    kAbBusinessPostalCode = 29,
    kAbBusinessCountry = 30,
    kAbBusinessWebPage = 31,
    kAbBusinessPhone = 32,
    kAbBusinessFax = 33,
    kAbBusinessCellular = 34,
    kAbBusinessPager = 35,
    kAbNote = 36,
};
constexpr int kAbFirstTextTag = kAbName;
constexpr int kAbLastTextTag = kAbBusinessPager;
constexpr int kAbTextCount = kAbLastTextTag - kAbFirstTextTag + 1;

// Bytes of a text field with its terminating zero: 100 for the e-mail
// address, 400 for the web pages, 80 for every other text. The note has none.
int AddressFieldSize(int tag);

// Cuts text to at most max bytes, never inside a UTF-8 character.
void CutOnCharacter(std::string* text, size_t max);

struct AddressEntry
{
    std::array<std::string, kAbTextCount> texts;  // tags 9 to 35, each below its field size
    bool hasNote = false;                         // an empty note and none differ in the file
    std::string note;
    uint64_t id = 0;  // run-time identity of a listed entry (0 while unlisted)

    const std::string& Text(int tag) const { return texts[static_cast<size_t>(tag - kAbFirstTextTag)]; }
    // Sets a text field, cut to its field size.
    void SetText(int tag, std::string value);
    void SetNote(std::string value);  // an empty text means no note
    const std::string& Name() const { return Text(kAbName); }
    const std::string& Address() const { return Text(kAbAddress); }

    // The entry's record: tags 9 to 35 as texts (empty ones too), 36 the note when there is one, the end byte.
    std::vector<unsigned char> WriteTio() const;
    // False when the record fails TioValidate (highest tag 50).
    bool ReadTio(const unsigned char* record, int length);
};

class AddressBook
{
public:
    using Entries = std::vector<std::unique_ptr<AddressEntry>>;

    const Entries& GetEntries() const { return m_entries; }
    size_t Count() const { return m_entries.size(); }
    // The listed entry with this id, or null (it was removed meanwhile).
    AddressEntry* Find(uint64_t id) const;
    // The first entry whose address equals address without regard to case.
    AddressEntry* FindByAddress(const std::string& address) const;

    // Puts entry at its sorted place (before the first entry whose name does
    // not sort below its own) and gives its position; marks the book changed.
    size_t Insert(std::unique_ptr<AddressEntry> entry);
    // Takes the entry out of the book and gives it to the caller; marks the book changed.
    std::unique_ptr<AddressEntry> Unlink(uint64_t id);

    bool IsProtected() const { return m_protected; }
    void SetProtected(bool on);
    bool IsChanged() const { return m_changed; }
    void SetChanged(bool on) { m_changed = on; }

    // Reads the file; a missing file leaves the book as it is.
    void Load();
    // Writes the file when the book changed; false when that failed (the
    // changed flag then stays, and the old file is untouched).
    bool Save();
    void Free();

private:
    Entries m_entries;
    uint64_t m_nextId = 1;
    bool m_protected = false;
    bool m_changed = false;
};

// The path of "Address.dat" in the data folder.
std::string AddressBookPath();

// One user of the book: the first loads it, the last saves and frees it.
class AddressBookSession
{
public:
    AddressBookSession();
    ~AddressBookSession();
    AddressBookSession(const AddressBookSession&) = delete;
    AddressBookSession& operator=(const AddressBookSession&) = delete;

    AddressBook& Book() const;
};

// How many sessions are open (0: the book is not in memory).
int OpenAddressBookSessions();
// True once the book was loaded in this run.
bool WasAddressBookLoaded();
// Forgets the run's state: tests start each case as a fresh run.
void ResetAddressBookForTests();

// Whether the address book may be opened: loads it once per run to learn its
// protected flag; false when password protection is on, the privileged mode
// is not entered and the book is protected.
bool AddressBookAccessible();

// ---- Import from comma-separated text ----------------------------------------

// Takes the next field of a record at *cursor into *field (at most size - 1
// bytes) and moves the cursor past it and one comma; false at a CR, LF or the
// end of the text. A quoted field ends at its closing quote (a doubled quote
// inside is one quote), a CR, LF or the end.
bool ReadCsvField(const char** cursor, std::string* field, size_t size);

// What an import did; message is the error box's text when it stopped early.
struct ImportOutcome
{
    std::string message;
    int added = 0;
    int merged = 0;
};

// Imports the file at path into the book. The first record names the
// columns; each later record becomes an entry, merged into the entry with
// the same address (ignoring case) or, for one without an address, into the
// entry without one of the same name. Saves at most once a second while it
// runs, and at the end or the stop.
ImportOutcome ImportAddressBook(const std::string& path, AddressBook& book);
