// Stand-ins until the real implementations land; deleted at merge.
//   Par2Engine (decoding/par2/Par2Engine.h): owned by the PAR2 engine helper.
//     Until it lands every repair answers "not repairable" and lists nothing.
#include "decoding/par2/Par2Engine.h"

class Par2Set
{};

// Tests that need a working engine skip while this stand-in is linked.
extern "C" bool VantleRarPar2StandIn() { return true; }

Par2Engine::Par2Engine() = default;
Par2Engine::~Par2Engine() = default;
int Par2Engine::Begin() { return 0; }
void Par2Engine::Reset() { m_cancel.store(false); }
void Par2Engine::SetFolder(const char*) {}
void Par2Engine::UseGroupCipher(bool) {}
bool Par2Engine::AddFile(const char* path) { return path && *path; }
Par2Result Par2Engine::Repair(bool) { return Par2Result::NotRepairable; }
bool Par2Engine::GetDeleteName(int, char*, int) const { return false; }
void Par2Engine::Finish() {}
void Par2Engine::SetThreadCount(int threads) { m_threads = threads; }
