#pragma once
// The framing of the user's small record files ("Email.dat", "Identity.dat",
// "Signatures.dat", "Address.dat", "Remailer.dat"): a sequence of frames, each
// a signed 32-bit little-endian length L followed by L bytes holding one TIO
// record list, nothing before the first frame and nothing after the last.
//
// One reader and one writer serve all five files; a format row says how each
// file differs. Every file has a length cap: a longer frame is damage, found
// before anything is allocated, so a damaged length cannot exhaust memory.
// The writer builds the whole file under a temporary name (mode 0600) and
// renames it over the old one only once every byte is on the disk, so a
// failed or interrupted save leaves the old file whole.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct RecordFileFormat
{
    const char* fileName;  // the file's name, for log lines
    int32_t maxLength;     // longest record the reader takes; longer is damage
    bool zeroEnds;         // a length of 0 ends the file (else it is an empty record)
    bool headerFrame;      // the first frame may carry a negative length: a header of -L bytes
    bool enciphered;       // records are stored through Encrypt and read through Decrypt
    int highestTag;        // above 0: each record must pass TioValidate with this highest tag
};

// The account records: 1 to 10,000 bytes, enciphered, validated.
extern const RecordFileFormat kEmailFileFormat;
extern const RecordFileFormat kIdentityFileFormat;
// Signatures and address-book entries: any length up to the cap.
extern const RecordFileFormat kSignatureFileFormat;
extern const RecordFileFormat kAddressFileFormat;
// Remailers: up to 64 KiB, not enciphered; the remailer's own reader validates.
extern const RecordFileFormat kRemailerFileFormat;

enum class RecordRead
{
    kRecord,   // a record was read (deciphered and validated as the format says)
    kHeader,   // the header frame of a format with one; its bytes are the record
    kEnd,      // the physical end, a length cut short by the end, or a 0 that ends the file
    kDamaged,  // a read error, a length out of range, a record cut short or one that fails validation
};

class RecordFileReader
{
public:
    explicit RecordFileReader(const RecordFileFormat& format) : m_format(format), m_enciphered(format.enciphered) {}
    ~RecordFileReader();
    RecordFileReader(const RecordFileReader&) = delete;
    RecordFileReader& operator=(const RecordFileReader&) = delete;

    // False (errno tells why) when the file cannot be opened.
    bool Open(const char* path);
    void Close();
    // The next frame into *record. After kEnd or kDamaged every call gives the same.
    RecordRead Next(std::vector<unsigned char>* record);
    // Hands each record up to the end or the damage (or a header frame) to
    // each, then closes the file; gives what ended the reading.
    RecordRead ReadRecords(const std::function<void(const std::vector<unsigned char>& record)>& each);
    // Why the file is damaged, with the frame's offset; empty before any damage.
    const std::string& GetDamage() const { return m_damage; }
    // The address book's header says whether its entries are enciphered.
    void SetEnciphered(bool on) { m_enciphered = on; }

private:
    RecordRead Damaged(const char* reason, int64_t offset);

    const RecordFileFormat& m_format;
    bool m_enciphered;
    int m_fd = -1;
    int64_t m_offset = 0;
    bool m_first = true;
    bool m_ended = false;
    RecordRead m_last = RecordRead::kEnd;
    std::string m_damage;
};

class RecordFileWriter
{
public:
    explicit RecordFileWriter(const RecordFileFormat& format) : m_format(format) {}
    RecordFileWriter(const RecordFileWriter&) = delete;
    RecordFileWriter& operator=(const RecordFileWriter&) = delete;

    // Appends one frame; the format's cipher is applied to a copy. A record of
    // 0 bytes or longer than the format's cap is refused (false): the reader
    // would not take it back.
    bool Add(const unsigned char* bytes, int length);
    // Appends the header frame (negative length) of a format that has one.
    bool AddHeader(const unsigned char* bytes, int length);
    // Writes the frames to path through "<path>.tmp" (mode 0600): written,
    // synced, renamed, folder synced. False (errno tells why) when any step
    // failed; the old file then stays as it was and the temporary file is gone.
    bool Commit(const char* path);

private:
    void AppendFrame(int32_t length, const unsigned char* bytes, int count);

    const RecordFileFormat& m_format;
    std::vector<unsigned char> m_bytes;
    bool m_refused = false;
};

// Opens path in reader. A missing file is no fault (false, errno ENOENT);
// a file that exists but cannot be opened is logged and kept aside as
// KeepDamagedRecordFile does (false, errno telling why).
bool OpenRecordFile(RecordFileReader& reader, const std::string& path);
// Moves a damaged or unreadable record file aside as "<path>.bad" before
// anything is written over it, so that the records it may still hold are not
// lost; logs why (when given) and where it went.
void KeepDamagedRecordFile(const std::string& path, const std::string& why);

// Writes count bytes to path through "<path>.tmp" (mode 0600): written,
// synced, renamed over the old file. False (errno tells why) when any step
// failed; the old file then stays as it was and the temporary file is gone.
bool ReplaceFileContents(const std::string& path, const void* bytes, size_t count);

// Writes path afresh in format with the records addRecords adds to the
// writer. When the file cannot be written the event log gets "Unable to
// create file: <path>" and the result is false; the old file stays as it was.
bool SaveRecordFile(const RecordFileFormat& format, const std::string& path,
                    const std::function<void(RecordFileWriter& writer)>& addRecords);

// A password field of a record (TIO tag): written in the secret store's
// protected form, or left out when the store has no usable key (it logs why).
unsigned char* PutRecordPassword(unsigned char* position, int tag, const char* plain);
// Reads a password field into out (size bytes): the protected form, or the
// plain text of older files, which sets *older (when given).
void GetRecordPassword(const unsigned char* record, int tag, char* out, int size, bool* older);
