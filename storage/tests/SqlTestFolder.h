#pragma once
// A temporary folder for the databases of one test, with HOME and the XDG
// folders pointed into it and the clock fixed, so no test touches the user's files.
#include "core/Dates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class SqlTestFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vantle-sql-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            const char* old = getenv(name);
            m_savedEnv.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        }
        setenv("HOME", m_folder.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_folder + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_folder + "/data").c_str(), 1);
        SetUtcClockSource([] { return 738000.5; });
    }

    void TearDown() override
    {
        SetUtcClockSource(nullptr);
        for (const auto& [name, value] : m_savedEnv) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    std::string PathOf(const char* name) const { return m_folder + "/" + name; }

    std::string m_folder;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_savedEnv;
};
