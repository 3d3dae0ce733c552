/*
 * Sends raw multipart uploads to a running server and compares the reply, the calls of the
 * handler's hooks and the files on disk. The fixture registers one UploadHandler at "/up", starts
 * the server and prepares the key header that the requests carry. With autoSave off the data reach
 * Upload_Data_Received in blocks; with it on the server writes a file into today's upload folder
 * and reports its name. Both ways end in a finish hook, which runs only for a body that was read
 * to its closing delimiter. Hooks and tests share the recorded lists, guarded by the handler's
 * mutex.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/test_support.h"
#include "web/upload_files.h"
#include "web_test_fixture.h"
#include "zavt/settings.h"
#include "zavt/timer_service.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vantor::test::LogCapture;
using vantor::test::RawHttpReply;
using vantor::test::RawHttpRequest;
using vantor::test::WebServerFixture;
using Headers = std::vector<std::pair<std::string, std::string>>;

const char* const kBoundary = "----vantorBoundary7MA4YWxk";

// What the hooks saw of one upload.
struct Finish {
  int total = -1;
  // serverFile stays empty when the data went to the data hook, as no file was written then.
  std::string serverFile, clientFile;
};

// An upload route whose hooks record what reaches them.
class UploadHandler : public ZAVT::WebServerHandler {
 public:
  bool autoSave = false;
  int tcpBufferSize = 4096;
  int dataBufferSize = 4096;
  // Called where the reader positions the file, with the upload in hand.
  std::function<void()> atSeek;

  bool Upload_Enable() override { return true; }
  bool Upload_AutoSaveFile() override { return autoSave; }
  int Upload_TcpBufferSize() override { return tcpBufferSize; }
  int Upload_DataBufferSize() override { return dataBufferSize; }
  int Upload_Data_Received(ZAVT::WS_ZAVT_Common&, char* data, int length) override {
    // Two uploads can run at once, so the recording hooks and the getters all take m.
    std::lock_guard lock(m);
    blocks.push_back(length);
    data_.append(data, static_cast<size_t>(length));
    return 0;
  }
  void Upload_Data_Received_Finish(ZAVT::WS_ZAVT_Common&, int total) override {
    std::lock_guard lock(m);
    // This hook is not given the client's file name as an argument, so it is read from the
    // upload's control data.
    finishes.push_back({total, "", Upload_Control()->clientFileName});
  }
  void Upload_AutoSaveFile_Finish(ZAVT::WS_ZAVT_Common&, int total, const char* serverFile,
                                  const char* clientFile) override {
    std::lock_guard lock(m);
    finishes.push_back({total, serverFile, clientFile});
  }
  long Upload_StartUpload_SeekFile() override {
    // Runs without m held: a test may block in here until a second upload arrives, and holding m
    // would stop that upload's recording hooks too.
    if (atSeek) atSeek();
    return ZAVT::WebServerHandler::Upload_StartUpload_SeekFile();
  }

  // The getters return copies, so a test can look through the result without the lock while later
  // hooks append to the list.
  std::vector<int> seenBlocks() {
    std::lock_guard lock(m);
    return blocks;
  }
  std::string seenData() {
    std::lock_guard lock(m);
    return data_;
  }
  std::vector<Finish> seenFinishes() {
    std::lock_guard lock(m);
    return finishes;
  }

 private:
  std::mutex m;
  std::vector<int> blocks;  // guarded by m
  std::string data_;        // guarded by m
  std::vector<Finish> finishes;  // guarded by m
};

// Test data in which a lost, repeated or shifted block shows. With seed 5 the bytes begin 5, 36,
// 67 and wrap at 251: byte 8 is (8 * 31 + 5) % 251 = 2. The sequence repeats after 251 bytes,
// which does not divide a block of 4095, so neighbouring blocks differ. Carriage returns, line
// feeds and dashes occur among the values, as they may in a real file.
std::string pattern(size_t n, char seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) % 251);
  return s;
}

// One file part, closed by `closing` after the data ("--\r\n" when whole).
std::string multipartBody(const std::string& fileName, const std::string& data,
                          const std::string& closing = "--\r\n") {
  // The line end before the last delimiter belongs to the delimiter, so the part's data are
  // exactly data.size() bytes long. With an empty closing the body stops right after the boundary,
  // without the "--" that marks the end.
  return std::string("--") + kBoundary +
         "\r\nContent-Disposition: form-data; name=\"arquivo\"; filename=\"" + fileName +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n--" + kBoundary +
         closing;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Fixture with one upload route. upload() posts a body, and head() asks how much of a file the
// server holds.
class MultipartUploadTest : public WebServerFixture {
 protected:
  void SetUp() override {
    WebServerFixture::SetUp();
    serveOwnClient();
    // The handler and its route are in place before the server starts. The tests change its
    // settings afterwards, between requests.
    server_->AddHandler("/up", &handler_);
    ASSERT_NE(start(), 0);
    // The key header is an enciphered JSON object that names a login. A request without it is
    // refused.
    u_string key(json{{"login", "ana"}}.dump());
    key_ = key.EnCrypt();
  }

  RawHttpRequest uploadRequest(const std::string& body, Headers extra = {}) {
    RawHttpRequest r;
    r.method = "POST";
    r.target = "/up";
    // The key has to stay the second header: UploadsAndTheirQueryPassTheRequestCheck removes it by
    // position.
    r.headers = {{"Content-Type", std::string("multipart/form-data; boundary=") + kBoundary},
                 {"key", key_}};
    // Extra headers go behind the fixed ones, so they do not move the key.
    for (auto& h : extra) r.headers.push_back(h);
    r.body = body;
    return r;
  }
  RawHttpReply upload(const std::string& body, Headers extra = {}) {
    return send(uploadRequest(body, std::move(extra)));
  }
  // The file is named in a request header, and its size comes back in the header Server_File_Size,
  // which is how a client finds where to resume.
  RawHttpReply head(const std::string& serverFile) {
    RawHttpRequest r;
    r.method = "HEAD";
    r.target = "/up";
    r.headers = {{"key", key_}, {"Server_File_Name", serverFile}};
    return send(r);
  }
  // The "?" tells a reply that lacks the member from one with an empty name, which is what an
  // upload to the data hook answers.
  static std::string serverFileOf(const RawHttpReply& r) {
    return json::parse(r.body, nullptr, false).value("Server_File_Name", "?");
  }
  std::string todaysFolder() const { return ZAVT::UploadFolderOfToday(); }

  UploadHandler handler_;  // outlives the server (TearDown stops it first)
  std::string key_;
};

TEST_F(MultipartUploadTest, DataReachesTheHookInBlocksOfTheDataBufferLessOne) {
  const std::string data = pattern(10000);
  // However the connection cuts the body into reads, the delimiter's line
  // end included, the blocks handed on are the same.
  for (int tcp : {4096, 7, 1}) {
    SCOPED_TRACE(tcp);
    UploadHandler& h = handler_;
    h.tcpBufferSize = tcp;
    // The handler keeps its records over the three rounds, so each round looks only at what was
    // added since its start.
    const size_t before = h.seenBlocks().size();
    const std::string seenBefore = h.seenData();
    RawHttpReply r = upload(multipartBody("Relatorio Final.PDF", data));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(json::parse(r.body, nullptr, false), json({{"Server_File_Name", ""}}));
    std::vector<int> blocks = h.seenBlocks();
    // The data buffer is 4096, so a full block holds 4095 bytes: 4095 + 4095 + 1810 = 10000. The
    // size of the reads, down to a single byte, must not show here.
    EXPECT_EQ(std::vector<int>(blocks.begin() + static_cast<long>(before), blocks.end()),
              (std::vector<int>{4095, 4095, 1810}));
    EXPECT_EQ(h.seenData().substr(seenBefore.size()), data);
    ASSERT_FALSE(h.seenFinishes().empty());
    EXPECT_EQ(h.seenFinishes().back().total, 10000);
    // The client's name is handed on in lower case: "Relatorio Final.PDF" was sent.
    EXPECT_EQ(h.seenFinishes().back().clientFile, "relatorio final.pdf");
  }
}

TEST_F(MultipartUploadTest, SavedFilesGoToTheDatedUploadFolder) {
  handler_.autoSave = true;
  const std::string data = pattern(10000, 5);
  RawHttpReply r = upload(multipartBody("Foto.JPG", data));
  ASSERT_EQ(r.status, 200) << r.raw;
  const std::string file = serverFileOf(r);
  // rfind with position 0 can match only at the very start, so this is a test for the prefix.
  EXPECT_EQ(file.rfind(dataDir_ + "/tmp/upload/", 0), 0u) << file;
  EXPECT_EQ(fs::path(file).parent_path().string() + "/", todaysFolder());
  EXPECT_TRUE(ZAVT::IsUploadedFile(file));
  EXPECT_EQ(readFile(file), data);
  ASSERT_EQ(handler_.seenFinishes().size(), 1u);
  const Finish f = handler_.seenFinishes()[0];
  EXPECT_EQ(f.total, 10000);
  EXPECT_EQ(f.serverFile, file);
  EXPECT_EQ(f.clientFile, "foto.jpg");
  EXPECT_TRUE(handler_.seenBlocks().empty());  // the reader wrote the file itself
}

TEST_F(MultipartUploadTest, AnInterruptedUploadResumesWhereTheServerStopped) {
  handler_.autoSave = true;
  const std::string data = pattern(200, 9);
  // The client announces the whole part but goes away after 150 bytes of it:
  // every byte that arrived is kept, and nothing is finished.
  const std::string whole = multipartBody("video.bin", data);
  // Built with an empty body, because the announced length and the bytes really sent have to
  // differ here.
  RawHttpRequest cut = uploadRequest("");
  cut.headers.push_back({"Content-Length", std::to_string(whole.size())});
  // Everything up to the data, the delimiter and part headers, plus the first 150 of the 200 data
  // bytes.
  cut.body = whole.substr(0, whole.find(data) + 150);
  // The length is already among the headers with the size of the whole body. One counted from the
  // shortened body would make the request look complete.
  cut.sendContentLength = false;
  cut.closeAfterSending = true;
  RawHttpReply r = send(cut);
  EXPECT_EQ(r.raw, "HTTP/1.1 500 OK\r\nContent-Type: text/plain\r\n\r\nFalha ao ler bytes.");
  EXPECT_TRUE(handler_.seenFinishes().empty());
  std::vector<std::string> files;
  // The failure reply carries no file name, so the file is looked up in today's folder, where it
  // must be the only one.
  for (const auto& e : fs::directory_iterator(todaysFolder())) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string file = files[0];
  EXPECT_EQ(readFile(file), data.substr(0, 150));

  // HEAD tells how much the server holds ...
  r = head(file);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Server_File_Name"), file);
  EXPECT_EQ(r.header("Server_File_Size"), "150");
  EXPECT_EQ(r.body, "");

  // ... a range that does not start there, or is written without "bytes",
  // is refused and leaves the file as it was ...
  for (const char* range : {"bytes 100-199/200", "150-199/200", "bytes 150"}) {
    // The third range has the right start but lacks the end and the total, and is refused as well.
    SCOPED_TRACE(range);
    r = upload(multipartBody("video.bin", data.substr(150)),
               {{"Content-Range", range}, {"Server_File_Name", file}});
    EXPECT_EQ(r.raw,
              "HTTP/1.1 500 OK\r\nContent-Type: text/plain\r\n\r\nInvalid content-range");
    EXPECT_EQ(readFile(file), data.substr(0, 150));
  }

  // ... and the rest, from there, completes it.
  r = upload(multipartBody("video.bin", data.substr(150)),
             {{"Content-Range", "bytes 150-199/200"}, {"Server_File_Name", file}});
  // The range starts at 150, the size that HEAD reported, so the 50 new bytes go behind the old
  // ones in the same file.
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(serverFileOf(r), file);
  EXPECT_EQ(readFile(file), data);
  ASSERT_EQ(handler_.seenFinishes().size(), 1u);
  // The total counts the bytes of this request alone, 200 - 150 = 50, and not the size of the
  // finished file.
  EXPECT_EQ(handler_.seenFinishes()[0].total, 50);
  EXPECT_EQ(head(file).header("Server_File_Size"), "200");
}

TEST_F(MultipartUploadTest, NamesFromTheClientNeverLeaveTheUploadFolder) {
  handler_.autoSave = true;
  struct Case {
    // Only the last component of the client's name is kept, with "/" and "\" both taken as
    // separators. Where nothing usable remains, as for ".." or an empty name, the file is called
    // "arquivo".
    const char* clientName;
    const char* kept;
  } cases[] = {
      {"../x", "x"},
      {"a/b/../../../../etc/passwd", "passwd"},
      {"..\\..\\boot.ini", "boot.ini"},
      {"..", "arquivo"},
      {"", "arquivo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clientName);
    RawHttpReply r = upload(multipartBody(c.clientName, "abc"));
    ASSERT_EQ(r.status, 200) << r.raw;
    const fs::path file = serverFileOf(r);
    EXPECT_EQ(file.parent_path().string() + "/", todaysFolder());
    const std::string name = file.filename().string();
    // A saved file is named by a number, "_" and the kept name, so the text after the first "_" is
    // compared. Without any "_", npos + 1 wraps round to 0 and the whole name would be compared.
    EXPECT_EQ(name.substr(name.find('_') + 1), c.kept);
    EXPECT_EQ(readFile(file), "abc");
  }

  // A "Server_File_Name" that is not an upload's file is not used: a file of
  // the data folder, one reached through "..", a link planted in the upload
  // folder.
  const std::string outside = dataDir_ + "/settings.ini";
  // These are 9 bytes, so the range "bytes 9-12/13" sent below would fit this file exactly. That
  // leaves the name as the ground for the refusal.
  std::ofstream(outside) << "secret=1\n";
  const std::string planted = todaysFolder() + "123_planted";
  // The uploads above have already created today's folder, which the link needs. The link is named
  // like an upload, so its name alone does not give it away.
  fs::create_symlink(outside, planted);
  for (const std::string& named :
       {outside, todaysFolder() + "../../../../../settings.ini", planted}) {
    SCOPED_TRACE(named);
    EXPECT_FALSE(ZAVT::IsUploadedFile(named));
    RawHttpReply r = upload(multipartBody("novo.txt", "data"), {{"Server_File_Name", named}});
    ASSERT_EQ(r.status, 200) << r.raw;
    // canonical resolves links and ".." on both sides, so the files themselves are compared and
    // not the way their paths are written.
    EXPECT_NE(fs::canonical(serverFileOf(r)), fs::canonical(outside));
    EXPECT_EQ(readFile(serverFileOf(r)), "data");
    // HEAD leaves the size out for such a name, so it does not tell whether the file exists or how
    // long it is.
    EXPECT_EQ(head(named).header("Server_File_Size"), "");
    // Without a file to continue, a resumed range has nothing to go on.
    r = upload(multipartBody("novo.txt", "data"),
               {{"Server_File_Name", named}, {"Content-Range", "bytes 9-12/13"}});
    EXPECT_EQ(r.body, "Server_File_Name invalido");
  }
  // Checked after all three names, as a write through any of them would have changed the content.
  EXPECT_EQ(readFile(outside), "secret=1\n");
}

TEST_F(MultipartUploadTest, BodiesThatCannotBeReadAreRefusedWithoutTheFinish) {
  LogCapture log;
  // Small enough that the 100-letter file name in longHeader overflows it, while the plain
  // "Content-Disposition: form-data" lines, 30 characters each, fit.
  handler_.dataBufferSize = 64;
  const std::string longHeader =
      std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; filename=\"" +
      std::string(100, 'a') + "\"\r\n\r\nabc\r\n--" + kBoundary + "--\r\n";
  struct Case {
    const char* what;
    std::string body;
    const char* text;
  } cases[] = {
      {"no delimiter first", "preamble\r\n" + multipartBody("a.txt", "abc"),
       "Boundary open error."},
      {"delimiter without its line end", std::string("--") + kBoundary + "X\r\n",
       "Boundary open error."},
      {"header line longer than the block", longHeader, "Header size error"},
      // Its data would take in the second part's delimiter and headers.
      {"a second part",
       std::string("--") + kBoundary + "\r\nContent-Disposition: form-data\r\n\r\nabc\r\n--" +
           kBoundary + "\r\nContent-Disposition: form-data\r\n\r\nx\r\n--" + kBoundary +
           "--\r\n",
       "Data size error"},
      {"headers and no room for the data",
       std::string("--") + kBoundary + "\r\nContent-Disposition: form-data\r\n\r\n",
       "Data size error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawHttpReply r = upload(c.body);
    // The whole reply is compared, head included, so the error text has to follow the blank line
    // with nothing around it.
    EXPECT_EQ(r.raw, std::string("HTTP/1.1 500 OK\r\nContent-Type: text/plain\r\n\r\n") + c.text);
  }
  // A POST without a body gets the bare failure head.
  RawHttpRequest empty = uploadRequest("");
  empty.headers.push_back({"Content-Length", "0"});
  EXPECT_EQ(send(empty).raw, "HTTP/1.1 500 OK\r\nContent-Type: text/plain\r\n\r\n");

  EXPECT_TRUE(handler_.seenFinishes().empty());
  EXPECT_TRUE(handler_.seenBlocks().empty());
  // One warning for each refusal: the five bodies of the table and the POST without a body, 5 + 1
  // = 6.
  EXPECT_EQ(log.count("upload recusado (clienteid 3)", spdlog::level::warn), 6u) << log.text();
}

TEST_F(MultipartUploadTest, ABodyWithoutItsClosingDelimiterIsAnsweredButNotFinished) {
  LogCapture log;
  for (bool autoSave : {false, true}) {
    SCOPED_TRACE(autoSave);
    handler_.autoSave = autoSave;
    // The empty closing ends the body after the boundary. The 5000 data bytes have all arrived by
    // then, so the reply is still a 200 with the file name member.
    RawHttpReply r = upload(multipartBody("a.txt", pattern(5000), ""));
    EXPECT_EQ(r.status, 200) << r.raw;
    EXPECT_TRUE(json::parse(r.body, nullptr, false).contains("Server_File_Name"));
  }
  EXPECT_TRUE(handler_.seenFinishes().empty());
  // One warning for each of the two autoSave settings.
  EXPECT_EQ(log.count("sem o delimitador final", spdlog::level::warn), 2u) << log.text();
  EXPECT_TRUE(log.contains("clienteid 3"));
}

TEST_F(MultipartUploadTest, UploadsAndTheirQueryPassTheRequestCheck) {
  LogCapture log;
  handler_.autoSave = true;
  RawHttpRequest r = uploadRequest(multipartBody("a.txt", "abc"));
  r.headers.erase(r.headers.begin() + 1);  // no key
  RawHttpReply reply = send(r);
  EXPECT_EQ(json::parse(reply.body, nullptr, false).value("error", ""),
            "Negado. Chave inválida. Faça login novamente [Invalid KEY]");
  // The check comes before the upload is stored: not even the day's folder was created.
  EXPECT_FALSE(fs::exists(todaysFolder()));
  EXPECT_TRUE(log.contains("upload recusado pela verificacao da requisicao (clienteid 3)",
                           spdlog::level::warn));

  // The same holds for HEAD: without the key the size is left out, and with it the 3 bytes of
  // "abc" are reported.
  reply = upload(multipartBody("a.txt", "abc"));
  const std::string file = serverFileOf(reply);
  RawHttpRequest h;
  h.method = "HEAD";
  h.target = "/up";
  h.headers = {{"Server_File_Name", file}};
  reply = send(h);
  EXPECT_EQ(reply.header("Server_File_Size"), "");
  EXPECT_EQ(head(file).header("Server_File_Size"), "3");
}

// The uploads' state is the request's own: two uploads of one name at once,
// in one millisecond, each complete with a file of their own, the second
// named after a pause of 5 ms.
TEST_F(MultipartUploadTest, TwoUploadsOfOneNameAtOnceKeepTheirOwnFiles) {
  // Time moves only when the test advances it, so both uploads ask for a name in the same
  // millisecond.
  vantor::test::ManualClock clock;
  handler_.autoSave = true;
  std::mutex m;
  std::condition_variable cv;
  int atSeek = 0;  // guarded by m
  // A meeting point: the first upload waits here until the second has arrived, so both are surely
  // under way together. The limit of 20 seconds keeps the test from hanging if one never comes.
  // The hook refers to locals of this test, so the uploads have to be over before it returns,
  // which the joins below ensure.
  handler_.atSeek = [&] {
    std::unique_lock lock(m);
    ++atSeek;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return atSeek >= 2; });
  };
  const unsigned long startMs = HAL_TimerGetMiliseconds();
  const std::string dataA = pattern(9000, 1), dataB = pattern(7000, 2);
  RawHttpReply replyA, replyB;
  std::thread a([&] { replyA = upload(multipartBody("igual.dat", dataA)); });
  std::thread b([&] { replyB = upload(multipartBody("igual.dat", dataB)); });
  // One of them finds the name of this millisecond taken and waits 5 ms.
  EXPECT_TRUE(clock.waitForPauses(1));
  // Advanced only once the pause has begun. Moved earlier, the clock could already show another
  // millisecond when the second name is chosen, and the two would not collide.
  clock.advanceMs(5);
  a.join();
  b.join();

  ASSERT_EQ(replyA.status, 200) << replyA.raw;
  ASSERT_EQ(replyB.status, 200) << replyB.raw;
  EXPECT_EQ(readFile(serverFileOf(replyA)), dataA);
  EXPECT_EQ(readFile(serverFileOf(replyB)), dataB);
  std::vector<std::string> names = {fs::path(serverFileOf(replyA)).filename(),
                                    fs::path(serverFileOf(replyB)).filename()};
  // Either upload may win the first name, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{std::to_string(startMs) + "_igual.dat",
                                             std::to_string(startMs + 5) + "_igual.dat"}));
  // Keyed by server file, so each total is tied to its own upload. The sizes 9000 and 7000 differ,
  // which makes a mix-up visible.
  std::map<std::string, int> totals;
  for (const Finish& f : handler_.seenFinishes()) totals[f.serverFile] = f.total;
  EXPECT_EQ(totals, (std::map<std::string, int>{{serverFileOf(replyA), 9000},
                                                {serverFileOf(replyB), 7000}}));
}

}  // namespace
