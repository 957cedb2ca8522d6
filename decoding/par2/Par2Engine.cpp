/*
 * Keeps the inputs of one job between calls and runs each verify or repair in a par2::Session that
 * lives only for that call. Begin and Reset replace the state, the setters and AddFile fill it,
 * and Repair hands it to the session together with the cancel flag. The session's counts and
 * written names are kept afterwards, so GetSummary and GetDeleteName can answer until the next
 * Repair, Reset or Finish.
 */
#include "decoding/par2/Par2Engine.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "decoding/par2/Par2Set.h"

// The engine's state between the calls: the folder, the cipher choice, the
// PAR2 files and, after Repair, the files written.
class Par2Set
{
public:
    std::string folder;
    bool cipher = false;
    std::vector<std::string> files;
    std::vector<std::string> written;
};

Par2Engine::Par2Engine() : m_set(std::make_unique<Par2Set>()) {}

Par2Engine::~Par2Engine() = default;

int Par2Engine::Begin()
{
    Reset();
    return 0;
}

void Par2Engine::Reset()
{
    // A fresh object drops folder, files, cipher choice and names at once; m_threads lies outside
    // it and survives a Reset.
    m_set = std::make_unique<Par2Set>();
    m_summary = Par2Summary{};
    m_cancel.store(false, std::memory_order_release);
}

void Par2Engine::SetFolder(const char* folder) { m_set->folder = folder ? folder : ""; }

void Par2Engine::UseGroupCipher(bool on) { m_set->cipher = on; }

bool Par2Engine::AddFile(const char* path)
{
    if (!path || !*path || std::strlen(path) >= static_cast<size_t>(kPathSize))
        return false;
    m_set->files.emplace_back(path);
    return true;
}

Par2Result Par2Engine::Repair(bool repair)
{
    // Cleared before the early return, so that a refused call does not leave an earlier run's
    // counts or names.
    m_summary = Par2Summary{};
    m_set->written.clear();
    if (m_set->files.empty() || m_set->folder.empty())
        return Par2Result::NotRepairable;
    par2::Session session(m_set->folder, m_set->cipher, &m_cancel, m_threads);
    for (const std::string& file : m_set->files)
        session.AddFile(file);
    Par2Result result = session.Run(repair, &m_summary);
    m_set->written = session.Written();
    return result;
}

bool Par2Engine::GetDeleteName(int index, char* buffer, int size) const
{
    if (!buffer || size <= 0)
        return false;
    buffer[0] = '\0';
    if (index < 0 || index >= static_cast<int>(m_set->written.size()))
        return false;
    const std::string& name = m_set->written[static_cast<size_t>(index)];
    // The terminating zero must fit too: a name of 9 characters needs a size of at least 10.
    if (name.size() >= static_cast<size_t>(size))
        return false;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return true;
}

void Par2Engine::Finish() { Reset(); }

void Par2Engine::SetThreadCount(int threads) { m_threads = threads < 0 ? 0 : threads; }
