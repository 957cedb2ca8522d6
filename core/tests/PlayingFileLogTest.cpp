/*
 * Checks the log line written when a sound is played, through the in-memory ring that the fixture
 * reads back. One named sound must leave one line, while an empty name, a null name and a masked
 * category add none.
 */
#include "core/PlayingFileLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/EventLog.h"
#include "core/Paths.h"
#include "core/tests/EventLogFixture.h"

namespace {

class PlayingFileLog : public EventLogFixture
{};

TEST_F(PlayingFileLog, LogsTheSoundInTheProgramFolderUnderSounds)
{
    SetEventLoggingEnabled(true);
    char expected[kPathSize];
    ASSERT_TRUE(ProgramFilePath("newfile.wav", expected));
    LogPlayingFile("newfile.wav");
    // Nothing is logged for no name, nor while sounds are not logged.
    LogPlayingFile("");
    LogPlayingFile(nullptr);
    m_log->SetMask(kEventAllCategories & ~kEventSound);
    LogPlayingFile("other.wav");

    const std::vector<std::string> ring = Ring();
    ASSERT_EQ(ring.size(), 1u);
    const std::string line = std::string("14:03:11  Sound:  Playing file ") + expected;
    // The ring holds at most kEventRingTextSize - 1 characters of a line, so the expected text is
    // cut the same way in case the program folder's path is long.
    EXPECT_EQ(ring[0], line.substr(0, kEventRingTextSize - 1));
    EXPECT_EQ(std::string(expected).find('\\'), std::string::npos);
}

}  // namespace
