#pragma once
// A fixture whose XDG_RUNTIME_DIR is a fresh temporary folder (m_root, made
// from the mkdtemp pattern given), the old value put back and the folder
// removed after each test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

class RuntimeFolderFixture : public ::testing::Test
{
protected:
    explicit RuntimeFolderFixture(std::string pattern) : m_pattern(std::move(pattern)) {}

    void SetUp() override
    {
        std::string pattern = m_pattern;
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        m_hadOld = old != nullptr;
        if (old)
            m_old = old;
        setenv("XDG_RUNTIME_DIR", m_root.c_str(), 1);
    }
    void TearDown() override
    {
        if (m_hadOld)
            setenv("XDG_RUNTIME_DIR", m_old.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    std::string m_root;

private:
    std::string m_pattern;
    std::string m_old;
    bool m_hadOld = false;
};
