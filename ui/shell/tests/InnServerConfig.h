#pragma once
// The configuration of a process test whose program talks to the test news
// server: the one server names it, and the started program reads it.
#include <gtest/gtest.h>

#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "transfer/sib.h"
#include "transfer/tests/TestPeers.h"

namespace vantle_process {

// Loads the configuration, points its one server at the test news server
// (named nickname when one is given) and saves it.
inline void SaveInnServer(const char* nickname = nullptr)
{
    cfg.LoadConfig();
    ASSERT_NE(GetSibList(), nullptr);
    CopyString(GetSibList()->address, "127.0.0.1", kSibTextSize);
    if (nickname != nullptr)
        CopyString(GetSibList()->nickname, nickname, kSibTextSize);
    GetSibList()->port = TestPeers::Port(TestPeer::Inn);
    ASSERT_TRUE(cfg.SaveConfig());
}

}  // namespace vantle_process
