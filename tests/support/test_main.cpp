#include <gtest/gtest.h>

#include "support/test_support.h"
#include "zavt/time_seam.h"

// Every test binary runs the program's long pauses scaled down.
int main(int argc, char** argv) {
  vantor::timeseam::setScale(vantor::test::kTestTimeScale);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
