// Opening, closing and the block primitives of a record file.
#include "storage/CFio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/EventLog.h"
#include "core/NamedLockHold.h"
#include "core/TextUtil.h"
#include "core/memalloc.h"
#include "storage/AuxFile.h"
#include "storage/FioInternal.h"
#include "storage/VTFile.h"

// Opens, closes and syncs a record file, and reads, writes, takes and frees its blocks. The
// address selects the route: negative goes to the multipart data file, positive to the main file,
// through a block cache in the old layout. create and open fill the header fields and side files
// and set the open count last, the value by which other calls judge the file usable. A change goes
// through BeginChange, which puts the dirty flag on disk, and SafePoint clears that flag once
// everything else is synced. A failed block write sets the damaged flag, which keeps the header
// from becoming clean and leads to a rebuild at the next open.
std::atomic<bool> g_OldFormatOpened{false};

namespace {
// A sequential walk fetches this much of the main file per read.
constexpr int kReadAheadBytes = 256 * 1024;

// The global list of record files; the flush pass walks it.
NamedLock g_fiocs("fiocs");
// Head of a doubly linked list; new files go in front, and the head is the one whose m_prevFio is
// null. Guarded by g_fiocs.
CFio* g_firstFio = nullptr;

// Keeps the path through its last slash and appends name, so "a/b/New.vtl" with "MpData.vtl" gives
// "a/b/MpData.vtl". A path without a slash gives the bare name.
bool ReplaceName(const char* path, const char* name, char* out, int size)
{
    const char* slash = strrchr(path, '/');
    size_t folder = slash == nullptr ? 0 : static_cast<size_t>(slash - path + 1);
    // The 1 is the terminating zero. In the example above, 4 + 10 + 1 = 15 bytes must fit; on
    // failure out is left untouched.
    if (folder + strlen(name) + 1 > static_cast<size_t>(size))
        return false;
    memcpy(out, path, folder);
    strcpy(out + folder, name);
    return true;
}
}  // namespace

NamedLock& FioListLock() { return g_fiocs; }

// Takes no lock itself, like FioListNext: hold FioListLock() for the whole walk, because the
// destructor unlinks files under it.
CFio* FioListFirst() { return g_firstFio; }

CFio* FioListNext(CFio* fio) { return fio->m_nextFio; }

bool SideFilePath(const char* mainPath, const char* name, char* out)
{
    return ReplaceName(mainPath, name, out, kFioTextSize);
}

void FioRecordOut::Clear()
{
    if (seg0 != nullptr && seg0 != seg0Buffer)
        memfree(seg0);
    if (seg1 != nullptr)
        memfree(seg1);
    // The assignment below resets the whole struct, so what must survive is saved first and put
    // back after.
    const bool w0 = wantSeg0, w1 = wantSeg1;
    char* const buffer = seg0Buffer;
    const int bufferSize = seg0BufferSize;
    *this = FioRecordOut();
    wantSeg0 = w0;
    wantSeg1 = w1;
    seg0Buffer = buffer;
    seg0BufferSize = bufferSize;
}

CFio::CFio()
{
    const NamedLockHold hold(g_fiocs, "CFio constructor");
    m_nextFio = g_firstFio;
    if (g_firstFio != nullptr)
        g_firstFio->m_prevFio = this;
    g_firstFio = this;
}

CFio::~CFio()
{
    {
        // Unlinked before anything is closed, so that a walk of the list cannot reach a file that
        // is being torn down.
        const NamedLockHold hold(g_fiocs, "CFio destructor");
        if (m_prevFio != nullptr)
            m_prevFio->m_nextFio = m_nextFio;
        else
            g_firstFio = m_nextFio;
        if (m_nextFio != nullptr)
            m_nextFio->m_prevFio = m_prevFio;
    }
    if (IsOpen()) {
        // However many opens are outstanding, a count of 1 makes close take its last-close path
        // instead of only counting down.
        m_openCount.store(1);
        close(true);
    }
    StopDelThread();
    CloseFiles();
    FreeCache(this);
    // Requests still waiting in the queue belong to the file and are freed with it; next is read
    // before the node goes.
    while (m_queue != nullptr) {
        LockRequest* next = m_queue->next;
        delete m_queue;
        m_queue = next;
    }
}

void CFio::LogInvalid(int which)
{
    evlclass* log = g_EventLog.load();
    if (which == kInvalidHeader)
        LogEvent(log, kEventError, "Invalid record header for %s", m_displayName);
    else if (which == kInvalidContinuation)
        LogEvent(log, kEventError, "Invalid continution block for %s", m_displayName);
    else
        LogEvent(log, kEventError, "Invalid block on free list for %s", m_displayName);
}

void CFio::CloseFiles()
{
    // Works on the addresses of the members so each pointer can be nulled; a second call then
    // finds nothing to do.
    for (AuxFile** aux : {&m_mainIndex, &m_mpData, &m_mpIndex}) {
        if (*aux != nullptr) {
            (*aux)->Close();
            delete *aux;
            *aux = nullptr;
        }
    }
    if (m_main != nullptr) {
        m_main->Close();
        delete m_main;
        m_main = nullptr;
    }
}

// --- Header ---

bool CFio::WriteHeader(bool sync)
{
    unsigned char block[kFioBlockSize] = {};
    PutU32(block, kFhMagic, kFioMagic);
    PutI32(block, kFhVersion, 1);
    PutU32(block, kFhFlags, m_flags.load());
    // The side-file layout keeps no record list or free list in the header, so these three fields
    // are written as 0.
    PutI32(block, kFhFirst, m_sideFiles ? 0 : m_firstRecord);
    PutI32(block, kFhLast, m_sideFiles ? 0 : m_lastRecord);
    PutI32(block, kFhFreeHead, m_sideFiles ? 0 : m_freeHead);
    PutU32(block, kFhBlockSize, static_cast<uint32_t>(m_blockSize));
    PutU32(block, kFh28, m_field28);
    PutU32(block, kFhNextAcc, m_nextAccNum.load());
    PutI32(block, kFhEnd, m_endAddress);
    // Without sync the caller must flush the main file later, as SyncData does. On failure the
    // damaged flag is set in memory only, and m_headerChanged keeps its value.
    if (!m_main->Write(0, block, kFioBlockSize) || (sync && !m_main->Flush())) {
        m_flags.fetch_or(kFioDamaged);
        return false;
    }
    m_headerChanged = false;
    m_freedSinceHeader = 0;
    return true;
}

bool FioCheckFileHeader(const unsigned char* block, int got)
{
    // The length is tested first, so a short or failed read is rejected before any field is looked
    // at.
    if (got < 48 || GetU32(block, kFhMagic) != kFioMagic || GetI32(block, kFhVersion) > 1)
        return false;
    uint32_t size = GetU32(block, kFhBlockSize);
    if (size < 512 || size > 8192)
        return false;
    // Block-numbered files are positioned in 512-byte units whatever the field says.
    if ((GetU32(block, kFhFlags) & kFioBlockNumbered) != 0 && size != kFioBlockSize)
        return false;
    return true;
}

bool CFio::ReadHeader()
{
    unsigned char block[kFioBlockSize];
    int got = m_main->Read(0, block, kFioBlockSize);
    if (!FioCheckFileHeader(block, got))
        return false;
    m_flags.store(GetU32(block, kFhFlags));
    m_firstRecord = GetI32(block, kFhFirst);
    m_lastRecord = GetI32(block, kFhLast);
    m_freeHead = GetI32(block, kFhFreeHead);
    m_blockSize = static_cast<int32_t>(GetU32(block, kFhBlockSize));
    m_field28 = GetU32(block, kFh28);
    uint32_t next = GetU32(block, kFhNextAcc);
    // 0 cannot be handed out as an accession number, since WriteRec takes it to mean "use the next
    // one"; numbering then starts at 10000.
    m_nextAccNum.store(next == 0 ? 10000 : next);
    m_endAddress = GetI32(block, kFhEnd);
    m_sideFiles = (m_flags.load() & kFioSideFiles) != 0;
    m_blockNumbered = (m_flags.load() & kFioBlockNumbered) != 0;
    return true;
}

// --- Opening ---

bool CFio::OpenSideFiles(bool create)
{
    char path[kFioTextSize];
    struct Side
    {
        AuxFile** file;
        const char* name;
        int kind;
        uint32_t flags;
    } sides[] = {{&m_mainIndex, "MainIndex.vtl", kAuxMainIndex, kAuxFlagsBase | kAuxHasVector},
                 {&m_mpData, "MpData.vtl", kAuxMpData, kAuxFlagsBase},
                 {&m_mpIndex, "MpIndex.vtl", kAuxMpIndex, kAuxFlagsBase | kAuxHasVector}};
    // A missing "MpData.vtl" fails the open before any index is re-created.
    if (!create && (!SideFilePath(m_path, "MpData.vtl", path) || access(path, F_OK) != 0))
        return false;
    for (Side& side : sides) {
        if (!SideFilePath(m_path, side.name, path))
            return false;
        if (*side.file == nullptr)
            *side.file = new AuxFile(this);
        AuxFile* aux = *side.file;
        // An index that exists but does not open falls through to Create, just like a missing one.
        if (!create && aux->Open(path))
            continue;
        // The data file holds record contents that no other file can supply, so it is never
        // re-created beside an existing main file.
        if (!create && side.kind == kAuxMpData)
            return false;
        if (!aux->Create(path, side.kind, side.flags))
            return false;
        if (side.kind == kAuxMpData) {
            // Blocks 1 to 40 are written empty; allocation starts at block 40.
            unsigned char empty[40 * kFioBlockSize] = {};
            for (int i = 0; i < 40; i++)
                PutU16(empty + i * kFioBlockSize, 0, kFioBlockMagic);
            if (!aux->File().Write(1, empty, sizeof empty) || !aux->File().Flush())
                return false;
        }
        // A missing index beside an existing file: the blocks are the truth, so rebuild.
        if (!create)
            m_flags.fetch_or(kFioDamaged);
    }
    return true;
}

static bool PrepareFolder(const char* path)
{
    char folder[kFioTextSize];
    const char* slash = strrchr(path, '/');
    if (slash == nullptr || slash == path)
        return true;
    // A folder name of exactly the buffer size would leave no room for the terminating zero, hence
    // >= below.
    size_t n = static_cast<size_t>(slash - path);
    if (n >= sizeof folder)
        return false;
    memcpy(folder, path, n);
    folder[n] = 0;
    struct stat st;
    if (stat(folder, &st) == 0)
        return S_ISDIR(st.st_mode);
    if (!CreatePath(folder, false))
        return false;
    // Only a folder made here gets the private mode; one that already existed keeps its own.
    chmod(folder, 0700);
    return true;
}

static bool StoreNames(CFio* fio, char* pathOut, char* nameOut, const char* path, const char* displayName)
{
    (void)fio;
    if (path == nullptr || strlen(path) >= kFioTextSize)
        return false;
    // For example, a 395-character path ending in "/New.vtl" passes the length test above, but its
    // folder part of 388 plus 13 plus the zero makes 402, over the limit of 400.
    char probe[kFioTextSize];
    // The longest side-file name must fit too: a cut path names another file.
    if (!SideFilePath(path, "MainIndex.vtl", probe))
        return false;
    strcpy(pathOut, path);
    CopyString(nameOut, displayName != nullptr ? displayName : path, kFioTextSize);
    return true;
}

int CFio::create(IgBase* group, int groupNumber, const char* path, const char* displayName, int cacheBlocks)
{
    if (IsOpen())
        return 0;
    OpGuard guard(this, "create");
    if (!StoreNames(this, m_path, m_displayName, path, displayName) || !PrepareFolder(path))
        return 0;
    m_group = group;
    m_groupNumber = groupNumber;
    m_cacheBlocks = cacheBlocks < 2 ? 2 : cacheBlocks;
    m_main = new VTFile();
    if (!m_main->Open(m_path, true, true, this)) {
        CloseFiles();
        return 0;
    }
    m_sideFiles = true;
    m_blockNumbered = true;
    m_blockSize = kFioBlockSize;
    // The file is born dirty: until the first safe point a crash leads to a rebuild, and
    // BeginChange has no header to write.
    m_flags.store(kFioDirty | kFioBlockNumbered | kFioSideFiles);
    m_firstRecord = m_lastRecord = m_freeHead = 0;
    m_nextAccNum.store(1);
    m_endAddress = 1;
    m_field28 = 4096;
    m_position = 0;
    // The header goes last, so a main file with a valid header has had its side files created.
    if (!OpenSideFiles(true) || !WriteHeader(true)) {
        CloseFiles();
        return 0;
    }
    double now = GetFioNow();
    m_lastChange.store(now);
    m_lastFlush.store(now);
    // Stored last because IsOpen is read without the lock; a thread that sees 1 also sees the
    // finished fields.
    m_openCount.store(1);
    return 1;
}

int CFio::open(IgBase* group, int groupNumber, const char* path, const char* displayName, int cacheBlocks)
{
    // A further open ignores its arguments; each one needs its own close.
    if (IsOpen()) {
        m_openCount.fetch_add(1);
        return 1;
    }
    {
        OpGuard guard(this, "open");
        if (!StoreNames(this, m_path, m_displayName, path, displayName))
            return 0;
        m_group = group;
        m_groupNumber = groupNumber;
        // 0 or less gives 5, 1 is raised to 2, and larger values stand as given.
        m_cacheBlocks = cacheBlocks <= 0 ? 5 : (cacheBlocks < 2 ? 2 : cacheBlocks);
        m_main = new VTFile();
        if (!m_main->Open(m_path, false, true, this)) {
            CloseFiles();
            return 0;
        }
        // The layout is known only from the header, so the file is first opened in block mode;
        // address 0 is the same place in either mode.
        if (!ReadHeader()) {
            CloseFiles();
            return 0;
        }
        if (!m_blockNumbered) {
            // Byte-addressed: reopen in byte mode so positions are offsets.
            m_main->Close();
            if (!m_main->Open(m_path, false, false, this)) {
                CloseFiles();
                return 0;
            }
        }
        if (!m_sideFiles)
            g_OldFormatOpened.store(true);
        // With side files the end is the highest block used, so a size of 10 gives 9 and a size of
        // 0 or 1 gives 1. In the old layout the end is exclusive, so the size itself is taken.
        if (m_endAddress == 0) {
            int64_t size = m_main->GetSize();
            m_endAddress = static_cast<int32_t>(m_sideFiles ? (size > 1 ? size - 1 : 1) : size);
            WriteHeader(true);
        }
        if (m_sideFiles && !OpenSideFiles(false)) {
            CloseFiles();
            return 0;
        }
        if (!m_sideFiles)
            AllocCache(this);
        m_position = m_sideFiles ? 0 : -1;
        double now = GetFioNow();
        m_lastChange.store(now);
        m_lastFlush.store(now);
        m_openCount.store(1);
    }
    // Tested only after the side files are open, because re-creating a missing index sets the
    // damaged flag too.
    m_rebuiltAtOpen = (m_flags.load() & (kFioDamaged | kFioDirty)) != 0;
    if (m_rebuiltAtOpen) {
        LogEvent(g_EventLog.load(), kEventError, "Rebuilding %s", m_displayName);
        Rebuild();
    }
    return 1;
}

void CFio::close(bool lock)
{
    if (!IsOpen())
        return;
    if (m_openCount.load() > 1) {
        m_openCount.fetch_sub(1);
        return;
    }
    StopDelThread();
    if (lock)
        Enter("close");
    // An open that came in since the test above leaves the count over 1 here, and then this
    // decrement is all that happens. Otherwise the count is put back for SafePoint, which does
    // nothing on a file that is not open.
    if (m_openCount.fetch_sub(1) == 1) {
        m_openCount.fetch_add(1);
        SafePoint();
        // Set to 0 before the files go, so IsOpen is already false when m_main is deleted.
        m_openCount.store(0);
        CloseFiles();
        FreeCache(this);
    }
    if (lock)
        Leave();
}

// --- Blocks ---

bool CFio::IsValidAddress(int32_t address)
{
    if (address == 0)
        return false;
    if (m_sideFiles) {
        if (address > 0)
            return m_mainIndex->BlockInUse(address);
        // Blocks below 40 of the multipart data file never hold records: -39 is refused outright,
        // while -40 depends on its index bit.
        return -address >= kFioFirstMpBlock && m_mpIndex->BlockInUse(-address);
    }
    if (address < 0)
        return false;
    if (m_blockNumbered)
        return address >= 1 && address < m_endAddress;
    // Blocks start after the 512-byte header and follow at m_blockSize. With a block size of 1024,
    // offsets 512 and 1536 qualify but 1024 does not.
    return address >= kFioBlockSize && address < m_endAddress && (address - kFioBlockSize) % m_blockSize == 0;
}

bool CFio::ReadBlock(int32_t address, unsigned char* buffer, int bytes)
{
    if (address < 0) {
        if (m_mpData == nullptr)
            return false;
        // A short read counts as a failure; callers never get a partly filled block reported as
        // good.
        return m_mpData->File().Read(-address, buffer, bytes) == bytes;
    }
    if (!m_sideFiles)
        return CacheRead(address, buffer, bytes);
    // A walk in file order reads the main file a window of blocks at a time.
    if (m_readingAhead)
        return m_main->ReadAhead(address, buffer, bytes, kReadAheadBytes) == bytes;
    return m_main->Read(address, buffer, bytes) == bytes;
}

bool CFio::WriteBlock(int32_t address, const unsigned char* buffer, int bytes)
{
    // In the side-file layout address 0 is refused, because block 0 of the main file is the
    // header.
    bool ok;
    if (address < 0)
        ok = m_mpData != nullptr && m_mpData->File().Write(-address, buffer, bytes);
    else if (!m_sideFiles)
        ok = CacheWrite(address, buffer, bytes, false);
    else
        ok = address > 0 && m_main->Write(address, buffer, bytes);
    if (!ok)
        MarkDamaged();
    return ok;
}

// Writes consecutive blocks in one call. A negative run counts away from zero: first -50 with 3
// blocks fills -50, -51 and -52. It bypasses the old layout's cache, so it is for the side-file
// layout only.
bool CFio::WriteRun(int32_t first, const unsigned char* buffer, int blocks)
{
    bool ok;
    if (first < 0)
        ok = m_mpData->File().Write(-first, buffer, blocks * kFioBlockSize);
    else
        ok = m_main->Write(first, buffer, blocks * kFioBlockSize);
    if (!ok)
        MarkDamaged();
    return ok;
}

int32_t CFio::TakeBlock(bool inMpData)
{
    if (!m_sideFiles)
        return OldTakeBlock();
    if (inMpData) {
        // Index positions are positive, so the result is negated to form an address; 0 means that
        // no block was obtained.
        int i = m_mpIndex->GetFreeBlock(true, kFioFirstMpBlock);
        return i == 0 ? 0 : -i;
    }
    int i = m_mainIndex->GetFreeBlock(true, 1);
    // The new end is only noted here and reaches the disk with the next SyncData, which saves a
    // header write per block.
    if (i > m_endAddress) {
        m_endAddress = i;
        m_headerChanged = true;
    }
    return i;
}

// Asks as TakeBlock does but without taking: the block is not reserved, and a later TakeBlock may
// return another. The old layout gives 0.
int32_t CFio::PeekBlock(bool inMpData)
{
    if (!m_sideFiles)
        return 0;
    if (inMpData) {
        int i = m_mpIndex->GetFreeBlock(false, kFioFirstMpBlock);
        return i == 0 ? 0 : -i;
    }
    return m_mainIndex->GetFreeBlock(false, 1);
}

bool CFio::TakeSpecificBlock(int32_t address)
{
    if (address < 0)
        m_mpIndex->SetBitExpand(-address, 4096);
    else {
        m_mainIndex->SetBitExpand(address, 4096);
        if (address > m_endAddress) {
            m_endAddress = address;
            m_headerChanged = true;
        }
    }
    return true;
}

bool CFio::FreeBlock(int32_t address)
{
    if (!m_sideFiles)
        return OldFreeBlock(address);
    // The block is overwritten before its index bit is cleared. A rebuild goes by the blocks, so
    // old contents would bring the record back, and clearing the bit first could let a new owner's
    // data be wiped. The bit is cleared even when the write fails; the file is then marked
    // damaged.
    unsigned char empty[kFioBlockSize] = {};
    PutU16(empty, 0, kFioBlockMagic);
    bool ok = WriteBlock(address, empty, kFioBlockSize);
    if (address < 0)
        m_mpIndex->SetFreeBlock(-address);
    else
        m_mainIndex->SetFreeBlock(address);
    return ok;
}

// --- Safety ---

void CFio::NoteChange()
{
    m_unsynced.store(true);
    // Inside an operation the change is stamped when the operation ends: one
    // clock read per operation instead of one per changed block or bit.
    if (m_opActive.load(std::memory_order_relaxed))
        m_changeInOp.store(true);
    else
        m_lastChange.store(GetFioNow());
}

// Must succeed before the first block is written. Once the file is dirty, further calls cost no
// disk access.
bool CFio::BeginChange()
{
    if (!IsOpen())
        return false;
    NoteChange();
    if ((m_flags.load() & kFioDirty) != 0)
        return true;
    // The dirty mark reaches the disk before any block of a clean file changes,
    // so a crash in the middle of what follows is always rebuilt.
    m_flags.fetch_or(kFioDirty);
    if (!WriteHeader(true))
        return false;
    return true;
}

void CFio::MarkDirty()
{
    if (!IsOpen())
        return;
    if ((m_flags.load() & kFioDirty) == 0)
        BeginChange();
    else
        NoteChange();
}

void CFio::MarkDamaged()
{
    // fetch_or returns the earlier flags, so only the first call goes on to write the header, and
    // a nested call from a failing write returns at once.
    if ((m_flags.fetch_or(kFioDamaged) & kFioDamaged) != 0 || m_main == nullptr || !m_main->IsOpen())
        return;
    if (!m_sideFiles)
        CacheFlush();
    WriteHeader(false);
}

bool CFio::SyncData()
{
    // Cleared before the work starts, so a change noted during the sync sets it again and is
    // caught by the next one.
    if (!m_unsynced.exchange(false) && !m_headerChanged)
        return true;
    if (m_hooks != nullptr && !m_hooks->BeforeSync()) {
        m_unsynced.store(true);
        return false;
    }
    // Each step below is written as "step && ok", so that it still runs after an earlier one has
    // failed.
    bool ok = true;
    if (!m_sideFiles)
        ok = CacheFlush() && ok;
    // Written before the flush below, so one flush covers both the data and the header.
    if (m_headerChanged)
        ok = WriteHeader(false) && ok;
    ok = m_main->Flush() && ok;
    if (m_mpData != nullptr)
        ok = m_mpData->File().Flush() && ok;
    if (!ok)
        m_unsynced.store(true);
    return ok;
}

bool CFio::SafePoint()
{
    if (!IsOpen())
        return false;
    bool ok = true;
    if (!m_sideFiles)
        ok = OldReturnFreeCache() && ok;
    ok = SyncData() && ok;
    for (AuxFile* aux : {m_mainIndex, m_mpData, m_mpIndex})
        if (aux != nullptr)
            ok = aux->Flush(true) && ok;
    // Only when every byte above is on disk may the header say clean.
    if (ok && (m_flags.load() & kFioDamaged) == 0) {
        // Cleared in memory first because WriteHeader writes m_flags as they stand. If that write
        // fails, the earlier flags come back with the damaged flag added.
        uint32_t before = m_flags.fetch_and(~kFioDirty);
        if (!WriteHeader(true)) {
            m_flags.store(before | kFioDamaged);
            ok = false;
        }
    } else {
        // A damaged file keeps its flags and reports failure even when every sync worked; only a
        // rebuild can make it clean.
        ok = false;
    }
    // Stamped after a failure as well, so the flush timing starts afresh either way.
    double now = GetFioNow();
    m_lastChange.store(now);
    m_lastFlush.store(now);
    return ok;
}

// --- Header values ---

uint32_t CFio::GetNextAccNum() const { return IsOpen() ? m_nextAccNum.load() : 0; }

uint32_t CFio::GetFileFlags() const { return IsOpen() ? m_flags.load() : 0; }

void CFio::SetFileFlags(uint32_t flags)
{
    // Changes memory only; m_headerChanged makes the next SyncData write the header even when no
    // block has changed.
    if (m_flags.exchange(flags) != flags)
        m_headerChanged = true;
}

int CFio::CountRecords()
{
    if (!IsOpen())
        return 0;
    if (!m_sideFiles)
        return 1;
    // Bit 0 stands for the header block, not a record: 7 set bits including bit 0 give 6.
    int n = m_mainIndex->Countset();
    return m_mainIndex->BlockInUse(0) ? n - 1 : n;
}

void DeleteSideFiles(const char* path)
{
    char side[kFioTextSize];
    EraseFile(path);
    // A side path that does not fit is skipped; create and open refuse such a path, so no side
    // file can exist under it.
    for (const char* name : {"MainIndex.vtl", "MpData.vtl", "MpIndex.vtl"})
        if (SideFilePath(path, name, side))
            EraseFile(side);
}
