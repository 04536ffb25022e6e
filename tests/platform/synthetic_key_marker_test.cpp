#include "platform/synthetic_key_marker.h"

#include <gtest/gtest.h>

using namespace tolvane;

namespace {

TEST(SyntheticKeyMarkerTest, AnnouncementsAreTakenInOrderAndLapseOnlyBehindATakenOne) {
  SyntheticKeyMarker marker;
  marker.announce(50, false);  // a release the server drops: its event never comes
  marker.announce(37, true);
  marker.announce(55, true);
  EXPECT_FALSE(marker.consume(55, false)) << "a release is not the announced press";
  EXPECT_TRUE(marker.consume(37, true));
  EXPECT_FALSE(marker.consume(50, false)) << "announced before one that came";
  EXPECT_TRUE(marker.consume(55, true));
  EXPECT_FALSE(marker.consume(55, true)) << "one announcement per event";

  // While nothing takes them, the newest are kept.
  marker.announce(9, true);
  for (std::size_t i = 0; i < SyntheticKeyMarker::capacity; ++i) marker.announce(10, true);
  EXPECT_FALSE(marker.consume(9, true));
  EXPECT_TRUE(marker.consume(10, true));
}

}  // namespace
