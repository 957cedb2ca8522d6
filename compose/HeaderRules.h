#pragma once
// The rules behind the header dialog that need no window: the typed-address
// test, the subject's trim, the normalising of custom header lines and the
// order in which attachments are shown and sent.
#include <string>

#include "compose/ComposeHeader.h"

// A typed e-mail address is taken when it has exactly one '@', at least one
// '.', and no blank, control character, '<' or '>' (it reaches a header line
// as it is).
bool IsTypedEmailAddress(const std::string& address);

// The subject as it is stored: trailing blanks and control characters cut.
std::string TrimSubject(const std::string& subject);

// Custom header lines as typed, made fit for the header: at each line break
// the blanks before it are cut and the break with every further CR, LF and
// blank after it becomes one CR LF; leading tabs, CR, LF and blanks of the
// whole text and its trailing blanks, CR and LF are cut; one CR LF ends the
// result. Empty when nothing is left.
std::string NormaliseCustomHeaders(const std::string& typed);

// The file-name part of an attachment path (after the last '/').
std::string AttachmentFileName(const std::string& path);

// The rank of an attachment's extension in the sending order: srr 3, nfo 4,
// sfv 6, doc 8, txt 10, jpg/jpe/jp 12, gif 14, rar 50, par 52, nzb 54, any
// other 20 (case ignored).
int AttachmentExtensionRank(const std::string& fileName);

// Puts the attachments into their showing and sending order: by the stem of
// the file name (up to its first '.', case ignored), then by the rank of the
// extension, then by the whole file name (case ignored).
void SortAttachments(AttachmentList* list);

// True when text contains part, case ignored (ASCII).
bool ContainsNoCase(const std::string& text, const char* part);
