/*
 * Stores tagged values in one flat byte buffer: a record is a tag number, a length number and the
 * value bytes, and a zero byte closes the list. Writers take the position to write at and return
 * the position behind their record, so calls chain and TioPutEnd comes last. Readers walk from the
 * start to the first record with the tag. Editors overwrite a value of unchanged length in place,
 * otherwise they remove the record and append a new one. Neither writers nor editors know the
 * buffer's size, so the caller must provide the room; TioValidate, TioGetIntChecked and
 * TioReadTable are given a size and walk within it.
 */
#include "core/Tio.h"

#include <cstring>

#include "core/Scramble.h"
#include "core/TioDetail.h"
#include "core/memalloc.h"

using namespace tio_detail;

namespace {

// Tag first, then length: the order in which TioValidate reads them back.
unsigned char* PutHeader(unsigned char* p, int tag, uint32_t length)
{
    p = PutNumber(p, static_cast<uint32_t>(tag));
    return PutNumber(p, length);
}

unsigned char* PutBytes(unsigned char* p, int tag, const void* bytes, uint32_t count)
{
    p = PutHeader(p, tag, count);
    // An empty value may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (count != 0)
        std::memcpy(p, bytes, count);
    return p + count;
}

// A null list counts as a list without the tag, so the readers built on this need no null check of
// their own.
bool Find(const unsigned char* list, int tag, Record& r)
{
    return list != nullptr && FindRecord(list, static_cast<uint32_t>(tag), r);
}

// Copies at most size - 1 value bytes and a NUL; nothing when size < 1.
void CopyText(char* text, int size, const Record& r)
{
    if (size < 1)
        return;
    // One byte is kept back for the NUL: with size 4 and a 10-byte value, 3 bytes are copied.
    const uint32_t n = r.length < static_cast<uint32_t>(size - 1) ? r.length : static_cast<uint32_t>(size - 1);
    std::memcpy(text, r.value, n);
    text[n] = '\0';
}

}  // namespace

namespace tio_detail {

// The first record with the tag wins; a later duplicate is reached only by searching again from
// r.next. On false, r describes the place where the walk stopped, not a match.
bool FindRecord(const unsigned char* list, uint32_t tag, Record& r)
{
    const unsigned char* p = list;
    while (DecodeRecord(p, r)) {
        if (r.tag == tag)
            return true;
        p = r.next;
    }
    return false;
}

// Closes the gap by moving everything behind the record, end byte included, down over it. Returns
// the new list length. Pointers and Records taken from behind the removed record no longer fit
// afterwards.
int RemoveRecord(unsigned char* list, const Record& r)
{
    unsigned char* start = const_cast<unsigned char*>(r.start);
    const unsigned char* end = TioFindEnd(r.next);
    // The + 1 takes the end byte along. With the record at offset 0, the next at 3 and the end
    // byte at 6, 4 bytes move and the new end byte lies at offset 3.
    const size_t rest = static_cast<size_t>(end - r.next) + 1;
    // Source and destination overlap whenever the tail is longer than the removed record, hence
    // memmove.
    std::memmove(start, r.next, rest);
    return LengthTo(list, start + rest - 1);
}

}  // namespace tio_detail

// ---- Writers --------------------------------------------------------------

unsigned char* TioPutEnd(unsigned char* position)
{
    *position = 0;
    // Points behind the end byte, so subtracting the list's start gives the full length; to add
    // records later, write over the end byte itself, as Append does.
    return position + 1;
}

unsigned char* TioPutInt(unsigned char* position, int tag, int32_t value)
{
    const uint32_t u = static_cast<uint32_t>(value);
    const int n = IntByteCount(u);
    position = PutHeader(position, tag, n);
    return PutLittleEndian(position, u, n);
}

// Keeps four bytes even for small values, so that TioSetInt4 can later replace the number without
// moving anything.
unsigned char* TioPutInt4(unsigned char* position, int tag, int32_t value)
{
    position = PutHeader(position, tag, 4);
    return PutLittleEndian(position, static_cast<uint32_t>(value), 4);
}

unsigned char* TioPutInt64(unsigned char* position, int tag, int64_t value)
{
    // Going through unsigned makes the shifts below bring in zeros; a negative number therefore
    // takes all 8 bytes.
    const uint64_t u = static_cast<uint64_t>(value);
    int n = 1;
    // Finds the fewest bytes that hold the value, at least one: 0 takes 1 byte, 300 (0x12C) takes
    // 2. The n < 8 test also keeps the shift below 64 bits.
    while (n < 8 && (u >> (8 * n)) != 0)
        ++n;
    position = PutHeader(position, tag, n);
    return PutLittleEndian(position, u, n);
}

unsigned char* TioPutDouble(unsigned char* position, int tag, double value)
{
    position = PutHeader(position, tag, 8);
    return PutLittleEndian(position, DoubleBits(value), 8);
}

unsigned char* TioPutBool(unsigned char* position, int tag, bool flag)
{
    return TioPutInt(position, tag, flag ? 1 : 0);
}

// Null text is stored as an empty record, unlike in putzenc, which then writes nothing. The
// terminator is not stored; readers add their own.
unsigned char* TioPutString(unsigned char* position, int tag, const char* text)
{
    if (position == nullptr)
        return nullptr;
    const uint32_t n = text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0;
    return PutBytes(position, tag, text, n);
}

// A null pointer or a count of 0 or less gives a record with an empty value.
unsigned char* TioPutBlob(unsigned char* position, int tag, const void* bytes, int count)
{
    const uint32_t n = bytes != nullptr && count > 0 ? static_cast<uint32_t>(count) : 0;
    return PutBytes(position, tag, bytes, n);
}

unsigned char* putzenc(unsigned char* position, int tag, const char* text)
{
    if (position == nullptr || text == nullptr)
        return position;
    const size_t n = std::strlen(text);
    // ScrambleText works in place, so it gets a private copy and the caller's text stays
    // unchanged.
    char* copy = static_cast<char*>(memalloc(n + 1, "putzenc"));
    std::memcpy(copy, text, n + 1);
    ScrambleText(copy);
    position = PutBytes(position, tag, copy, static_cast<uint32_t>(n));
    memfree(copy);
    return position;
}

// ---- Readers --------------------------------------------------------------

const unsigned char* TioFind(const unsigned char* list, int tag)
{
    // The result points into the list itself and carries no length; it is non-null for an empty
    // value too, so null means only that the tag was not found.
    Record r;
    return Find(list, tag, r) ? r.value : nullptr;
}

// A missing tag gives 0 and a null return; the return value tells it from a stored 0. Passing the
// returned position as the list finds the next record with the same tag.
const unsigned char* TioGetInt(const unsigned char* list, int tag, int32_t* value)
{
    *value = 0;
    Record r;
    if (!Find(list, tag, r))
        return nullptr;
    *value = static_cast<int32_t>(ReadLittleEndian(r.value, r.length < 4 ? r.length : 4));
    return r.next;
}

// Same result as TioGetInt, but the walk stays within listSize bytes and ends at the first damaged
// record. A match before the damage is still returned.
const unsigned char* TioGetIntChecked(const unsigned char* list, int tag, int32_t* value, int listSize)
{
    *value = 0;
    if (list == nullptr || listSize <= 0)
        return nullptr;
    const size_t size = static_cast<size_t>(listSize);
    size_t pos = 0;
    Record r;
    while (DecodeRecordChecked(list, size, pos, r) == Checked::kRecord) {
        if (r.tag == static_cast<uint32_t>(tag)) {
            *value = static_cast<int32_t>(ReadLittleEndian(r.value, r.length < 4 ? r.length : 4));
            return r.next;
        }
    }
    return nullptr;
}

const unsigned char* TioGetInt64(const unsigned char* list, int tag, int64_t* value)
{
    *value = 0;
    Record r;
    if (!Find(list, tag, r))
        return nullptr;
    *value = static_cast<int64_t>(ReadLittleEndian(r.value, r.length < 8 ? r.length : 8));
    return r.next;
}

const unsigned char* TioGetDouble(const unsigned char* list, int tag, double* value)
{
    *value = 0.0;
    Record r;
    // Any other length is not a double this program wrote; reading 8 bytes of it
    // would run into the next record or past the buffer.
    if (!Find(list, tag, r) || r.length != 8)
        return nullptr;
    *value = BitsDouble(ReadLittleEndian(r.value, 8));
    return r.next;
}

const unsigned char* TioGetBool(const unsigned char* list, int tag, bool* flag)
{
    // TioGetInt sets this to 0 even when the tag is missing, so the flag is then false.
    int32_t value;
    const unsigned char* after = TioGetInt(list, tag, &value);
    *flag = value != 0;
    return after;
}

// Has no size limit: text must hold the value plus a terminator, the number TioStringSize returns.
const unsigned char* TioGetString(const unsigned char* list, int tag, char* text)
{
    *text = '\0';
    Record r;
    if (!Find(list, tag, r))
        return nullptr;
    std::memcpy(text, r.value, r.length);
    text[r.length] = '\0';
    return r.next;
}

const unsigned char* TioGetStringN(const unsigned char* list, int tag, char* text, int size)
{
    if (size >= 1)
        *text = '\0';
    Record r;
    if (!Find(list, tag, r))
        return nullptr;
    CopyText(text, size, r);
    return r.next;
}

const unsigned char* TioGetBlob(const unsigned char* list, int tag, void* bytes, int* length, int limit)
{
    if (length != nullptr)
        *length = 0;
    Record r;
    if (!Find(list, tag, r))
        return nullptr;
    // Set before the limit is checked, so a caller refused for a small buffer still learns the
    // size needed. A limit of 0 or less means no limit.
    if (length != nullptr)
        *length = static_cast<int>(r.length);
    if (limit > 0 && static_cast<uint32_t>(limit) < r.length)
        return nullptr;
    if (r.length != 0)
        std::memcpy(bytes, r.value, r.length);
    return r.next;
}

const unsigned char* getzenc(const unsigned char* list, int tag, char* text, int size)
{
    if (size >= 1)
        *text = '\0';
    Record r;
    if (!Find(list, tag, r))
        return nullptr;
    if (size < 1)
        return r.next;
    // Strictly less, because the NUL needs a byte: a 4-character text fits size 5, while a
    // 5-character one takes the path below and keeps 4.
    if (r.length < static_cast<uint32_t>(size)) {
        CopyText(text, size, r);
        UnscrambleText(text);
        return r.next;
    }
    // Every character's shift depends on the length of the whole stored text,
    // so a cut text is unscrambled whole first and then cut.
    char* whole = static_cast<char*>(memalloc(r.length + 1, "getzenc"));
    std::memcpy(whole, r.value, r.length);
    whole[r.length] = '\0';
    UnscrambleText(whole);
    std::memcpy(text, whole, static_cast<size_t>(size - 1));
    text[size - 1] = '\0';
    memfree(whole);
    return r.next;
}

// The caller owns the returned block. An empty value still gives a block holding just the
// terminator, so null means the tag is missing.
char* getzmalloc(const unsigned char* list, int tag)
{
    Record r;
    if (!Find(list, tag, r))
        return nullptr;
    char* text = static_cast<char*>(memalloc(static_cast<size_t>(r.length) + 1, "getzmalloc"));
    std::memcpy(text, r.value, r.length);
    text[r.length] = '\0';
    return text;
}

// Null is returned for both a missing tag and an empty value; length tells them apart, -1 for
// missing and 0 for empty. The block has no terminator and belongs to the caller.
unsigned char* getbmalloc(const unsigned char* list, int tag, int* length)
{
    if (length != nullptr)
        *length = -1;
    Record r;
    if (!Find(list, tag, r))
        return nullptr;
    if (length != nullptr)
        *length = static_cast<int>(r.length);
    if (r.length == 0)
        return nullptr;
    unsigned char* bytes = static_cast<unsigned char*>(memalloc(r.length, "getbmalloc"));
    std::memcpy(bytes, r.value, r.length);
    return bytes;
}

// Counts the terminator: 0 means missing and 1 an empty text, whereas TioValueLength gives -1 and
// 0 for the same cases.
int TioStringSize(const unsigned char* list, int tag)
{
    Record r;
    return Find(list, tag, r) ? static_cast<int>(r.length) + 1 : 0;
}

int TioValueLength(const unsigned char* list, int tag)
{
    Record r;
    return Find(list, tag, r) ? static_cast<int>(r.length) : -1;
}

// ---- Walking and whole lists ------------------------------------------------

int TioIterate(const unsigned char* position, const unsigned char** value, const unsigned char** next)
{
    Record r;
    if (position == nullptr || !DecodeRecord(position, r))
        return 0;
    if (value != nullptr)
        *value = r.value;
    if (next != nullptr)
        *next = r.next;
    return static_cast<int>(r.tag);
}

const unsigned char* TioNextRecord(const unsigned char* position)
{
    Record r;
    if (position == nullptr || !DecodeRecord(position, r))
        return nullptr;
    return r.next;
}

const unsigned char* TioFindEnd(const unsigned char* list)
{
    if (list == nullptr)
        return nullptr;
    Record r;
    const unsigned char* p = list;
    while (DecodeRecord(p, r))
        p = r.next;
    // Relies on DecodeRecord filling in r.start also when it returns false; that is then the place
    // of the end byte.
    return r.start;
}

int TioListLength(const unsigned char* list)
{
    if (list == nullptr)
        return 0;
    return LengthTo(list, TioFindEnd(list));
}

// Returns the position of the copied end byte, not the one behind it, so a writer can continue
// there and overwrite it; TioPutEnd must then close the list again.
unsigned char* TioCopy(unsigned char* destination, const unsigned char* list)
{
    if (list == nullptr) {
        *destination = 0;
        return destination;
    }
    const int length = TioListLength(list);
    std::memmove(destination, list, static_cast<size_t>(length));
    return destination + length - 1;
}

int TioValidate(const unsigned char* list, int highestTag, int largestLength, int bufferSize)
{
    if (list == nullptr || bufferSize <= 0)
        return kTioPastEnd;
    const size_t size = static_cast<size_t>(bufferSize);
    size_t pos = 0;
    for (;;) {
        uint32_t tag, length;
        bool tooWide;
        // Remembered to measure how many bytes the tag took, which the zero-tag test below needs.
        const size_t tagStart = pos;
        if (!ReadNumberChecked(list, size, pos, tag, tooWide))
            return tooWide ? kTioBadNumber : kTioPastEnd;
        // The whole-list code (length, copy, editors) takes the end for one
        // byte: a zero tag written in more bytes would leave the rest of them
        // behind the end it finds.
        if (tag == 0)
            return IsEndByte(pos - tagStart) ? kTioValid : kTioBadNumber;
        // A negative highestTag would become huge as unsigned, so it is tested first; it then
        // refuses every record and only an empty list passes.
        if (highestTag < 0 || tag > static_cast<uint32_t>(highestTag))
            return kTioTagTooHigh;
        if (!ReadNumberChecked(list, size, pos, length, tooWide))
            return tooWide ? kTioBadNumber : kTioPastEnd;
        // The first test keeps the cast from turning a huge length negative, which would slip
        // under largestLength.
        if (length > 0x7FFFFFFFu || static_cast<int32_t>(length) > largestLength)
            return kTioBadNumber;
        // At least the end byte must follow the value.
        if (static_cast<uint64_t>(pos) + length >= size)
            return kTioPastEnd;
        pos += length;
    }
}

// Fills all table entries in one bounded walk; an entry with tag 0 ends the table. Returns 1 when
// the list's end was reached and 0 for damage or no list, but entries filled before the damage
// keep their values.
int TioReadTable(const unsigned char* list, TioTableEntry* table, int listSize)
{
    // Every destination of a known kind gets its empty value first, so fields absent from the list
    // never keep old contents.
    for (TioTableEntry* e = table; e->tag != 0; ++e) {
        e->found = false;
        switch (e->kind) {
        case kTioTableInt: *static_cast<int32_t*>(e->destination) = 0; break;
        case kTioTableDouble: *static_cast<double*>(e->destination) = 0.0; break;
        case kTioTableText:
            if (e->size >= 1)
                *static_cast<char*>(e->destination) = '\0';
            break;
        default: break;
        }
    }
    if (list == nullptr || listSize <= 0)
        return 0;
    const size_t size = static_cast<size_t>(listSize);
    size_t pos = 0;
    Record r;
    for (;;) {
        switch (DecodeRecordChecked(list, size, pos, r)) {
        case Checked::kEnd: return 1;
        case Checked::kDamaged: return 0;
        case Checked::kRecord: break;
        }
        for (TioTableEntry* e = table; e->tag != 0; ++e) {
            // An entry already found is skipped, so the first of several records with one tag
            // counts. The loop goes on after a match, so two entries with the same tag are both
            // filled.
            if (e->found || static_cast<uint32_t>(e->tag) != r.tag)
                continue;
            switch (e->kind) {
            case kTioTableInt:
                *static_cast<int32_t*>(e->destination) =
                    static_cast<int32_t>(ReadLittleEndian(r.value, r.length < 4 ? r.length : 4));
                e->found = true;
                break;
            case kTioTableDouble:
                // With another length the entry stays unfound, and a later record of the same tag
                // can still fill it.
                if (r.length == 8) {
                    *static_cast<double*>(e->destination) = BitsDouble(ReadLittleEndian(r.value, 8));
                    e->found = true;
                }
                break;
            case kTioTableText:
                CopyText(static_cast<char*>(e->destination), e->size, r);
                e->found = true;
                break;
            default: break;
            }
        }
    }
}

// ---- In-place editors -------------------------------------------------------

namespace {

// Writes a record over the end byte and a new end byte behind it.
template <typename Put>
int Append(unsigned char* list, Put put)
{
    // The list must be non-null and already closed by an end byte, if only an empty one. The
    // result counts the new end byte.
    unsigned char* end = TioPutEnd(put(TioFindEnd(list)));
    return static_cast<int>(end - list);
}

}  // namespace

// Only overwrites an existing 4-byte value, so the list never changes its size. Returns 1 or 0 for
// success, not a length as the other setters do.
int TioSetInt4(unsigned char* list, int tag, int32_t value)
{
    Record r;
    if (!Find(list, tag, r) || r.length != 4)
        return 0;
    PutLittleEndian(const_cast<unsigned char*>(r.value), static_cast<uint32_t>(value), 4);
    return 1;
}

int TioSetInt(unsigned char* list, int tag, int32_t value)
{
    Record r;
    if (Find(list, tag, r)) {
        const int n = IntByteCount(static_cast<uint32_t>(value));
        // The same byte count allows overwriting in place; otherwise the record is removed and its
        // replacement goes to the end of the list, which changes the record order.
        if (r.length == static_cast<uint32_t>(n)) {
            PutLittleEndian(const_cast<unsigned char*>(r.value), static_cast<uint32_t>(value), n);
            return TioListLength(list);
        }
        RemoveRecord(list, r);
    }
    return Append(list, [&](unsigned char* p) { return TioPutInt(p, tag, value); });
}

int TioSetDouble(unsigned char* list, int tag, double value)
{
    Record r;
    if (Find(list, tag, r)) {
        if (r.length == 8) {
            PutLittleEndian(const_cast<unsigned char*>(r.value), DoubleBits(value), 8);
            return TioListLength(list);
        }
        // Eight bytes written over a shorter value would overwrite the next record.
        RemoveRecord(list, r);
    }
    return Append(list, [&](unsigned char* p) { return TioPutDouble(p, tag, value); });
}

int TioSetString(unsigned char* list, int tag, const char* text)
{
    const size_t n = text != nullptr ? std::strlen(text) : 0;
    Record r;
    if (Find(list, tag, r)) {
        if (n != 0 && r.length == n) {
            std::memcpy(const_cast<unsigned char*>(r.value), text, n);
            return TioListLength(list);
        }
        // Setting null or empty text on an existing record deletes it; no empty record is put in
        // its place.
        const int length = RemoveRecord(list, r);
        if (n == 0)
            return length;
    }
    return Append(list, [&](unsigned char* p) { return TioPutString(p, tag, text); });
}

int TioSetBlob(unsigned char* list, int tag, const void* bytes, int count)
{
    const uint32_t n = bytes != nullptr && count > 0 ? static_cast<uint32_t>(count) : 0;
    Record r;
    if (Find(list, tag, r)) {
        // Two empty values also match here, so the record stays where it is and nothing is copied.
        if (r.length == n) {
            if (n != 0)
                std::memcpy(const_cast<unsigned char*>(r.value), bytes, n);
            return TioListLength(list);
        }
        RemoveRecord(list, r);
    }
    return Append(list, [&](unsigned char* p) { return TioPutBlob(p, tag, bytes, count); });
}

// Removes just the first record with the tag. Returns the list's length either way, unchanged when
// the tag is missing.
int TioDelete(unsigned char* list, int tag)
{
    Record r;
    if (!Find(list, tag, r))
        return TioListLength(list);
    return RemoveRecord(list, r);
}
