#pragma once
// The program's one allocator. Every block names its memory type (at most 11
// characters are kept); an allocation never returns null: on shortage the
// program reports the type and size and ends.
#include <cstddef>

void* memalloc(size_t size, const char* type);
void* memcalloc(size_t size, const char* type);
void memfree(void* block);
