#pragma once
// Signatures: named blocks of text the composer appends to a message, kept in
// "Signatures.dat" (plain records, see compose/RecordFile.h). The list's first
// entry is always "(none)", which has no text, stands for no signature, is
// never written and never shown in the list dialog; the others follow sorted
// by name without regard to case. The list is loaded on first use and lives
// until shutdown; the window thread alone uses it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kNoSignatureName = "(none)";

struct Signature
{
    static constexpr int kNameSize = 25;  // 24 characters and the NUL
    static constexpr int kBlankLineFlag = 1;
    static constexpr int kSeparatorFlag = 2;

    char name[kNameSize] = {};                        // tag 10, the key identities store
    std::optional<std::string> text;                  // tag 11, lines ended by CR LF; none only for "(none)"
    int32_t flags = kBlankLineFlag | kSeparatorFlag;  // tag 12

    // Puts the entry into the list at its sorted place after "(none)" and
    // returns its position ("(none)" counts).
    static int Insert(std::unique_ptr<Signature> entry);
    // Takes the entry out of the list without deleting it (null when not listed).
    static std::unique_ptr<Signature> Unlink(const Signature* entry);
};

// The list in its order, "(none)" first once loaded; empty before the first load.
const std::vector<std::unique_ptr<Signature>>& GetSignatures();

// Rebuilds the list from "Signatures.dat". A damaged file is kept as
// "Signatures.dat.bad" (logged), the entries before the damage stay.
void LoadSignatures();
// Loads the list when it is empty.
void EnsureSignaturesLoaded();
// Writes every entry that has a text, in list order, to a new
// "Signatures.dat". False (logged "Unable to create file: ...") when the file
// could not be written: the old file stays and the list stays changed.
bool SaveSignatures();
// Deletes every entry; the list becomes empty.
void FreeSignatures();
// True while the list holds changes no save has written.
bool AreSignaturesChanged();
void SetSignaturesChanged(bool changed);
// The first entry named name without regard to case, "(none)" included; null when none.
Signature* FindSignature(const char* name);

// The text the editor stores: trailing CR, LF and blanks removed, and CR LF
// appended when anything is left.
std::string NormaliseSignatureText(const std::string& typed);
// The name the editor stores: at most 24 characters, trailing blanks removed.
std::string NormaliseSignatureName(const std::string& typed);
// Lines the signature text takes when outgoing lines wrap at column (line
// feeds counted after wrapping).
int SignatureLineCount(const std::string& text, int column);
