#include <gtest/gtest.h>

#include "settings/Scramble.h"

TEST(Scramble, Placeholder) { SUCCEED(); }
