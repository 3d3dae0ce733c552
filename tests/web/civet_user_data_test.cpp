#include <civetweb.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "web/civet_request.h"
#include "web_test_fixture.h"

namespace {

using vantor::test::RawHttpRequest;
using vantor::test::WebServerFixture;

using CivetUserDataTest = WebServerFixture;

// The caller's user data shares the connection's one slot with the
// request's body: storing it loses neither.
TEST_F(CivetUserDataTest, UserDataStoredForARequestSitsBesideItsBody) {
  vantor::test::LogCapture log;
  int marker = 0;
  void* seenBefore = &marker;
  void* seenAfter = nullptr;
  std::string body;
  route("/d").onPost = [&](ZAVT::WS_ZAVT_Common& c, u_string& posted) {
    seenBefore = CIVETWEBZAV_ConnGetUserDataContext(c.connection());
    mg_callbacks callbacks{};
    CIVETWEBZAV_AddCallbacks(c.connection(), &callbacks, &marker);
    seenAfter = CIVETWEBZAV_ConnGetUserDataContext(c.connection());
    body = posted + "|" + c.GetPostValue();
    return c.SendOkWithoutData(), 1;
  };
  ASSERT_NE(start(), 0);
  RawHttpRequest r;
  r.method = "POST";
  r.target = "/d";
  r.body = "a=1&b=2";
  EXPECT_EQ(send(r).status, 200);
  EXPECT_EQ(seenBefore, nullptr);
  EXPECT_EQ(seenAfter, &marker);
  EXPECT_EQ(body, "a=1&b=2|a=1&b=2");
  // The callback table cannot be swapped on a running server: said once.
  send(r);
  EXPECT_EQ(log.count("CIVETWEBZAV_AddCallbacks", spdlog::level::warn), 1u);
  EXPECT_EQ(CIVETWEBZAV_ConnGetUserDataContext(nullptr), nullptr);
}

}  // namespace
