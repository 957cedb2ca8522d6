/*
 * Keeps contacts in memory sorted by name, stores them as tagged records in Address.dat, and
 * merges contacts from CSV text into them. One shared book serves all sessions: the first to open
 * loads the file, and the last to close saves it if something changed and then empties the list.
 * Every entry joins the list through Insert, which keeps the order and marks the book changed;
 * Save does nothing without that mark. Import works on the book it is given, matches records
 * through an index of address or name, and saves the book itself, both along the way and at the
 * end.
 */
#include "compose/AddressBook.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <strings.h>
#include <unordered_map>

#include "compose/RecordFile.h"
#include "core/ActiveFile.h"
#include "core/EventLog.h"
#include "core/Protection.h"
#include "core/TextConvert.h"
#include "core/TextUtil.h"
#include "core/Tio.h"
#include "core/cfgclass.h"

namespace {

constexpr int kActiveFileId = 12;      // the open-file record of "Address.dat"
constexpr int kActiveOpeningFile = 2;  // its operation kind
constexpr int kHeaderHighestTag = 20;
constexpr size_t kImportRecordChars = 4095;  // longest record of an imported file
// Leaves 999 bytes of text, since ReadCsvField cuts to one less than the size it is given.
constexpr size_t kImportFieldSize = 1000;    // bytes of one imported field with its end
constexpr int kImportMaxFields = 100;
constexpr auto kImportSaveEvery = std::chrono::seconds(1);

AddressBook g_book;
int g_sessions = 0;
// Stays true after the last session frees the entries, so it tells whether the file was ever
// tried, not whether entries are in memory.
bool g_loaded = false;

// Folds ASCII letters only; the bytes of multibyte UTF-8 characters pass unchanged, so keys that
// differ in the case of an accented letter stay different.
std::string Lower(const std::string& text)
{
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Whether the header's record passes and says the entries are enciphered.
bool ReadAddressBookHeader(const std::vector<unsigned char>& record, bool* isProtected, bool* enciphered)
{
    const int length = static_cast<int>(record.size());
    if (TioValidate(record.data(), kHeaderHighestTag, length, length) != kTioValid)
        return false;
    int32_t value = 0;
    TioGetInt(record.data(), 10, &value);
    *isProtected = value != 0;
    // Cleared again so that the first flag cannot carry over into the second if tag 11 yields no
    // value.
    value = 0;
    TioGetInt(record.data(), 11, &value);
    *enciphered = value != 0;
    return true;
}

}  // namespace

// ---- The entry -----------------------------------------------------------------

int AddressFieldSize(int tag)
{
    // Sizes are in bytes and include one for the end of the string, so SetText keeps at most 99,
    // 399 or 79 bytes.
    if (tag == kAbAddress)
        return 100;
    if (tag == kAbHomeWebPage || tag == kAbBusinessWebPage)
        return 400;
    return 80;
}

// Shortens to at most max bytes without splitting a UTF-8 character. With max 2, the three bytes
// 61 C3 A9 are cut at A9, a continuation byte, so the end moves back to C3 and only 61 stays.
void CutOnCharacter(std::string* text, size_t max)
{
    if (text->size() <= max)
        return;
    size_t end = max;
    // Back over continuation bytes to the lead byte of the character cut.
    while (end > 0 && (static_cast<unsigned char>((*text)[end]) & 0xC0) == 0x80)
        --end;
    text->resize(end);
}

// The tag must lie between kAbFirstTextTag and kAbLastTextTag, because it is turned into an array
// index unchecked; the note has its own setter.
void AddressEntry::SetText(int tag, std::string value)
{
    CutOnCharacter(&value, static_cast<size_t>(AddressFieldSize(tag) - 1));
    texts[static_cast<size_t>(tag - kAbFirstTextTag)] = std::move(value);
}

// An empty value removes the note.
void AddressEntry::SetNote(std::string value)
{
    hasNote = !value.empty();
    note = std::move(value);
}

std::vector<unsigned char> AddressEntry::WriteTio() const
{
    // Each value: a tag byte, at most five length bytes, the text.
    size_t size = note.size() + 16;
    for (const std::string& text : texts)
        size += text.size() + 8;
    // The buffer is sized for the worst case first, because the put calls write through a bare
    // pointer: 8 spare bytes cover the tag and length of a text, and 16 cover those of the note
    // and the end mark. The resize at the end drops what was not used.
    std::vector<unsigned char> record(size);
    unsigned char* p = record.data();
    for (int tag = kAbFirstTextTag; tag <= kAbLastTextTag; ++tag)
        p = TioPutString(p, tag, Text(tag).c_str());
    if (hasNote)
        p = TioPutBlob(p, kAbNote, note.data(), static_cast<int>(note.size()));
    p = TioPutEnd(p);
    record.resize(static_cast<size_t>(p - record.data()));
    return record;
}

// Replaces all texts and the note, so a tag absent from the record ends up empty; the id is left
// alone. A record that fails validation changes nothing.
bool AddressEntry::ReadTio(const unsigned char* record, int length)
{
    if (record == nullptr || TioValidate(record, 50, length, length) != kTioValid)
        return false;
    for (int tag = kAbFirstTextTag; tag <= kAbLastTextTag; ++tag) {
        const int valueLength = TioValueLength(record, tag);
        std::string text;
        if (valueLength > 0) {
            // One extra byte makes room for the terminating zero; the strlen below then drops it,
            // along with anything after an earlier zero.
            text.resize(static_cast<size_t>(valueLength) + 1);
            TioGetStringN(record, tag, text.data(), valueLength + 1);
            text.resize(std::strlen(text.c_str()));
        }
        // SetText applies the size limit again, so an overlong value in the file is shortened
        // instead of refused.
        SetText(tag, std::move(text));
    }
    const int noteLength = TioValueLength(record, kAbNote);
    // A stored note of length zero still counts as a note here, unlike in SetNote.
    hasNote = noteLength >= 0;
    note.clear();
    if (noteLength > 0) {
        note.resize(static_cast<size_t>(noteLength));
        int got = 0;
        TioGetBlob(record, kAbNote, note.data(), &got, noteLength);
        note.resize(static_cast<size_t>(std::max(got, 0)));
    }
    return true;
}

// ---- The book ------------------------------------------------------------------

AddressEntry* AddressBook::Find(uint64_t id) const
{
    for (const auto& entry : m_entries)
        if (entry->id == id)
            return entry.get();
    return nullptr;
}

// Ignores case and returns the first match in name order. An empty address matches the first entry
// that has none.
AddressEntry* AddressBook::FindByAddress(const std::string& address) const
{
    for (const auto& entry : m_entries)
        if (strcasecmp(entry->Address().c_str(), address.c_str()) == 0)
            return entry.get();
    return nullptr;
}

// Takes ownership, gives the entry a fresh id and returns its position. The binary search relies
// on the list being sorted already, so a listed entry whose name changes has to be unlinked and
// inserted again. Among equal names the new entry goes first: "BOB" added to Ann, Bob, Carl lands
// at position 1.
size_t AddressBook::Insert(std::unique_ptr<AddressEntry> entry)
{
    entry->id = m_nextId++;
    const auto place = std::lower_bound(m_entries.begin(), m_entries.end(), entry->Name(),
                                        [](const std::unique_ptr<AddressEntry>& listed, const std::string& name) {
                                            return CompareNoCase(listed->Name().c_str(), name.c_str()) < 0;
                                        });
    const auto position = static_cast<size_t>(place - m_entries.begin());
    m_entries.insert(place, std::move(entry));
    m_changed = true;
    return position;
}

// Hands ownership back to the caller, with id 0 marking the entry as not listed; null when the id
// is unknown.
std::unique_ptr<AddressEntry> AddressBook::Unlink(uint64_t id)
{
    const auto found =
        std::find_if(m_entries.begin(), m_entries.end(), [id](const auto& entry) { return entry->id == id; });
    if (found == m_entries.end())
        return nullptr;
    std::unique_ptr<AddressEntry> entry = std::move(*found);
    m_entries.erase(found);
    entry->id = 0;
    m_changed = true;
    return entry;
}

void AddressBook::SetProtected(bool on)
{
    m_protected = on;
    m_changed = true;
}

// Clears the entries only; the protection flag stays, and AddressBookAccessible depends on that.
void AddressBook::Free() { m_entries.clear(); }

std::string AddressBookPath() { return cfg.dataFolder.Get() + "/Address.dat"; }

void AddressBook::Load()
{
    // Set before the file is opened, so a missing file also counts as loaded and is not tried
    // again by AddressBookAccessible.
    g_loaded = true;
    const std::string path = AddressBookPath();
    ActiveFileBegin(path.c_str(), "Address.dat address book", kActiveFileId, kActiveOpeningFile, 1, 0);
    RecordFileReader reader(kAddressFileFormat);
    // When the file cannot be opened the book stays as it was, but the active-file record must
    // still be ended.
    if (!OpenRecordFile(reader, path)) {
        ActiveFileEnd(kActiveFileId, 1);
        return;
    }
    Free();
    // An older file has no header: its entries are plain.
    reader.SetEnciphered(false);
    std::vector<unsigned char> record;
    RecordRead result = reader.Next(&record);
    std::string damage;
    bool enciphered = false;
    // The header is optional and looked for only as the first record. Without one, the record just
    // read is already an entry and goes straight to the loop.
    if (result == RecordRead::kHeader) {
        if (ReadAddressBookHeader(record, &m_protected, &enciphered)) {
            reader.SetEnciphered(enciphered);
            result = reader.Next(&record);
        } else {
            damage = "Address.dat: invalid header";
            // Skips the entry loop, since without a valid header it is unknown whether the entries
            // are enciphered.
            result = RecordRead::kEnd;
        }
    }
    while (result == RecordRead::kRecord) {
        auto entry = std::make_unique<AddressEntry>();
        if (!entry->ReadTio(record.data(), static_cast<int>(record.size()))) {
            damage = "Address.dat: invalid entry";
            break;
        }
        // Insert also marks the book changed; the assignment after the loop replaces that mark, so
        // merely reading an enciphered file causes no rewrite.
        Insert(std::move(entry));
        result = reader.Next(&record);
    }
    if (result == RecordRead::kDamaged)
        damage = reader.GetDamage();
    reader.Close();
    ActiveFileEnd(kActiveFileId, 1);
    // Plain entries of an older file are written enciphered by the next save.
    m_changed = !enciphered && !m_entries.empty();
    if (!damage.empty()) {
        // The entries before the damage stay; the next save writes them into
        // a new file beside the kept one.
        KeepDamagedRecordFile(path, damage);
        m_changed = true;
    }
}

bool AddressBook::Save()
{
    if (!m_changed)
        return true;
    const bool saved = SaveRecordFile(kAddressFileFormat, AddressBookPath(), [this](RecordFileWriter& writer) {
        unsigned char header[32];
        // The calls run from the inside out: tag 10 with the protection flag, tag 11 with a
        // constant 1 for enciphered entries, then the end mark. Load reads the same two tags.
        unsigned char* end = TioPutEnd(TioPutInt(TioPutInt(header, 10, m_protected ? 1 : 0), 11, 1));
        writer.AddHeader(header, static_cast<int>(end - header));
        for (const auto& entry : m_entries) {
            const std::vector<unsigned char> record = entry->WriteTio();
            writer.Add(record.data(), static_cast<int>(record.size()));
        }
    });
    // After a failed save the mark stays, so the next Save tries again.
    if (saved)
        m_changed = false;
    return saved;
}

// ---- Sessions ------------------------------------------------------------------

AddressBookSession::AddressBookSession()
{
    // Only the step from 0 to 1 loads. With two sessions open the count is 2; closing one leaves 1
    // and the book untouched, closing the other reaches 0 and saves.
    if (g_sessions++ == 0)
        g_book.Load();
}

AddressBookSession::~AddressBookSession()
{
    if (--g_sessions == 0) {
        // Must come before Free, or a changed book would be written without its entries.
        g_book.Save();
        g_book.Free();
    }
}

// Entries reached through this reference live only until the last session closes.
AddressBook& AddressBookSession::Book() const { return g_book; }

int OpenAddressBookSessions() { return g_sessions; }

bool WasAddressBookLoaded() { return g_loaded; }

// Expects no open session: the count is forced to 0, so a session closing later would take it to
// -1 and skip the save.
void ResetAddressBookForTests()
{
    g_book.Free();
    g_book.SetChanged(false);
    // Assigning a new book also resets what Free leaves behind, such as the protection flag and
    // the id counter.
    g_book = AddressBook();
    g_sessions = 0;
    g_loaded = false;
}

bool AddressBookAccessible()
{
    // A session opened and closed at once reads the file for its protection flag, which outlives
    // the entries. Closing it may also save, for instance when an older file held plain entries.
    if (!g_loaded)
        AddressBookSession session;
    return !(IsProtectionOn() && !IsPrivilegedMode() && g_book.IsProtected());
}

// ---- Import --------------------------------------------------------------------

bool ReadCsvField(const char** cursor, std::string* field, size_t size)
{
    // Reads one field and moves the cursor past its comma; false at the end of the line. The text
    // "a ""b""",c gives a "b", then c, then false. A comma that ends the line adds no empty field:
    // a,b, gives two.
    const char* p = *cursor;
    field->clear();
    const auto ends = [](char c) { return c == '\0' || c == '\r' || c == '\n'; };
    if (ends(*p))
        return false;
    if (*p == '"') {
        ++p;
        while (!ends(*p)) {
            if (*p == '"') {
                if (p[1] != '"') {
                    ++p;
                    break;
                }
                ++p;  // a doubled quote is one quote
            }
            field->push_back(*p++);
        }
        if (*p == ',')
            ++p;
    } else {
        while (!ends(*p) && *p != ',')
            field->push_back(*p++);
        if (*p == ',')
            ++p;
    }
    // Only the stored text is cut; the cursor has already passed the whole field, so the following
    // columns stay aligned.
    if (size > 0)
        CutOnCharacter(field, size - 1);
    *cursor = p;
    return true;
}

namespace {

// The column names of an imported file's first record.
int ImportColumnTag(const std::string& name)
{
    static const struct
    {
        const char* name;
        int tag;
    } kColumns[] = {
        {"Name", kAbName},
        {"E-mail Address", kAbAddress},
        {"Home Street", kAbHomeStreet},
        {"Home City", kAbHomeCity},
        {"Home Postal Code", kAbHomePostalCode},
        {"Home State", kAbHomeState},
        {"Home Country", kAbHomeCountry},
        {"Home Phone", kAbHomePhone},
        {"Home Fax", kAbHomeFax},
        {"Car Phone", kAbHomeCellular},
        {"Business Street", kAbBusinessStreet},
        {"Business City", kAbBusinessCity},
        {"Business Postal Code", kAbBusinessPostalCode},
        {"Business State", kAbBusinessState},
        {"Business Country", kAbBusinessCountry},
        {"Business Phone", kAbBusinessPhone},
        {"Company", kAbCompany},
        {"Job Title", kAbTitle},
        {"Personal Web Page", kAbHomeWebPage},
        {"Business Web Page", kAbBusinessWebPage},
        {"Business Fax", kAbBusinessFax},
        {"Notes", kAbNote},
    };
    for (const auto& column : kColumns)
        if (strcasecmp(column.name, name.c_str()) == 0)
            return column.tag;
    return 0;
}

// An imported file's text as UTF-8: UTF-8 when it is valid (a byte-order mark
// skipped), else Windows-1252.
std::string ImportText(std::string bytes)
{
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes.erase(0, 3);
    if (IsValidUtf8(bytes.data(), bytes.size()))
        return bytes;
    // A Windows-1252 character needs at most three bytes in UTF-8, as the euro sign does, plus one
    // byte for the terminating zero.
    std::string text(bytes.size() * 3 + 1, '\0');
    text.resize(static_cast<size_t>(Windows1252ToUtf8(bytes.c_str(), text.data(), static_cast<int>(text.size()))));
    return text;
}

// Reads the text as lines of at most kImportRecordChars characters, as a
// line reader with a buffer of that size does: a longer line comes in pieces.
class LineSource
{
public:
    // Holds a reference, so the text must outlive the reader.
    explicit LineSource(const std::string& text) : m_text(text) {}
    bool Next(std::string* line, size_t limit)
    {
        if (m_at >= m_text.size() || limit == 0)
            return false;
        const size_t newline = m_text.find('\n', m_at);
        // The line break stays in the line, which lets EndsInLineBreak tell a complete line from a
        // piece cut at the limit.
        size_t end = newline == std::string::npos ? m_text.size() : newline + 1;
        end = std::min(end, m_at + limit);
        line->assign(m_text, m_at, end - m_at);
        m_at = end;
        return true;
    }

private:
    const std::string& m_text;
    size_t m_at = 0;
};

bool EndsInLineBreak(const std::string& text) { return !text.empty() && text.back() == '\n'; }

// The merge key: the address without regard to case; an entry without one
// merges only with one without an address and the same name.
std::string MergeKey(const AddressEntry& entry)
{
    // The prefix keeps the two kinds of key apart, so a name that looks like an address never
    // matches a real address.
    if (!entry.Address().empty())
        return "a" + Lower(entry.Address());
    return "n" + Lower(entry.Name());
}

}  // namespace

// Merges a CSV file into the book. The first record names the columns, and each later one updates
// the entry with the same key or adds a new one.
ImportOutcome ImportAddressBook(const std::string& path, AddressBook& book)
{
    ImportOutcome outcome;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        outcome.message = "Unable to open " + path;
        return outcome;
    }
    const std::string text = ImportText(std::string(std::istreambuf_iterator<char>(file), {}));
    file.close();

    // Ends the import early but keeps and saves what earlier records brought in; the counts in the
    // outcome stay too.
    auto stop = [&](const char* message) {
        outcome.message = message;
        book.SetChanged(true);
        book.Save();
        return outcome;
    };

    LineSource lines(text);
    std::string record;
    if (!lines.Next(&record, kImportRecordChars))
        return stop("Error reading first record");
    std::vector<int> tags;
    std::string field;
    const char* cursor = record.c_str();
    while (ReadCsvField(&cursor, &field, kImportFieldSize)) {
        if (static_cast<int>(tags.size()) == kImportMaxFields)
            return stop("Cannot import files with more than 100 fields");
        // An unknown column is stored as 0, so its values are skipped while later columns keep
        // their positions.
        tags.push_back(ImportColumnTag(field));
    }
    // Also true for an empty list, so a blank first line ends here.
    if (std::all_of(tags.begin(), tags.end(), [](int tag) { return tag == 0; }))
        return stop("File contains no recognized field names in the first record");

    // The bare pointers stay valid while the list grows, because the book holds each entry through
    // its own unique_ptr. Where several listed entries share a key, emplace keeps the first in
    // name order, and that one receives the merges.
    std::unordered_map<std::string, AddressEntry*> index;
    index.reserve(book.Count() * 2 + 64);
    for (const auto& entry : book.GetEntries())
        index.emplace(MergeKey(*entry), entry.get());

    auto lastSave = std::chrono::steady_clock::now();
    std::string line;
    while (lines.Next(&record, kImportRecordChars)) {
        // A quoted field may hold line breaks: while the quotes are odd the
        // break becomes one blank and the next line follows.
        while (std::count(record.begin(), record.end(), '"') % 2 != 0 && EndsInLineBreak(record) &&
               record.size() < kImportRecordChars) {
            // The break has to go because ReadCsvField ends a record at CR or LF. A first line of
            // "a and a second of b",c become "a b",c.
            record.pop_back();
            if (!record.empty() && record.back() == '\r')
                record.pop_back();
            record.push_back(' ');
            if (!lines.Next(&line, kImportRecordChars - record.size()))
                break;
            record += line;
        }
        auto entry = std::make_unique<AddressEntry>();
        cursor = record.c_str();
        int count = 0;
        while (ReadCsvField(&cursor, &field, kImportFieldSize)) {
            if (count == kImportMaxFields)
                return stop("Too many fields in data record");
            // Fields beyond the named columns get tag 0 and are dropped, though they still count
            // toward the limit.
            const int tag = count < static_cast<int>(tags.size()) ? tags[static_cast<size_t>(count)] : 0;
            ++count;
            if (tag == kAbNote)
                entry->SetNote(field);
            else if (tag != 0)
                entry->SetText(tag, field);
        }
        if (count == 0)
            continue;  // a blank line is no contact

        const auto found = index.find(MergeKey(*entry));
        if (found != index.end()) {
            AddressEntry& old = *found->second;
            const std::string oldName = old.Name();
            // Only filled fields overwrite, so a blank column never erases a stored value. The key
            // stays valid: the address, or the name of an entry without one, can change only in
            // case.
            for (int tag = kAbFirstTextTag; tag <= kAbLastTextTag; ++tag)
                if (!entry->Text(tag).empty())
                    old.SetText(tag, entry->Text(tag));
            if (entry->hasNote)
                old.SetNote(entry->note);
            // A new name moves the entry to its sorted place.
            if (old.Name() != oldName) {
                // The entry object itself survives the move, but Insert gives it a new id, so an
                // id noted earlier no longer finds it.
                std::unique_ptr<AddressEntry> moved = book.Unlink(old.id);
                AddressEntry* kept = moved.get();
                book.Insert(std::move(moved));
                found->second = kept;
            }
            ++outcome.merged;
        } else {
            // Pointer and key are taken before the move, which leaves entry null. Indexing the new
            // entry lets a later record with the same key merge into it.
            AddressEntry* listed = entry.get();
            const std::string key = MergeKey(*entry);
            book.Insert(std::move(entry));
            index.emplace(key, listed);
            ++outcome.added;
        }
        if (std::chrono::steady_clock::now() - lastSave >= kImportSaveEvery) {
            book.Save();
            lastSave = std::chrono::steady_clock::now();
        }
    }
    // Merged values are written straight into the entries, which does not mark the book; without
    // this, an import that only merged could be skipped by Save.
    book.SetChanged(true);
    book.Save();
    return outcome;
}
