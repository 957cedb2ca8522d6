#pragma once
// The portable media player as the message list uses it: a player type
// chosen by the user and a library folder the player offers. The player's
// own layer installs its services at start-up; until one is installed the
// list's "Send files to portable media player" has no player to send to.
#include <cstddef>

class igclass;

class PlayerServices
{
public:
    virtual ~PlayerServices() = default;
    // True when a player type is chosen; with ask the user is asked to choose
    // one when none is.
    virtual bool SelectPmpDevice(bool ask) = 0;
    // Reaches the player's library folder; false with the player's text in
    // error (size bytes, terminated).
    virtual bool GetPmpFolder(char* error, size_t size) = 0;
    // Sends one stored file of group to the player (kind 1: a file of a
    // message); false with the player's text in error.
    virtual bool SendFileToPmp(int kind, igclass* group, const char* path, char* error, size_t size) = 0;
    // The transfer's progress over count messages.
    virtual void BeginProgress(int count) { (void)count; }
    virtual void SetProgress(int done) { (void)done; }
    virtual void EndProgress() {}
};

// Installs (or, with null, removes) the player's services; not owned.
void InstallPlayerServices(PlayerServices* services);
PlayerServices* GetPlayerServices();
