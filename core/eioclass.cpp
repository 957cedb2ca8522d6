#include "core/eioclass.h"

#include "core/CRCclass.h"

eioclass::eioclass() = default;
eioclass::~eioclass() { delete m_digest; }
bool eioclass::Open(const char*, const char*, bool, bool, bool) { return false; }
bool eioclass::OpenBuffered(const char*, const char*, bool, bool) { return false; }
int64_t eioclass::Read(void*, int64_t) { return 0; }
void eioclass::Seek(int64_t, int) {}
int64_t eioclass::GetLength() { return 0; }
bool eioclass::Write(const void*, int64_t) { return false; }
bool eioclass::Printf(const char*, ...) { return false; }
bool eioclass::Close() { return !HasError(); }
bool eioclass::CreateNewFile(const char*, char*, char*, char*, bool, bool, bool) { return false; }
bool eioclass::CreateNewFileBuffered(const char*, char*, char*, char*, bool, bool, bool) { return false; }
void eioclass::SetDigest(int) {}
int eioclass::GetDigest(int, unsigned char*, int) const { return 0; }
void FreeAllEioBuffer() {}
EioStatistics GetEioStatistics() { return {}; }
