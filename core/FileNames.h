#pragma once
// How file names are read: the known extensions, the members of RAR volume sets,
// PAR and PAR2 recovery sets, split files (".001") and transport-stream sections
// (".001.ts"), the normalised kind of a file-set extension, and the one function
// that turns a name from outside input into a single safe file name.
//
// All functions are pure text functions without state and safe on any thread.
// Letters compare ASCII case-insensitively. The "file-name part" of a path is the
// text after its last '/' or '\\'.
#include <array>
#include <string_view>

// Name buffers throughout the engine hold this many characters with the terminator.
inline constexpr int kFileNameSize = 400;
// Longest name a file system accepts; longer outside names are shortened.
inline constexpr int kMaxSafeNameBytes = 255;

// Extensions the program knows, lower case, in the order they are tried. "bin" and
// "mp2" appear twice; the order decides which one FindKnownExtension reports.
inline constexpr std::array<std::string_view, 87> kKnownExtensions = {
    "jpg", "mp3",  "mpg", "avi", "wmv", "jpeg", "mpeg", "rar",     "par",  "par2", "mov",  "flv",  "wav", "ra",  "rm",
    "exe", "rev",  "sfv", "mp4", "bin", "cue",  "qt",   "asf",     "wm",   "wma",  "mid",  "midi", "lqt", "shn", "m3u",
    "bin", "gif",  "jpe", "bmp", "nfo", "txt",  "mp2",  "sit",     "pdf",  "csv",  "m2v",  "m2p",  "m1v", "nzb", "swf",
    "svg", "flac", "srr", "ogg", "md5", "tar",  "mht",  "mpe",     "mpc",  "log",  "qp2",  "m4a",  "m4b", "iso", "mod",
    "mdz", "zip",  "png", "jp",  "mp2", "mp1",  "voc",  "au",      "snd",  "aif",  "aiff", "xm",   "img", "bup", "ifo",
    "vob", "ts",   "7z",  "mdf", "mds", "mkv",  "3gp",  "torrent", "divx", "m4v",  "url",  "epub"};

struct FileKindPair
{
    std::string_view extension;
    std::string_view kind;
};
// Extensions that stand for the same kind of file.
inline constexpr std::array<FileKindPair, 9> kFileKinds = {{{"jpg", "jpeg"},
                                                            {"jpe", "jpeg"},
                                                            {"jp", "jpeg"},
                                                            {"mpg", "mpeg"},
                                                            {"htm", "html"},
                                                            {"mpegv", "mpeg"},
                                                            {"aif", "aiff"},
                                                            {"tif", "tiff"},
                                                            {"mp3yenc", "mp3"}}};

// True when ext (any case) is one of kKnownExtensions.
bool IsKnownExtension(std::string_view ext);

// --- Extensions ---

// The last extension of the file-name part, leading blanks and tabs skipped; when it
// is all digits and the file name has two dots or more, the extension before it
// ("movie.avi.001" gives "avi"). Copied to buffer (size characters with the
// terminator), trailing characters below '!' removed, and with normalise passed
// through FileSetKind. Empty when the name has no dot. Returns buffer.
char* GetFileExtension(const char* name, char* buffer, int size, bool normalise);
// As GetFileExtension, widened to the whole suffix that names a set member:
// "movie.part01.rar" gives "part01.rar", "x.vol00+01.par2" gives "vol00+01.par2",
// "x.part02.vol03+04.par2" gives "part02.vol03+04.par2".
char* FileSetExtension(const char* name, char* buffer, int size, bool normalise);
// Cuts the dot and the file-set extension off name, in place.
char* StripFileSetExtension(char* name);
// The same on a copy of name in out (outSize characters with the terminator).
char* StripFileSetExtension(const char* name, char* out, int outSize);
// The kind of a file-set extension: "rar" for a RAR extension, "par" for a PAR one
// ("rev" excluded), an extension beginning with "part" unchanged, else the kinds
// table, else the extension itself. Returns a static text or extension itself.
const char* FileSetKind(const char* extension);
// Writes the kind to out, bounded; out may be extension itself.
char* FileSetKind(const char* extension, char* out, int outSize);
// Names longer than five characters whose last five hold a '.' followed by a known
// extension lose that extension, in place.
char* CutKnownExtension(char* name);
char* CutKnownExtension(const char* name, char* out, int outSize);
// For the text [start, end): the dot before the first known extension (table order)
// that ends exactly at end with its dot at or after start; null when there is none.
const char* FindKnownExtension(const char* start, const char* end);
// While the program shows pictures itself: the last extension is jpg, jpeg, jp or jpe.
bool IsJpegName(const char* name);
// Upper-cases name and turns a ".JPG", ".JPE" or ".JP" ending into ".JPEG" when
// size leaves room for it.
char* NormaliseJpegExtension(char* name, int size);
// Turns a text from outside input into one safe file name, in place. Only the part
// after the last '\\' or ':' is kept; '/' and '|' become '-'; control characters,
// '"', '%', '*', '<', '>' and '?' go; leading '-' and blanks go and blanks collapse;
// trailing characters below '!' go; "." and ".." are refused (empty, false); a
// leading '.' becomes '_'; a name over kMaxSafeNameBytes is shortened keeping its
// file-set extension. False also when the kept part had 400 characters or more
// (it is cleaned all the same).
bool CleanFileName(char* text);
// Trims blanks and control characters at both ends and drops a last extension that
// repeats the one before it ("a.jpg.jpg" becomes "a.jpg"), in place.
char* DropDoubledExtension(char* name);

// --- RAR sets ---

// "rar"; "part...rar"; or a letter R-Z followed by two digits ("r00", "s12").
bool IsRarExtension(const char* ext);
// "part", a digit, digits/'_'/blanks, '.', then "rar" or a text beginning with 'p'.
bool IsRarPartName(const char* ext);
// Volume number of a RAR extension: "rar" 0, "r00" 1 ... "z99" 900, "partN" N;
// -1 for anything else (or a number too large to be a volume).
int RarVolumeNumber(const char* ext);
// The inverse: "partNN" with partStyle, else ".rar", ".r00" ... ".z99"; empty
// outside the range. out holds outSize characters with the terminator.
char* RarVolumeExtension(int n, bool partStyle, char* out, int outSize);

// --- PAR and PAR2 sets ---

// True for the file-set extension of a PAR or PAR2 file ("par", "par2", "p01",
// "vol00+01.par2", "part1.par2"); "rev" counts only with withRev.
bool IsParFileName(const char* ext, bool withRev);
// Member number in a PAR set: "partN.rev" gives N, ".par" 0, ".pNN" NN+1; else -1.
int FileSetMemberNumber(const char* name);

// --- Split files and transport-stream sections ---

// The name ends in '.' and digits (blanks allowed) and has more than one '.'.
bool IsSplitFileName(const char* name);
// Value of a trailing ".digits" (trailing blanks ignored); -1 when there is none.
int NumericExtensionValue(const char* name);
// Cuts a trailing ".digits" off name; true when there was one.
bool CutNumericExtension(char* name);
// The last '.' (not the first character) is followed by "ts".
bool IsTsFileName(const char* name);
// text starts with digits followed by ".ts".
bool IsTsSectionName(const char* text);
// "clip.003.ts" 3, "clip.ts" 0, a name whose last extension does not begin with "ts" -1.
int TsSectionNumber(const char* name);
// "clip.003.ts" becomes "clip.ts", in place; other names unchanged.
char* TsBaseName(char* name);
// "clip.003.ts" becomes "clip", in place; other names unchanged.
char* CutTsSection(char* name);
