// The sound of a stored file: the decoder logs it through the one call for
// played sounds, only while the setting asks for it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/EventLog.h"
#include "core/Paths.h"
#include "core/cfgclass.h"
#include "core/tests/EventLogFixture.h"
#include "decoding/tests/DecodeTestSupport.h"

namespace {

using namespace decodetest;

// Gives the decoder an event log of its own, so that a played sound can be seen as a log line.
class DecodeSoundTest : public DecoderTest
{
protected:
    void SetUp() override
    {
        DecoderTest::SetUp();
        m_log = std::make_unique<evlclass>(kProgramEventRingSize);
        // The log is complete before the global pointer shows it, and logging is switched on last.
        g_EventLog.store(m_log.get());
        SetEventLoggingEnabled(true);
    }
    void TearDown() override
    {
        // Reset here and not in the test, so a failed assertion cannot leave the sound on for
        // later tests. The global pointer is cleared before the log it refers to is destroyed.
        cfg.soundNewFile = 0;
        g_EventLog.store(nullptr);
        SetEventLoggingEnabled(false);
        m_log.reset();
        DecoderTest::TearDown();
    }
    int CountPlayed(const std::string& line) const
    {
        int n = 0;
        for (const std::string& text : RingTexts(*m_log))
            n += text.find(line) != std::string::npos;
        return n;
    }
    std::unique_ptr<evlclass> m_log;
};

TEST_F(DecodeSoundTest, AStoredFileLogsTheNewFileSoundWhenAskedTo)
{
    char sound[kPathSize];
    ASSERT_TRUE(ProgramFilePath("newfile.wav", sound));
    const std::string line = std::string("Sound:  Playing file ") + sound;

    cfg.soundNewFile = 0;
    Decoded quiet;
    Decode(YencArticle("quiet.bin", "abc"), &quiet);
    ASSERT_NE(nullptr, quiet.result);
    EXPECT_EQ(CountPlayed(line), 0);

    // The log still holds the quiet decode's entries, so a count of 1 belongs to this decode
    // alone.
    cfg.soundNewFile = 1;
    Decoded played;
    Decode(YencArticle("played.bin", "abc"), &played);
    ASSERT_NE(nullptr, played.result);
    EXPECT_EQ(CountPlayed(line), 1);
}

}  // namespace
