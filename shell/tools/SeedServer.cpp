// A helper for tools/screenshot.sh, not part of the program: gives a fresh
// home a data folder and names its first news server (address, port and
// nickname), so that the program started afterwards on that home talks to a
// private news server. HOME and the XDG folders come from the environment, as
// they do for the program.
//   seed_server DATA-FOLDER ADDRESS PORT NICKNAME
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/Registry.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "transfer/sib.h"

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s DATA-FOLDER ADDRESS PORT NICKNAME\n", argv[0]);
        return 2;
    }
    const long port = std::strtol(argv[3], nullptr, 10);
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "%s: not a port: %s\n", argv[0], argv[3]);
        return 2;
    }
    std::error_code error;
    std::filesystem::create_directories(argv[1], error);
    if (error || WriteRegString("DataPath", argv[1]) != 1 || WriteRegDword("SeparateDataDir", 1) != 1) {
        std::fprintf(stderr, "%s: cannot name the data folder %s\n", argv[0], argv[1]);
        return 1;
    }
    RegisterServerRecordsSection();
    cfg.LoadConfig();
    sib* server = GetSibList();
    if (server == nullptr) {
        std::fprintf(stderr, "%s: the configuration has no server\n", argv[0]);
        return 1;
    }
    CopyString(server->address, argv[2], kSibTextSize);
    CopyString(server->nickname, argv[4], kSibTextSize);
    server->port = static_cast<int32_t>(port);
    if (!cfg.SaveConfig()) {
        std::fprintf(stderr, "%s: the configuration was not saved\n", argv[0]);
        return 1;
    }
    return 0;
}
