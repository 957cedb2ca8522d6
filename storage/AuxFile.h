#pragma once
// AuxFile: a side file of a record database ("MainIndex.vtl", "MpData.vtl",
// "MpIndex.vtl"): a 512-byte header in block 0 and, for the index files, the
// bit vector of blocks in use from block 1. The vector lives in memory under
// "AuxFile:BitvecCS" and is written by Flush.
#include <cstdint>

#include "core/Bitvec.h"
#include "core/NamedLock.h"
#include "storage/VTFile.h"

class CFio;

// Side-file kinds.
constexpr int kAuxMainIndex = 1;
constexpr int kAuxMpData = 3;
constexpr int kAuxMpIndex = 4;
// Side-file header flags.
constexpr uint32_t kAuxFlagsBase = 0x18;
constexpr uint32_t kAuxHasVector = 0x20;

class AuxFile
{
public:
    explicit AuxFile(CFio* owner) : m_owner(owner) {}
    AuxFile(const AuxFile&) = delete;
    AuxFile& operator=(const AuxFile&) = delete;

    // Creates the file with an empty header of kind and flags (0600).
    bool Create(const char* path, int kind, uint32_t flags);
    // Opens an existing side file and loads its header and vector. False when
    // the file is missing or its header is not a side-file header.
    bool Open(const char* path);
    void Close();
    VTFile& File() { return m_file; }

    // Takes (or with take false only finds) the first clear bit at or above
    // max(start, hint), growing the vector once when none is clear; 0 when none.
    int GetFreeBlock(bool take, int start);
    void SetFreeBlock(int i);
    void SetBitExpand(int i, int extra);
    bool BlockInUse(int i);
    int Findset(int i);
    int Countset();
    int Getsize();
    void Setsize(int bits);
    void Clearall();
    void Initialize(int bits);
    void InitializeHeader(int kind, uint32_t flags);
    // Writes header and vector when changed (with truncate, cut the file to
    // them), then syncs the file. True on success.
    bool Flush(bool truncate);
    // The highest set bit, -1 when none.
    int LastSet();
    bool IsChanged() const { return m_changed; }
    int GetKind() const { return m_kind; }
    uint32_t GetFlags() const { return m_flags; }
    int GetHint() const { return m_hint; }

private:
    void Changed();

    CFio* m_owner;
    VTFile m_file;
    Bitvec m_bits;
    NamedLock m_lock{"AuxFile:BitvecCS"};
    int m_hint = 1;
    int m_kind = 0;
    uint32_t m_flags = kAuxFlagsBase;
    bool m_changed = false;
};
