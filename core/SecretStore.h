#pragma once
// Passwords kept in settings (news server logons, the proxy, dial-up logons)
// are stored protected: "VP1:" followed by the Base64 of a 12-byte random
// nonce, the AES-256-GCM ciphertext and its 16-byte tag. The 256-bit key is a
// file of random bytes beside the user's registry file, created exclusively
// with mode 0600 in a folder of mode 0700, and read by this user only.
//
// Without a usable key a password is not stored at all (and the reason is
// logged): a password is never written in the clear. Values without the
// prefix are older forms and are read as they are, then stored protected at
// the next save.
#include <string>

// The prefix that marks a protected value.
inline constexpr const char* kProtectedSecretPrefix = "VP1:";

// True when text carries the prefix of a protected value.
bool IsProtectedSecret(const char* text);

// Protects plain into *stored. False (stored emptied, reason logged) when no
// usable key can be had; an empty plain text is stored as an empty text.
bool ProtectSecret(const char* plain, std::string* stored);
// The plain text of a stored value into *plain. A value without the prefix is
// an older form and comes back as it is. False (plain emptied, reason logged)
// when a protected value cannot be read: no key, a wrong key or a damaged text.
bool UnprotectSecret(const char* stored, std::string* plain);

// Path of the key file: "secret.key" beside the user's registry file; empty
// when there is no configuration folder.
std::string GetSecretKeyPath();
