#pragma once
// Download orders from an .nzb file: each file of the .nzb becomes a search
// hit (its subject, poster, date, newsgroups, size and the Message-IDs of its
// parts) stored as a message of a group and queued for download, or only
// tagged. When asked, the RAR, PAR, transport-stream and split files of the
// .nzb first get post-processing file sets, so that they are repaired,
// extracted or joined once all are downloaded.
//
// These live at the post-processing layer (they reach the download engine
// and the file sets); the reader itself (decoding/NzbClass.h) stays below,
// so they are free functions over a parsed reader.
//
// The .nzb is untrusted: a file element is read only from its own children;
// Message-IDs and newsgroup names that could not be sent to a server as they
// are never reach a stored message.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/SearchHit.h"

class NzbClass;
class igclass;
struct NzbElement;
struct RdcSet;

// Option bits of a queueing request (the listener's tag 12; default 3).
constexpr int kNzbOptionFileSets = 1;     // make post-processing sets of RAR, PAR and split files
constexpr int kNzbOptionDeleteParts = 2;  // delete the part files after combining
constexpr int kNzbOptionTagOnly = 4;      // tag the files for later download instead of downloading now
constexpr int kNzbDefaultOptions = kNzbOptionFileSets | kNzbOptionDeleteParts;

// Size of the reply text QueueNzbFile writes: its sentences (about 200
// characters) and a folder's path (at most 399), within the 999 characters
// VantleNzb reads of a reply.
constexpr int kNzbReplyTextSize = 1000;

// Longest Message-ID and newsgroup name kept in a hit (without terminator).
constexpr int kNzbMaxMessageIdLength = 119;
constexpr int kNzbMaxGroupNameLength = 99;
// Highest part number a file may have; a file naming a higher one is skipped.
constexpr int kNzbMaxPartNumber = 8999;

// Reads the .nzb at path (plain storage), counts it and queues its files into
// the "Newsgroup Search" group (made when missing) with the option bits
// above. True when the files were queued: files, parts and size get the
// counts of the whole .nzb (those of NzbClass::Summarize, which may be more
// than the number queued) and text the success text "Vantle has begun
// downloading %d files with %d parts and a total size of %s.\r\nThe
// downloaded files will be in the Newsgroup Search message group.", then
// "\r\nThe files will be saved in the folder %s." with the full path of the
// folder the files go to (QueueFilesWithFolder), without its final '/'. False
// with the counts 0 and text the reason ("This is not a .nzb file", "Unable
// to open %s", "The contents of this .nzb file are not valid", "The syntax of
// this .nzb file is not correct", ...). A path of kPathSize bytes or more is
// refused ("Unable to open %s"). Any argument but path may be null.
bool QueueNzbFile(const char* path, int options, int* files, int* parts, int64_t* size, char* text, int textSize);

// Queues the files of a parsed .nzb into group: the per-.nzb folder when the
// configuration asks for one (nzbPath, may be null, names it; a new folder of
// the .nzb's name, numbered only when that name is taken), the file sets when
// fileSets is set (a set with PAR2 files always), one hit per file element, each stored (tagged when
// tagOnly, else queued) or, when group is the one shown in the message list,
// handed to the list in one group event (code 18) as a chain. Returns the
// number of files queued or handed over; 0 when the reader has no "nzb"
// element with a "file". An order queued for download whose files make no
// set gets one plain set of all its files, so that it ends as one job with
// its outcome (named after its one file, else after the .nzb); plain files
// that no plain set takes travel with the order's first RAR set, whose
// outcome covers them.
//
// The event's hits are linked by next, each carries its file set (fileSet,
// setIndex) and the tag-only flag, and the observer that takes them owns the
// hits and their sets: it stores them with StoreNzbHits (or frees them with
// FreeNzbHits). Hits no observer takes are freed with the event, sets and
// all; when the group has no observer, the hits are stored here.
int QueueFiles(NzbClass& nzb, igclass* group, const char* nzbPath, bool tagOnly, bool fileSets, bool deleteParts);
// QueueFiles, and folder receives the full path of the folder the files go
// to (the per-.nzb folder, else the group's files folder) with its final '/',
// or "" when nothing was queued before the folder was chosen.
int QueueFilesWithFolder(NzbClass& nzb, igclass* group, const char* nzbPath, bool tagOnly, bool fileSets,
                         bool deleteParts, std::string* folder);

// Stores each hit of the chain as a message of group (tagged, or queued for
// download unless the hit has kHitTagOnly), adds the stored records to their
// file sets, starts the sets that got a member and frees the chain and every
// set it names. Returns the number of hits stored.
int StoreNzbHits(igclass* group, SearchHit* chain);
// Frees the chain and the (unstarted) file sets its hits name.
void FreeNzbHits(SearchHit* chain);

// The hit of one "file" element, read from the element's own children only;
// subFolder (may be null or empty) is the per-.nzb folder. Null (logged) when
// the file has no "subject", no "groups" with a usable "group", no
// "segments" with a "segment", a segment without a number, or one numbered
// above kNzbMaxPartNumber.
//
// The Message-ID list is positional: part n (from 1; from 0 when there is a
// segment 0, kHitPart0) takes the n-th entry, and the part count is the
// highest number. A missing number, an empty text, or a text that is no
// Message-ID (one pair of enclosing brackets dropped; longer than
// kSmiMessageIdLength) leaves its entry empty ("<<"): a missing part. Of
// duplicate numbers the first wins. Newsgroup names that are no newsgroup
// name or hold '|' are left out, logged.
SearchHitPtr MakeSearchHit(const NzbElement* file, const char* subFolder);

// The file sets of the "file" elements from firstFile on (it and its
// following siblings): one per RAR/PAR base name, transport-stream recording
// and split file, newest first, each recording group, deleteParts and the
// base name (at most 399 characters) with its counts and numbers. The sets are not started: the caller
// adds the members' records and hands each to StartRdc (a set started
// without members would be processed at once).
std::vector<std::unique_ptr<RdcSet>> CreateFileSets(const NzbElement* firstFile, igclass* group, bool deleteParts);
