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

bool IsUserAddress(const char* address)
{
    if (address == nullptr || address[0] == '\0')
        return false;
    const Identity* identity = GetDefaultIdentity();
    if (identity->address[0] != '\0' && CompareNoCase(identity->address, address) == 0)
        return true;
    return IsEmailAccountAddress(address);
}

void LoadIdentities() {}
