/*
 * Keeps one unowned services pointer, readable from any thread, null until installed.
 */
#include "msglist/PlayerServices.h"

#include <atomic>

namespace {
std::atomic<PlayerServices*> g_players{nullptr};
}

void InstallPlayerServices(PlayerServices* services) { g_players.store(services); }

PlayerServices* GetPlayerServices() { return g_players.load(); }
