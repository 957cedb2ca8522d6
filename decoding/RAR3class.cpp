#include "decoding/RAR3class.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/EventLog.h"
#include "core/FileNames.h"
#include "core/NamedLock.h"
#include "core/NamedLockHold.h"
#include "core/ProgramFlags.h"
#include "core/Protection.h"
#include "core/eioclass.h"
#include "decoding/Crc32.h"
#include "decoding/RarVolumes.h"

namespace {

// Passes of Extract: the first, and one after a repair; the bound only keeps
// a misbehaving repair from looping.
constexpr int kMaxPasses = 20;
// ExtractVolumes: the reader met an end-of-archive block before the last volume.
constexpr int kRarMoreVolumes = 100;
// Bytes the archive reader gets from one read callback.
constexpr int64_t kReadBlock = 1 << 20;

// Names the extracting thread uses in the C.UTF-8 locale: in the C locale the
// RAR 4 reader turns Unicode names into warnings without a name.
class Utf8Locale
{
public:
    Utf8Locale()
    {
        m_locale = ::newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (m_locale)
            m_previous = ::uselocale(m_locale);
    }
    ~Utf8Locale()
    {
        if (m_locale) {
            ::uselocale(m_previous);
            ::freelocale(m_locale);
        }
    }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

private:
    locale_t m_locale = static_cast<locale_t>(nullptr);
    locale_t m_previous = static_cast<locale_t>(nullptr);
};

void DeleteStoredOrPlain(const char* path, bool stored)
{
    char name[kPathSize];
    if (std::strlen(path) >= sizeof(name))
        return;
    if (stored)
        EncryptPathName(path, name);
    else
        std::snprintf(name, sizeof(name), "%s", path);
    EraseFile(name);
}

// The entry's name without any folder: the part after the last '/', '\\' or ':'.
const char* BareName(const char* name)
{
    const char* bare = name;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':')
            bare = p + 1;
    return bare;
}

class ArchiveHandle
{
public:
    ArchiveHandle() : m_archive(archive_read_new()) {}
    ~ArchiveHandle()
    {
        if (m_archive)
            archive_read_free(m_archive);
    }
    ArchiveHandle(const ArchiveHandle&) = delete;
    ArchiveHandle& operator=(const ArchiveHandle&) = delete;
    archive* Get() const { return m_archive; }

private:
    archive* m_archive;
};

}  // namespace

// One volume as the archive reader sees it: read, skip, seek and switch run
// on an eioclass opened with the set's cipher flag; the reader never opens a
// file itself.
struct RAR3class::Reader
{
    RAR3class* owner = nullptr;
    std::string path;
    int index = 0;
    int count = 1;
    std::unique_ptr<eioclass> file;
    std::unique_ptr<unsigned char[]> buffer;
    bool opened = false;

    bool OpenVolume()
    {
        if (file && file->IsOpen())
            return true;
        file = std::make_unique<eioclass>();
        if (!file->Open(path.c_str(), "rb", owner->m_encryptedStorage, owner->m_encryptedStorage, false)) {
            file.reset();
            return false;
        }
        opened = true;
        if (!buffer)
            buffer = std::make_unique<unsigned char[]>(kReadBlock);
        std::snprintf(owner->m_currentVolume, sizeof(owner->m_currentVolume), "%s", path.c_str());
        if (owner->m_onVolume)
            owner->m_onVolume(owner->m_user, path.c_str());
        if (owner->m_onProgress)
            owner->m_onProgress(owner->m_user, count > 0 ? index * 100 / count : -1);
        return true;
    }
    void CloseVolume()
    {
        if (file)
            file->Close();
        file.reset();
    }

    static int Open(archive* a, void* data)
    {
        auto* self = static_cast<Reader*>(data);
        if (self->OpenVolume())
            return ARCHIVE_OK;
        archive_set_error(a, ENOENT, "Cannot open the volume");
        return ARCHIVE_FATAL;
    }
    static la_ssize_t Read(archive* a, void* data, const void** out)
    {
        auto* self = static_cast<Reader*>(data);
        if (!self->OpenVolume()) {
            archive_set_error(a, EIO, "Cannot open the volume");
            return -1;
        }
        const int64_t got = self->file->Read(self->buffer.get(), kReadBlock);
        *out = self->buffer.get();
        return static_cast<la_ssize_t>(got);
    }
    static la_int64_t Skip(archive*, void* data, la_int64_t request)
    {
        auto* self = static_cast<Reader*>(data);
        if (!self->OpenVolume() || request <= 0)
            return 0;
        const int64_t position = self->file->GetPosition();
        const int64_t length = self->file->GetLength();
        const int64_t target = request > length - position ? length : position + request;
        self->file->Seek(target, 0);
        return self->file->GetPosition() - position;
    }
    static la_int64_t Seek(archive* a, void* data, la_int64_t offset, int whence)
    {
        auto* self = static_cast<Reader*>(data);
        if (!self->OpenVolume()) {
            archive_set_error(a, EIO, "Cannot open the volume");
            return ARCHIVE_FATAL;
        }
        const int origin = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? 1 : 2;
        const int64_t before = self->file->GetPosition();
        self->file->Seek(offset, origin);
        const int64_t expected = origin == 0 ? offset : origin == 1 ? before + offset : -1;
        if (expected >= 0 && self->file->GetPosition() != expected)
            return ARCHIVE_FATAL;
        return self->file->GetPosition();
    }
    static int Close(archive*, void* data)
    {
        static_cast<Reader*>(data)->CloseVolume();
        return ARCHIVE_OK;
    }
    static int Switch(archive* a, void* from, void* to)
    {
        if (from)
            static_cast<Reader*>(from)->CloseVolume();
        return to ? Open(a, to) : ARCHIVE_OK;
    }
};

// One extraction or repair at a time in the whole program.
NamedLock& RAR3class::RarLock()
{
    static NamedLock lock("RARcs");
    return lock;
}

RAR3class::RAR3class() = default;
RAR3class::~RAR3class() = default;

bool RAR3class::SetDestFolder(const char* path)
{
    m_destFolder[0] = 0;
    if (!path)
        return true;
    const size_t length = std::strlen(path);
    const bool slash = length > 0 && path[length - 1] != '/';
    if (length + (slash ? 1 : 0) >= sizeof(m_destFolder))
        return false;
    std::snprintf(m_destFolder, sizeof(m_destFolder), "%s%s", path, slash ? "/" : "");
    return true;
}

void RAR3class::SetArchivePath(const char* path)
{
    std::snprintf(m_archivePath, sizeof(m_archivePath), "%s", path ? path : "");
}

void RAR3class::ReportMessage(const char* format, ...)
{
    char text[1000];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    size_t length = std::strlen(text);
    while (length > 0 && static_cast<unsigned char>(text[length - 1]) <= ' ')
        text[--length] = 0;
    if (m_onMessage)
        m_onMessage(m_user, text);
}

void RAR3class::ReportError(const char* text)
{
    if (m_onError)
        m_onError(m_user, text);
}

void RAR3class::FirstVolumePath(char* path, bool encryptedStorage)
{
    char ext[64];
    FileSetExtension(path, ext, sizeof(ext), false);
    const int number = RarVolumeNumber(ext);
    const bool partStyle = IsRarPartName(ext);
    if (number < 0 || number == 0 || (number == 1 && partStyle))
        return;
    const size_t length = std::strlen(path);
    const size_t extLength = std::strlen(ext);
    if (extLength + 1 > length)
        return;
    char first[kPathSize];
    std::snprintf(first, sizeof(first), "%s", path);
    char* extension = first + (length - extLength);
    if (partStyle) {
        // A name like "xpart03.rar" has no ".part" before its number: left alone.
        if (extension == first || extension[-1] != '.')
            return;
        char* digit = extension + 4;
        char* last = digit;
        while (*last >= '0' && *last <= '9')
            ++last;
        if (last == digit)
            return;
        for (char* p = digit; p < last - 1; ++p)
            *p = '0';
        last[-1] = '1';
    } else {
        if (extLength != 3)
            return;
        const bool upper = extension[0] >= 'A' && extension[0] <= 'Z';
        std::memcpy(extension, upper ? "RAR" : "rar", 3);
    }
    eioclass probe;
    if (probe.Open(first, "rb", encryptedStorage, encryptedStorage, false)) {
        probe.Close();
        std::snprintf(path, kPathSize, "%s", first);
    }
}

void RAR3class::FirstVolumePath() { FirstVolumePath(m_archivePath, m_encryptedStorage); }

void RAR3class::DeleteListedFiles(const char*)
{
    for (const std::string& path : m_deleteList)
        DeleteStoredOrPlain(path.c_str(), m_encryptedStorage);
    m_deleteList.clear();
}

bool RAR3class::ProbeEncrypted(const std::vector<std::string>& volumes)
{
    for (const std::string& volume : volumes)
        if (RarVolumeIsEncrypted(volume.c_str(), m_encryptedStorage))
            return true;
    return false;
}

// One pass of the archive reader over the set:
//   1. the volumes from the first up to the first missing, probed for encryption;
//   2. every header up to the end of the archive; regular entries are written
//      whole under their bare, safe names, everything else skipped;
//   3. success only when the end was reached with no warning and every data
//      read and every write (Close included) succeeded. The file being written
//      when anything fails is deleted.
int RAR3class::ExtractAll()
{
    Utf8Locale utf8;
    m_hasRecoveryVolumes = RarSetHasRecoveryVolumes(m_archivePath, m_encryptedStorage);
    const std::vector<std::string> volumes = RarSetVolumes(m_archivePath, m_encryptedStorage);
    if (volumes.empty()) {
        LogEvent(g_EventLog, kEventError, "RAR archive %s cannot be opened", m_archivePath);
        return kRarFailed;
    }
    if (ProbeEncrypted(volumes))
        return kRarEncrypted;
    // The archive reader checks the CRC-32 of compressed data only; stored
    // entries are checked here against their headers.
    m_fileChecks = RarFileChecks(volumes, m_encryptedStorage);
    m_entryIndex = 0;
    if (!m_destFolder[0])
        return kRarBadDestination;

    std::vector<std::unique_ptr<Reader>> readers;
    for (size_t i = 0; i < volumes.size(); ++i) {
        auto reader = std::make_unique<Reader>();
        reader->owner = this;
        reader->path = volumes[i];
        reader->index = static_cast<int>(i);
        reader->count = static_cast<int>(volumes.size());
        readers.push_back(std::move(reader));
    }

    // The archive reader ends a RAR 4 set at a volume's end-of-archive block
    // when no file runs on into the next volume; reading then goes on with a
    // new reader from the first volume not yet opened.
    size_t from = 0;
    for (;;) {
        const int result = ExtractVolumes(readers, from);
        if (result != kRarMoreVolumes)
            return result;
        size_t next = readers.size();
        for (size_t i = readers.size(); i-- > from;)
            if (readers[i]->opened) {
                next = i + 1;
                break;
            }
        if (next <= from || next >= readers.size())
            return kRarFailed;
        from = next;
    }
}

int RAR3class::ExtractVolumes(std::vector<std::unique_ptr<Reader>>& readers, size_t from)
{
    ArchiveHandle handle;
    archive* a = handle.Get();
    if (!a)
        return kRarFailed;
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
    archive_read_set_open_callback(a, Reader::Open);
    archive_read_set_read_callback(a, Reader::Read);
    archive_read_set_skip_callback(a, Reader::Skip);
    archive_read_set_seek_callback(a, Reader::Seek);
    archive_read_set_close_callback(a, Reader::Close);
    archive_read_set_switch_callback(a, Reader::Switch);
    archive_read_set_callback_data(a, readers[from].get());
    for (size_t i = from + 1; i < readers.size(); ++i)
        archive_read_append_callback_data(a, readers[i].get());
    if (archive_read_open1(a) != ARCHIVE_OK) {
        LogEvent(g_EventLog, kEventError, "RAR archive %s: %s", m_archivePath,
                 archive_error_string(a) ? archive_error_string(a) : "cannot be read");
        return kRarFailed;
    }

    int result = kRarFailed;
    int entries = 0;
    for (;;) {
        if (g_Stopping.load(std::memory_order_acquire)) {
            result = kRarCancelled;
            break;
        }
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(a, &entry);
        if (status == ARCHIVE_EOF) {
            // Volumes left unread hold more files, unless this reader found none:
            // then the set really ends early and its files are untold.
            if (!readers.back()->opened) {
                if (entries > 0) {
                    result = kRarMoreVolumes;
                    break;
                }
                LogEvent(g_EventLog, kEventError, "RAR archive %s ended before its last volume %s", m_archivePath,
                         readers.back()->path.c_str());
                break;
            }
            result = 0;
            break;
        }
        if (status != ARCHIVE_OK) {
            const char* error = archive_error_string(a);
            LogEvent(g_EventLog, kEventError, "RAR archive %s: %s", m_archivePath, error ? error : "damaged header");
            // A RAR 4 set with enciphered headers stops at its first one.
            if (error && std::strstr(error, "encryption"))
                result = kRarEncrypted;
            break;
        }
        ++entries;
        const RarFileCheck* check = m_entryIndex < m_fileChecks.size() ? &m_fileChecks[m_entryIndex] : nullptr;
        ++m_entryIndex;
        // A header walk that does not match the reader's entries checks nothing.
        if (check && (!check->stored || !check->complete || !archive_entry_size_is_set(entry) ||
                      archive_entry_size(entry) != check->size))
            check = nullptr;
        const char* name = archive_entry_pathname(entry);
        if (!name)
            name = "";
        // Hard links carry no data of their own; folders, links and devices are never made.
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry)) {
            LogEvent(g_EventLog, kEventNote, "RAR archive %s: %s is not a regular file and is skipped", m_archivePath,
                     name);
            continue;
        }
        if (archive_entry_is_data_encrypted(entry) || archive_entry_is_metadata_encrypted(entry)) {
            result = kRarEncrypted;
            break;
        }
        const int written = ExtractEntry(a, name, check);
        if (written != 0) {
            result = written;
            break;
        }
    }
    archive_read_close(a);
    // The reader closes the volume it holds; a volume it never reached stays closed.
    for (size_t i = from; i < readers.size(); ++i)
        readers[i]->CloseVolume();
    return result;
}

int RAR3class::ExtractEntry(archive* a, const char* name, const RarFileCheck* check)
{
    char target[kPathSize];
    if (!JoinSafePath(m_destFolder, BareName(name), target, sizeof(target))) {
        LogEvent(g_EventLog, kEventError, "RAR archive %s: no safe name fits for %s", m_archivePath, name);
        return kRarBadDestination;
    }
    eioclass out;
    char fullPath[kPathSize], fileName[kPathSize], storedPath[kPathSize];
    if (!out.CreateNewFileBuffered(target, fullPath, fileName, storedPath, m_encryptedStorage, m_encryptedStorage)) {
        LogEvent(g_EventLog, kEventError, "RAR archive %s: cannot create %s", m_archivePath, target);
        return kRarFailed;
    }
    m_writtenBytes = 0;
    if (m_onFileCreated)
        m_onFileCreated(m_user, fullPath);
    bool ok = true;
    uint32_t crc = 0;
    for (;;) {
        if (g_Stopping.load(std::memory_order_acquire)) {
            out.Close();
            EraseFile(storedPath);
            return kRarCancelled;
        }
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(a, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK || offset < m_writtenBytes) {
            const char* error = archive_error_string(a);
            LogEvent(g_EventLog, kEventError, "RAR archive %s: %s: %s", m_archivePath, name,
                     error ? error : "damaged data");
            ok = false;
            break;
        }
        // A gap the reader leaves is a run of zero bytes.
        static const unsigned char zeros[65536] = {};
        while (ok && m_writtenBytes < offset) {
            const int64_t n = offset - m_writtenBytes < static_cast<int64_t>(sizeof(zeros))
                                  ? offset - m_writtenBytes
                                  : static_cast<int64_t>(sizeof(zeros));
            ok = out.Write(zeros, n);
            crc = Crc32Update(crc, zeros, static_cast<size_t>(n));
            m_writtenBytes += n;
        }
        if (!ok || !out.Write(block, static_cast<int64_t>(size))) {
            ok = false;
            break;
        }
        crc = Crc32Update(crc, block, size);
        m_writtenBytes += static_cast<int64_t>(size);
    }
    if (ok && check && (m_writtenBytes != check->size || crc != check->crc)) {
        LogEvent(g_EventLog, kEventError, "RAR archive %s: %s: File CRC error", m_archivePath, name);
        ok = false;
    }
    if (!out.Close() || !ok) {
        if (ok)
            LogEvent(g_EventLog, kEventError, "RAR archive %s: writing %s failed", m_archivePath, fullPath);
        EraseFile(storedPath);
        return kRarFailed;
    }
    if (m_onFileDone)
        m_onFileDone(m_user, m_writtenBytes);
    return 0;
}

// Extract: the lock, the first volume, then passes until one succeeds; after
// the first failed pass the set is repaired once from its PAR2 files and the
// pass is made again from the first volume. An encrypted set fails at once.
int RAR3class::Extract(const char* archivePath)
{
    if (IsWindowThread())
        return kRarWrongThread;
    const NamedLockHold hold(RarLock(), "Extract");
    SetArchivePath(archivePath);
    FirstVolumePath();
    int result = kRarFailed;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        result = ExtractAll();
        if (result == 0 || result == kRarCancelled || result == kRarBadDestination)
            break;
        if (result == kRarEncrypted) {
            ReportError(kRarEncryptedText);
            break;
        }
        if (m_parRepairTried) {
            LogEvent(g_EventLog, kEventError, "RAR decompression of %s failed", m_archivePath);
            break;
        }
        LogEvent(g_EventLog, kEventNote, "Attempting PAR correction for %s", m_archivePath);
        if (m_onReset)
            m_onReset(m_user);
        if (!RepairWithPar(true)) {
            // A repair that the program's stop ended is a cancelled job, not a damaged set.
            if (g_Stopping.load(std::memory_order_acquire)) {
                result = kRarCancelled;
                break;
            }
            LogEvent(g_EventLog, kEventError, "PAR correction for %s failed", m_archivePath);
            break;
        }
        LogEvent(g_EventLog, kEventNote, "PAR correction for %s succeeded. Retrying RAR decompression.", m_archivePath);
        ReportMessage("Decompressing RAR files...");
        if (m_onReset)
            m_onReset(m_user);
        FirstVolumePath();
    }
    if (result != 0 && result != kRarEncrypted && result != kRarCancelled) {
        ReportError(kRarDamagedText);
        if (m_hasRecoveryVolumes)
            ReportError(kRarRecoveryVolumesText);
    }
    DeleteListedFiles("RAR3class::ExtractDel");
    return result;
}
