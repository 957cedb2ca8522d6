#pragma once
// The user's own addresses as the message base sees them: the identities and
// the e-mail accounts (compose/EmailAccount.h). Until identities are kept in
// their own file there is one identity, "Default", without an address.
#include "compose/EmailAccount.h"

constexpr int kAddressSize = 150;

struct Identity
{
    char name[kAddressSize] = {};
    char address[kAddressSize] = {};  // e-mail address, may be empty
};

// The identity "Default", created when missing; lives until the program ends.
const Identity* GetDefaultIdentity();
// True when address equals, ignoring case, the address of an identity or an
// e-mail account. An empty address matches nothing.
bool IsUserAddress(const char* address);

// Reads the identities from their file (at start, after the first-start
// questions, before the e-mail accounts). Until identities are kept in their
// own file there is nothing to read.
void LoadIdentities();
