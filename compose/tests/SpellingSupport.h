#pragma once
// The fixture of the spelling tests, engine and windows: a temporary data
// folder, the spelling settings at their defaults and the real Hunspell
// dictionaries (VANTLE_HUNSPELL_DIR, else "/usr/share/hunspell"). A missing
// en_US dictionary skips, or fails under CI=true (packages-test.txt installs
// hunspell-en-us and hunspell-en-gb).
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "compose/Spelling.h"
#include "core/cfgclass.h"
#include "core/tests/OutsideTools.h"
#include "core/tests/TempFolderFixture.h"

class SpellingFixture : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        if (HasFatalFailure())
            return;
        std::filesystem::create_directories(Path("data"));
        UseDataFolder("data");
        const char* folder = std::getenv("VANTLE_HUNSPELL_DIR");
        m_dictionaries = folder && *folder ? folder : "/usr/share/hunspell";
        SetSpellingDictionaryFolder(m_dictionaries);
        UserLexicon::Forget();
        m_options = cfg.spellingOptions.Get();
        m_option = cfg.spellingOption.Get();
        m_language = cfg.spellingLanguage.Get();
        m_speed = cfg.spellingSpeed.Get();
        cfg.spellingOptions = 3138974;
        cfg.spellingOption = 3;
        cfg.spellingLanguage = kAmericanEnglishId;
        cfg.spellingSpeed = 3;
        REQUIRE_CONDITION(std::filesystem::exists(m_dictionaries + "/en_US.dic"),
                          "the en_US dictionary in " << m_dictionaries << " (package hunspell-en-us)");
    }
    void TearDown() override
    {
        cfg.spellingOptions = m_options;
        cfg.spellingOption = m_option;
        cfg.spellingLanguage = m_language;
        cfg.spellingSpeed = m_speed;
        UserLexicon::Forget();
        SetSpellingDictionaryFolder("");
        TempFolderFixture::TearDown();
    }
    // A dictionary folder holding only en_US (a link to the real files).
    std::string OnlyAmericanEnglish()
    {
        const std::string folder = Path("dicts");
        std::filesystem::create_directories(folder);
        for (const char* ext : {".aff", ".dic"})
            std::filesystem::create_symlink(m_dictionaries + "/en_US" + ext, folder + "/en_US" + ext);
        return folder;
    }
    static int Mode(const std::string& path)
    {
        struct stat st
        {};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
    }

    std::string m_dictionaries;

private:
    int m_options = 0, m_option = 0, m_language = 0, m_speed = 0;
};
