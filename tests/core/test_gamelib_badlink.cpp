// Linked tables made for another runtime are ignored without a message; the loader goes on to the file.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/gamelib.h"
#include "support/child.h"

TEST(GamelibLinked, WrongHashFallsThroughToTheLibrary) {
  std::string path = std::string(VORN_STANDIN_DIR) + "/vorngame.so";
  child_result r = run_child([&] {
    setenv("VORN_GAME_LIB", path.c_str(), 1);
    char reason[512];
    return gamelib_load(reason, sizeof reason) ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output, "[gamelib] " + path + " (11 + 2 functions)\n");
}
