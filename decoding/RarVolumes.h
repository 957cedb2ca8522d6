#pragma once
// What the RAR extraction finds out about a volume set before the archive
// reader runs: the volumes' names, whether the set is encrypted and whether
// recovery volumes lie beside it. Names are plain paths; with stored set the
// files are looked up under their enciphered names and read through the
// stored-file cipher.
#include <cstdint>
#include <string>
#include <vector>

// The volumes of the set whose first volume is firstVolume, in order, up to
// the first one missing: old naming ".rar", ".r00" ... ".z99", or new naming
// ".partNN.rar" (the first volume's digit count kept). Only firstVolume when
// it is not a volume name. Empty when firstVolume itself is missing.
std::vector<std::string> RarSetVolumes(const char* firstVolume, bool stored);

// True when the file is a RAR archive whose data or headers are encrypted,
// as far as its headers show: a RAR 4 main header with encrypted headers, a
// RAR 4 file header with the password flag, a RAR 5 encryption header, or a
// RAR 5 file header carrying an encryption record. Unreadable or damaged
// headers end the walk with false (the extraction reports the damage).
bool RarVolumeIsEncrypted(const char* path, bool stored);

// True when a ".rev" recovery volume of the set of firstVolume lies in its folder.
bool RarSetHasRecoveryVolumes(const char* firstVolume, bool stored);

// One file of a RAR set as its headers describe it, in header order (every
// file header that does not continue a file from the volume before: folders
// and links included). crc is the whole file's CRC-32, from the header of its
// last part; complete is false when that part was not found or carries no
// CRC-32.
struct RarFileCheck
{
    int64_t size = 0;     // unpacked size
    uint32_t crc = 0;     // CRC-32 of the unpacked data
    bool stored = false;  // method "store": the data is the file itself
    bool complete = false;
};
// The files of the RAR 4 or RAR 5 set made of volumes, in order. Empty when
// a volume's headers cannot be read or do not add up.
std::vector<RarFileCheck> RarFileChecks(const std::vector<std::string>& volumes, bool stored);
