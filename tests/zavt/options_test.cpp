#include "zavt/options.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "zavt/system.h"

namespace {

// The record is process-wide: every test leaves all its switches off, also
// when an assertion ends it early.
class Options : public ::testing::Test {
 protected:
  void TearDown() override { OPTIONS_Clear(); }
};

TEST_F(Options, FilledFromTheCommandLineAtInitialize) {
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

// Every option turns on one field of its own, except the two pairs that
// share one; a clear turns them all off again.
TEST_F(Options, EachOptionTurnsOnOneFieldAndThePairsShareOne) {
  using Field = std::atomic<int32_t> tpOptions::*;
  const Field fields[] = {
      &tpOptions::dbg_ws,        &tpOptions::dbg_ws_disable, &tpOptions::dbg_sinc,
      &tpOptions::dbg_sinc_user, &tpOptions::dbg_sinc_media, &tpOptions::dbg_sinc_hist,
      &tpOptions::dbg_stats,     &tpOptions::dbg_ns,         &tpOptions::dbg_delay,
      &tpOptions::dbg_db,        &tpOptions::dbg_all,        &tpOptions::dbg_eventos,
      &tpOptions::sinc_mode,     &tpOptions::cloud,          &tpOptions::debug,
      &tpOptions::dis_sinc_hist, &tpOptions::dis_sinc_data};
  auto fieldsOn = [&] {
    std::vector<int> on;
    for (size_t i = 0; i < std::size(fields); ++i)
      if ((options.*fields[i]).load() != 0) on.push_back(static_cast<int>(i));
    return on;
  };
  const std::vector<std::string> texts = {
      "-dbgws",         "-dbg-ws",   "-dbg-ws-disable", "-dbg-controladoras", "-dbg-sinc",
      "-dbg-sinc-user", "-dbg-sinc-media", "-dbg-sinc-hist", "-dbg-stats",     "-dbg-ns",
      "-dbg-delay",     "-dbg-db",   "-dbg-all",        "-dbg-eventos",       "-sinc-mode",
      "-cloud",         "-debug",    "-dis-sinc-hist",  "-dis-sinc-data"};
  std::map<int, std::vector<std::string>> byField;
  for (const auto& text : texts) {
    OPTIONS_Load({text});
    const auto on = fieldsOn();
    ASSERT_EQ(on.size(), 1u) << text;
    byField[on[0]].push_back(text);
  }
  EXPECT_EQ(byField.size(), std::size(fields));
  EXPECT_EQ(byField[0], (std::vector<std::string>{"-dbgws", "-dbg-ws"}));
  EXPECT_EQ(byField[2], (std::vector<std::string>{"-dbg-controladoras", "-dbg-sinc"}));

  OPTIONS_Load(texts);
  EXPECT_EQ(fieldsOn().size(), std::size(fields));
  OPTIONS_Clear();
  EXPECT_TRUE(fieldsOn().empty());
}

}  // namespace
