#include "compose/Identity.h"

#include <cstring>

#include "core/TextUtil.h"

const Identity* GetDefaultIdentity()
{
    static const Identity defaultIdentity = [] {
        Identity identity;
        std::strcpy(identity.name, "Default");
        return identity;
    }();
    return &defaultIdentity;
}

const EmailAccount* GetSendingEmailAccount() { return nullptr; }

bool IsUserAddress(const char* address)
{
    if (address == nullptr || address[0] == '\0')
        return false;
    const Identity* identity = GetDefaultIdentity();
    if (identity->address[0] != '\0' && CompareNoCase(identity->address, address) == 0)
        return true;
    const EmailAccount* account = GetSendingEmailAccount();
    return account != nullptr && account->address[0] != '\0' && CompareNoCase(account->address, address) == 0;
}

void LoadIdentities() {}

void LoadEmailAccounts() {}
