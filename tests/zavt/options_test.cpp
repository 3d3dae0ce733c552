#include "zavt/options.h"

#include <gtest/gtest.h>

#include "zavt/system.h"

namespace {

TEST(Options, FilledFromTheCommandLineAtInitialize) {
  const char* argv[] = {"vantor-server", "-dis-sinc-data", "-dbg-controladoras", "-dbg-ws",
                        "-dbg-all-not", nullptr};
  ZAVT::sSystem::Initialize(5, const_cast<char**>(argv), "vantor-server");
  EXPECT_EQ(options.dis_sinc_data.load(), 1);
  EXPECT_EQ(options.dbg_sinc.load(), 1);  // shared by -dbg-controladoras and -dbg-sinc
  EXPECT_EQ(options.dbg_ws.load(), 1);    // shared by -dbgws and -dbg-ws
  EXPECT_EQ(options.dbg_all.load(), 0);   // only an exact option counts
  EXPECT_EQ(options.dbg_db.load(), 0);

  const char* again[] = {"vantor-server", "-dbg-db", "-dbg-eventos", nullptr};
  ZAVT::sSystem::Initialize(3, const_cast<char**>(again), "vantor-server");
  EXPECT_EQ(options.dis_sinc_data.load(), 0);  // each start reads the line afresh
  EXPECT_EQ(options.dbg_db.load(), 1);
  EXPECT_EQ(options.dbg_eventos.load(), 1);
}

TEST(Options, TestsSetAndClearFlags) {
  OPTIONS_Load({"-dbg-sinc", "-dbg-sinc-media"});
  EXPECT_EQ(options.dbg_sinc.load(), 1);
  EXPECT_EQ(options.dbg_sinc_media.load(), 1);
  options.dis_sinc_data = 1;
  EXPECT_EQ(options.dis_sinc_data.load(), 1);
  OPTIONS_Clear();
  EXPECT_EQ(options.dbg_sinc.load(), 0);
  EXPECT_EQ(options.dis_sinc_data.load(), 0);
}

}  // namespace
