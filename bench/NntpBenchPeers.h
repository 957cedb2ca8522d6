#pragma once
// The benchmarks' real peers: started with the test peers' script in a fresh
// folder and stopped at exit; ports and files come from its "peers.env".
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

// The source tree, found from this header's own path (bench/ is one level down).
// The source tree, named by the build: __FILE__ may be a path relative to
// wherever the compiler ran (a compiler cache with a base folder makes it so).
inline std::string SourceDir() { return VANTLE_SOURCE_DIR; }

class BenchPeers
{
public:
    // Starts the set; false when the script failed (the reason is printed).
    bool Start()
    {
        char folder[] = "/tmp/vantle-bench-peers-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            return false;
        m_folder = folder;
        std::string command =
            SourceDir() + "/tools/testpeers/testpeers.sh start " + m_folder + " >" + m_folder + "/start.log 2>&1";
        int rc = system(command.c_str());
        std::ifstream env(m_folder + "/peers.env");
        std::string line;
        while (std::getline(env, line)) {
            size_t eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            std::string value = line.substr(eq + 1);
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
                value = value.substr(1, value.size() - 2);
            m_values[line.substr(0, eq)] = value;
        }
        m_started = true;
        if (rc != 0 && Port("INN") == 0) {
            fprintf(stderr, "test peers did not start; see %s/start.log\n", m_folder.c_str());
            return false;
        }
        return true;
    }
    ~BenchPeers()
    {
        if (m_started) {
            std::string command = SourceDir() + "/tools/testpeers/testpeers.sh stop " + m_folder + " >/dev/null 2>&1";
            if (system(command.c_str()) != 0)
                fprintf(stderr, "stopping the test peers failed\n");
        }
    }
    int Port(const std::string& name) const
    {
        auto it = m_values.find(name + "_PORT");
        return it == m_values.end() ? 0 : atoi(it->second.c_str());
    }
    std::string Value(const std::string& name) const
    {
        auto it = m_values.find(name);
        return it == m_values.end() ? std::string() : it->second;
    }

private:
    std::string m_folder;
    bool m_started = false;
    std::map<std::string, std::string> m_values;
};

// The short mode of a CI smoke run: "--short" on the command line (taken out
// before Google Benchmark sees it) or VANTLE_BENCH_SHORT=1.
inline bool TakeShortFlag(int* argc, char** argv)
{
    bool on = getenv("VANTLE_BENCH_SHORT") != nullptr && std::string(getenv("VANTLE_BENCH_SHORT")) != "0";
    int out = 1;
    for (int i = 1; i < *argc; i++) {
        if (std::string(argv[i]) == "--short")
            on = true;
        else
            argv[out++] = argv[i];
    }
    *argc = out;
    return on;
}
