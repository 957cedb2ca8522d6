#include "core/i4id.h"

i4id g_i4id;

i4id::i4id()
{
    for (int32_t& counter : m_counters)
        counter = 1;
}

i4id::~i4id() { close(); }

bool i4id::open() { return false; }
int32_t i4id::lastvalue(int) { return 0; }
int32_t i4id::assign(int) { return 0; }
int32_t i4id::assigntheninc(int) { return 0; }
void i4id::Set(int, int32_t) {}
void i4id::Reset(int) {}
bool i4id::Flush(bool) { return true; }
void i4id::close() {}
void i4id::FlushThread(WorkerThread&, void*) {}
void i4id::StopFlushThread(void*) {}
void i4id::WriteIfUrgent(int) {}
bool i4id::WriteCounters() { return true; }
