#pragma once
// The program state every engine benchmark starts from: a temporary home, XDG
// and data folder on disk (under VANTLE_BENCH_TMP, else /var/tmp), the new
// installation's settings with the sessions' own for a loopback server, the
// message memory cache, and server records for a loopback port.
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/ConfigAccessors.h"
#include "core/ProgramFlags.h"
#include "core/cfgclass.h"
#include "storage/Message.h"
#include "transfer/sib.h"

// Makes the home, XDG, data and program folders under folder and points the
// program's home, XDG variables and data folder there.
inline void UseBenchHome(const std::string& folder)
{
    for (const char* sub : {"home/.config", "home/.local/share", "machine", "data/Projects", "program"})
        std::filesystem::create_directories(folder + "/" + sub);
    setenv("HOME", (folder + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder + "/home/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder + "/home/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (folder + "/machine").c_str(), 1);
    SetDataFolder((folder + "/data").c_str());
}

// Makes the folder "vantle-bench-<kind>-XXXXXX" with its home, points the
// program there and sets it up; the folder, empty when it could not be made
// (nothing is set up then).
inline std::string MakeBenchHome(const char* kind)
{
    const char* tmp = getenv("VANTLE_BENCH_TMP");
    std::string folder = std::string(tmp && *tmp ? tmp : "/var/tmp") + "/vantle-bench-" + kind + "-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr)
        return "";
    UseBenchHome(folder);
    FreeSibList();
    cfg.SetNewInstallationValues();
    cfg.programFolder.Set((folder + "/program").c_str());
    cfg.ioTimeoutSeconds = 30;
    cfg.serverConnectTries = 1;
    cfg.lineUtilisation = 100;
    cfg.logServerIo = 0;
    cfg.sessionRetries = 2;
    cfg.rescanMissingMessages = 0;
    g_Stopping.store(false);
    g_Terminating.store(false);
    // The message memory cache, as the program sets it up at start-up.
    SetMessageCacheLimits();
    return folder;
}

// A server record for 127.0.0.1:port with the given id, appended to the list.
inline sib* AddBenchServer(int port, int id)
{
    sib* server = new sib();
    strncpy(server->address, "127.0.0.1", kSibTextSize - 1);
    server->port = port;
    server->id = id;
    server->idleSeconds = 60;
    server->connectSpacing = 0;
    server->Append();
    return server;
}
