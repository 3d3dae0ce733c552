// The replies as a web server's FastCGI client receives them: the test
// responder (tests/fcgi/responder) answers requests that cgi-fcgi sends it
// over a unix socket.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/pg_test.h"
#include "support/test_support.h"

namespace {

using vantor::test::ChildProcess;

constexpr const char* kHeader = "Content-type: application/json\r\n\r\n";

class FcgiRoundTrip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = new vantor::test::PgDatabase("fcgi_round_trip");
    // A short path: a unix socket's name holds about a hundred bytes.
    char folder[] = "/tmp/fcgi-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    socket_ = folder_ + "/s";
    responder_ = new ChildProcess;
    std::string error;
    ASSERT_TRUE(responder_->start({vantor::test::binaryDir() + "/tests/fcgi-test-responder", socket_},
                                  {"VANTOR_TEST_FCGI_CONN=" + db_->conn()}, &error))
        << error;
    ASSERT_TRUE(responder_->waitForOutput(std::regex("pronto"))) << responder_->err();
  }
  static void TearDownTestSuite() {
    delete responder_;
    responder_ = nullptr;
    std::filesystem::remove_all(folder_);
    delete db_;
    db_ = nullptr;
  }

  // The whole reply cgi-fcgi writes for a GET of `uri` with `query`.
  static vantor::test::ProgramResult get(const std::string& uri, const std::string& query) {
    return vantor::test::runProgram(
        {"/usr/bin/cgi-fcgi", "-bind", "-connect", socket_},
        {"REQUEST_METHOD=GET", "REQUEST_URI=" + uri, "QUERY_STRING=" + query, "CONTENT_LENGTH=0"},
        60000);
  }

  static vantor::test::PgDatabase* db_;
  static ChildProcess* responder_;
  static std::string folder_;
  static std::string socket_;
};

vantor::test::PgDatabase* FcgiRoundTrip::db_ = nullptr;
ChildProcess* FcgiRoundTrip::responder_ = nullptr;
std::string FcgiRoundTrip::folder_;
std::string FcgiRoundTrip::socket_;

TEST_F(FcgiRoundTrip, EachRequestGetsItsJsonReply) {
  ASSERT_NE(responder_, nullptr);
  struct Case {
    std::string uri;
    std::string query;
    std::string body;
  };
  const Case cases[] = {
      {"/vsws/Ping.ZAVT", "", "[\n{\"ret\":0,\"retdesc\":\"OK\"}]\n"},
      {"/vsws/Ping.ZAVT?x=1", "x=1", "[\n{\"ret\":0,\"retdesc\":\"OK\"}]\n"},
      {"/vsws/ping.zavt", "", "[\n{\"ret\":1,\"retdesc\":\"Rota não encontrada\"}]\n"},
      {"/vsws/Nada.ZAVT", "", "[\n{\"ret\":1,\"retdesc\":\"Rota não encontrada\"}]\n"},
      // A value is written as it came, escaped by the JSON library.
      {"/vsws/Eco.ZAVT", "x=1&NOME=a,b\"c\\&nome=outro",
       "[\n{\"achado\":0,\"nome\":\"a,b\\\"c\\\\\"}]\n"},
      {"/vsws/Eco.ZAVT", "", "[\n{\"achado\":6,\"nome\":\"\"}]\n"},
      // Through the database: rows of an integer and a text column; the
      // comma becomes a blank, the quote and the backslash are escaped, and
      // an apostrophe reached the statement as a literal.
      {"/vsws/Linhas.ZAVT", "nome= a,b\"c\\'d ",
       "[\n{\"id\": 1,\"nome\": \"primeiro\"},\n{\"id\": 2,\"nome\": \"a b\\\"c\\\\'d\"}\n\n]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri + " " + c.query);
    const auto r = get(c.uri, c.query);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kHeader + c.body);
  }
}

}  // namespace
