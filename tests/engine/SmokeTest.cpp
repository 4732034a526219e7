/*
 * Checks that the engine builds, links and replaces left to right.
 */
#include "ReplaceAll.h"
#include <gtest/gtest.h>
TEST(Smoke, Builds) { EXPECT_EQ(strovix::ReplaceAll("aaa", "aa", "b", strovix::MatchCase::Respect), "ba"); }
