// report-program-stand-in: stands in for the suite's report program in the
// report workers' tests. It is run through a link in the test's program
// folder, and keeps its record there, beside the link:
//
//   launches.txt  one line per run: its arguments, separated by blanks;
//   hold          while this file exists the run does not end (at most
//                 half an hour, so that a test that failed leaves nothing
//                 running for ever), so a test sees a job whose program
//                 still runs, however slowly a loaded machine starts them.
//
// It changes no job: every job it ran stays pending.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  const std::string self = argv[0];
  const size_t slash = self.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);

  std::string line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
  line += "\n";
  // One write per line: runs side by side never mix their lines.
  const int fd = open((dir + "/launches.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 2;
  close(fd);

  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(30);
  while (access((dir + "/hold").c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return 0;
}
