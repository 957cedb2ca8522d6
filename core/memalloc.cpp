// Placeholder until the tracked allocator lands.
#include "core/memalloc.h"

#include <cstdlib>

void* memalloc(size_t size, const char*) { return std::malloc(size ? size : 1); }
void* memcalloc(size_t size, const char*) { return std::calloc(1, size ? size : 1); }
void memfree(void* block) { std::free(block); }
