#pragma once
// The result codes of the file-set download offers (CRARcheck, CRARstart,
// CSplitFileStart, CTsFileStartDlg). The low byte says what to do; the bits
// above it are the options the set queueing takes.
#include <cstdint>

// ---- Low byte --------------------------------------------------------------
inline constexpr int kSetDeclined = 0;    // an incomplete RAR archive was not wanted after the warning: do nothing
inline constexpr int kSetCancel = 2;      // split and transport-stream offers cancelled: do nothing
inline constexpr int kSetRarCancel = 10;  // a RAR offer cancelled: do nothing
inline constexpr int kSetDownload = 11;   // download now (a complete RAR set with nothing to fetch: decompress now)
inline constexpr int kSetMark = 12;       // RAR sets: mark the files for later download
inline constexpr int kSetDelete = 13;     // RAR sets: delete every part of the archive (the user confirmed)
inline constexpr int kSetActionMask = 0xFF;

// ---- Option bits -------------------------------------------------------------
inline constexpr int kSetWithPar = 0x10000;        // download the PAR sections too
inline constexpr int kRarDecompress = 0x20000;     // RAR: combine and decompress when the downloads finish
inline constexpr int kSplitCombine = 0x40000;      // split: combine after downloading
inline constexpr int kSplitDeleteParts = 0x80000;  // split: also delete the parts after combining
inline constexpr int kSplitWithZero = 0x100000;    // split: include the ".000" section
inline constexpr int kSetAlwaysVerify = 0x200000;  // always verify with PAR (only with kSetWithPar)
inline constexpr int kTsCombine = 0x400000;        // transport stream: combine after downloading
inline constexpr int kTsDeleteParts = 0x800000;    // transport stream: also delete the parts after combining

// The action of a result code (its low byte).
inline constexpr int SetAction(int code) { return code & kSetActionMask; }
