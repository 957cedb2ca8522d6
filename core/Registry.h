#pragma once
// Registry values. Until the registry file exists this is an in-memory store:
// tests fill it before the first allocation of the process.
#include <cstdint>

// The DWORD value name of the settings key, current user before local machine;
// defaultValue when absent.
uint32_t GetRegDword(const char* name, uint32_t defaultValue);
void SetRegDword(const char* name, uint32_t value);
