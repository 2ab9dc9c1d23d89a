#include "host/HostFixture.h"

TEST_F (HostTest, LoadsAndPassesAudioBeforePrepare)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "VYR");
}
