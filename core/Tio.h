#pragma once
// TIO: the program's tagged binary record format. A list is a sequence of
// records (tag, length, value) ended by a single byte 0; tags and lengths are
// unsigned base-128 numbers, least significant group first; values are
// explicit little-endian bytes.
//
// Writers append at a position and return the position after what they wrote,
// so calls chain; none writes the end byte except TioPutEnd, and the caller
// guarantees room. Readers clear their output, find the first record with the
// tag and return the position after the value read, or null when the tag is
// absent. Only TioValidate, TioGetIntChecked and TioReadTable defend against
// damaged bytes: a list from a file or a peer is validated against its real
// size before any other reader touches it.
#include <cstdint>

// ---- Writers --------------------------------------------------------------
unsigned char* TioPutEnd(unsigned char* position);
// Integer record of the fewest bytes (1 to 4) holding value as unsigned.
unsigned char* TioPutInt(unsigned char* position, int tag, int32_t value);
// Always 4 value bytes, so that TioSetInt4 can overwrite it in place.
unsigned char* TioPutInt4(unsigned char* position, int tag, int32_t value);
// 1 to 8 bytes: the highest non-zero byte decides.
unsigned char* TioPutInt64(unsigned char* position, int tag, int64_t value);
unsigned char* TioPutDouble(unsigned char* position, int tag, double value);
unsigned char* TioPutBool(unsigned char* position, int tag, bool flag);
// A null text is written with length 0; a null position writes nothing and gives null.
unsigned char* TioPutString(unsigned char* position, int tag, const char* text);
// A null block is written with length 0.
unsigned char* TioPutBlob(unsigned char* position, int tag, const void* bytes, int count);
// Scrambled text record; a null position or text writes nothing and returns position.
unsigned char* putzenc(unsigned char* position, int tag, const char* text);

// ---- Readers --------------------------------------------------------------
// Position of the first value byte of the record.
const unsigned char* TioFind(const unsigned char* list, int tag);
// Up to 4 value bytes, unsigned little-endian; longer records give their low 4 bytes.
const unsigned char* TioGetInt(const unsigned char* list, int tag, int32_t* value);
// As TioGetInt for a list of listSize bytes that may be damaged: no byte at or
// past listSize is touched, and a record that would cross it counts as absent.
const unsigned char* TioGetIntChecked(const unsigned char* list, int tag, int32_t* value, int listSize);
// Up to 8 value bytes.
const unsigned char* TioGetInt64(const unsigned char* list, int tag, int64_t* value);
// A record whose length is not 8 reads as absent.
const unsigned char* TioGetDouble(const unsigned char* list, int tag, double* value);
const unsigned char* TioGetBool(const unsigned char* list, int tag, bool* flag);
// Copies all value bytes and a NUL: only for lists the program wrote itself,
// with a buffer that holds the longest value the tag may carry.
const unsigned char* TioGetString(const unsigned char* list, int tag, char* text);
// At most size - 1 bytes and a NUL.
const unsigned char* TioGetStringN(const unsigned char* list, int tag, char* text, int size);
// With a limit above 0 that is smaller than the value nothing is copied, the
// length is reported and the result is null; else all value bytes are copied.
// The reported length is 0 when absent.
const unsigned char* TioGetBlob(const unsigned char* list, int tag, void* bytes, int* length, int limit);
// As TioGetStringN on a scrambled text, unscrambled: a cut text is the start of
// the plain text.
const unsigned char* getzenc(const unsigned char* list, int tag, char* text, int size);
// New allocation ("getzmalloc") of the text and a NUL, or null when absent.
char* getzmalloc(const unsigned char* list, int tag);
// New allocation ("getbmalloc") of the value bytes, or null when absent or
// empty; length gets the value length, -1 when absent.
unsigned char* getbmalloc(const unsigned char* list, int tag, int* length);
// Value length + 1, or 0 when absent.
int TioStringSize(const unsigned char* list, int tag);
// Value length, or -1 when absent.
int TioValueLength(const unsigned char* list, int tag);

// ---- Walking and whole lists ------------------------------------------------
// Decodes the record at position and returns its tag, 0 at the end byte; value
// and next are filled only for a record.
int TioIterate(const unsigned char* position, const unsigned char** value, const unsigned char** next);
// Position of the next record, or null at the end byte.
const unsigned char* TioNextRecord(const unsigned char* position);
// Position of the end byte (null for a null list).
const unsigned char* TioFindEnd(const unsigned char* list);
inline unsigned char* TioFindEnd(unsigned char* list)
{
    return const_cast<unsigned char*>(TioFindEnd(static_cast<const unsigned char*>(list)));
}
// Length including the end byte; 0 for a null list.
int TioListLength(const unsigned char* list);
// Copies a whole list (an empty list for a null one) and returns the position
// of the end byte in the destination, where the caller may go on appending.
unsigned char* TioCopy(unsigned char* destination, const unsigned char* list);

enum TioValidateResult : int
{
    kTioValid = 0,       // every reader may trust the list
    kTioTagTooHigh = 1,  // a tag above the highest tag the caller knows
    kTioBadNumber = 2,   // a number wider than 32 bits, a length out of range, or an end of more than one byte
    kTioPastEnd = 3,     // the list runs past the end of the buffer (or the buffer is empty)
};
// Checks a list of bufferSize bytes before any reader trusts it.
[[nodiscard]] int TioValidate(const unsigned char* list, int highestTag, int largestLength, int bufferSize);

enum TioTableKind : int
{
    kTioTableInt = 1,     // into int32_t
    kTioTableDouble = 2,  // into double; a record whose length is not 8 is absent
    kTioTableText = 3,    // into char[size], cut to size - 1 characters
};
struct TioTableEntry
{
    int tag;   // 0 ends the table
    int kind;  // TioTableKind
    void* destination;
    int size;            // destination size in bytes for text entries
    bool found = false;  // set by TioReadTable: the record was present
};
// Clears every destination, then fills the entries from a list of listSize
// bytes in one bounded pass (first record of a tag wins). Returns 1 when the
// end byte was reached inside listSize, else 0 (what was read so far stays); a
// zero tag written in more than one byte is damage, not the end.
int TioReadTable(const unsigned char* list, TioTableEntry* table, int listSize);

// ---- In-place editors -------------------------------------------------------
// The list lies in a buffer with room to grow. Each returns the new length of
// the list including its end byte, except TioSetInt4.

// Overwrites the 4 value bytes of a fixed integer record: 1, or 0 (nothing
// changed) when the tag is absent or its length is not 4.
int TioSetInt4(unsigned char* list, int tag, int32_t value);
int TioSetInt(unsigned char* list, int tag, int32_t value);
int TioSetDouble(unsigned char* list, int tag, double value);
// An empty (or null) text removes an existing record but is appended when absent.
int TioSetString(unsigned char* list, int tag, const char* text);
int TioSetBlob(unsigned char* list, int tag, const void* bytes, int count);
int TioDelete(unsigned char* list, int tag);

// ---- Named fields -----------------------------------------------------------
// A named-field list uses the kind as tag; the value starts with the field's
// NUL-terminated name. Names of kinds 1 to 5 match exactly, flags ignore case.
enum TioNamedKind : int
{
    kTioNamedInt = 1,   // 'I', 4-byte integer
    kTioNamedReal = 2,  // 'R', 8-byte real
    kTioNamedText = 3,  // 'S', text to the end of the value
    kTioNamedBlob = 4,  // 'B', bytes to the end of the value
    kTioNamedDate = 5,  // 'D', 8-byte time value
    kTioNamedFlag = 6,  // 4-byte integer 0 or 1
};

unsigned char* TioPutNamedInt(unsigned char* position, const char* name, int32_t value);
unsigned char* TioPutNamedReal(unsigned char* position, const char* name, double value);
unsigned char* TioPutNamedText(unsigned char* position, const char* name, const char* text);
unsigned char* TioPutNamedBlob(unsigned char* position, const char* name, const void* bytes, int count);
unsigned char* TioPutNamedDate(unsigned char* position, const char* name, double value);
// Written as 0 or 1.
unsigned char* TioPutNamedFlag(unsigned char* position, const char* name, int32_t flag);

// Finders clear their output and return the position after the value, or null.
// Reals and dates whose value is not 8 bytes read as absent.
const unsigned char* TioGetNamedInt(const unsigned char* list, const char* name, int32_t* value);
const unsigned char* TioGetNamedReal(const unsigned char* list, const char* name, double* value);
// At most size - 1 characters and a NUL.
const unsigned char* TioGetNamedText(const unsigned char* list, const char* name, char* text, int size);
// As TioGetBlob: with a limit above 0 that is smaller than the value nothing is
// copied, the count is reported and the result is null.
const unsigned char* TioGetNamedBlob(const unsigned char* list, const char* name, void* bytes, int* count, int limit);
const unsigned char* TioGetNamedDate(const unsigned char* list, const char* name, double* value);
const unsigned char* TioGetNamedFlag(const unsigned char* list, const char* name, int32_t* flag);

// Replacers overwrite a value of the same size in place, otherwise remove the
// field and append it before the end byte (also when absent); they return the
// new list length.
int TioSetNamedInt(unsigned char* list, const char* name, int32_t value);
int TioSetNamedReal(unsigned char* list, const char* name, double value);
int TioSetNamedText(unsigned char* list, const char* name, const char* text);
int TioSetNamedBlob(unsigned char* list, const char* name, const void* bytes, int count);
int TioSetNamedDate(unsigned char* list, const char* name, double value);
int TioSetNamedFlag(unsigned char* list, const char* name, int32_t flag);
// Removes the first field of kinds 1 to 5 with that name; returns the new list length.
int TioDeleteNamed(unsigned char* list, const char* name);
// Writes "<letter><name>;" for each field of kinds 1 to 5 and stops, terminated,
// before an entry that would not fit within size - 2 characters. Returns the
// number of characters written.
int TioListNamedFields(const unsigned char* list, char* buffer, int size);
