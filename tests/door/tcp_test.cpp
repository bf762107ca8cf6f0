// A Linux-hosted line: the caller connects over TCP and the listener hands the accepted
// connection to quilletfos as FOSSIL_FD. A real client over the loopback, on an ephemeral port:
// once with a listener of the test's own, once with socat as the README has it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>

#include "support/board.h"
#include "support/expected.h"
#include "support/oracle.h"
#include "support/runner.h"

namespace {

using qt::Board;
using qt::RunOptions;

// Connects to 127.0.0.1:port; -1 on failure.
int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// What the client receives until the far end closes the connection (bounded).
std::string ReadToEnd(int fd, int timeoutMs = 60000) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// A board whose run shows a line of its own: a text upload that gets the advertisement.
void TextBoard(Board& b) {
  b.sxdoor.baudRate = 115200;
  b.sxdoor.uploadPath = "D:\\UP\\GAME.TXT";
  b.settings.add = 1;
  b.settings.addList = "D:\\ADS.LST";
  b.WriteConfig();
  b.WriteSxdoor();
  b.WriteSettings();
  b.WriteUpload("the upload\r\n", "GAME.TXT");
  qt::WriteFile(b.host("ADS.LST"), "1\r\nD:\\AD.TXT\r\n");
  qt::WriteFile(b.host("AD.TXT"), "Uploaded by @20LNAME\r\n");
}

const std::string kAdded = "[AD.TXT      ] " + std::string(48, '.') + " [ADDED!]";

std::string Expected() { return qt::BannerBytes() + kAdded + "\r\n\r\n"; }

// The test's own listener: accept, hand the connection over as FOSSIL_FD, close the test's copy
// once the door has ended; the client sees every line and then the end of the connection.
TEST(TcpLine, AnAcceptedConnectionHandedOver) {
  Board board(true);
  TextBoard(board);
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const int client = Connect(ntohs(a.sin_port));
  ASSERT_GE(client, 0);
  const int line = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(line, 0);
  close(listener);

  RunOptions o = board.NodeRun();
  o.env["FOSSIL_FD"] = std::to_string(line);
  o.inherit = {line};
  qt::RunResult r = qt::Run(qt::BinPath("quilletfos"), o);
  close(line);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, Expected());
  EXPECT_EQ(ReadToEnd(client), Expected());
  close(client);
}

// socat as the listener, the README's command with an ephemeral port on the loopback:
//   socat TCP-LISTEN:2323,reuseaddr,fork EXEC:'quilletfos 1 -f FILE',nofork,fdin=3,fdout=3
// With nofork and fdin=fdout=3, the process socat starts for a connection has the connection
// itself on descriptor 3 (and standard output stays the local screen); the start-up file says
// FOSSIL_FD=3.
TEST(TcpLine, SocatHandsTheConnectionOver) {
  int rc = 0;
  qt::Sh("command -v socat >/dev/null 2>&1", &rc);
  if (rc != 0) GTEST_SKIP() << "socat is not installed (Debian: socat; scripts/install-deps.sh)";
  Board board(true);
  TextBoard(board);
  qt::WriteFile(board.host("quillet.env"),
                "SYSTEM=D:\\BBS\nDOSDRIVE_D=" + board.root() + "\nDIR=D:\\NODE\nFOSSIL_FD=3\n");
  qt::TempDir elsewhere;
  RunOptions o;
  o.cwd = elsewhere.path();
  o.args = {"-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork",
            "EXEC:" + qt::BinPath("quilletfos") + " 1 -f " + board.host("quillet.env") + ",nofork,fdin=3,fdout=3"};
  std::string program = qt::Sh("command -v socat");
  while (!program.empty() && (program.back() == '\n' || program.back() == ' ')) program.pop_back();
  qt::Child socat = qt::Spawn(program, o);

  // socat says where it listens on its standard error.
  std::string log;
  const std::regex listening("listening on AF=2 127\\.0\\.0\\.1:([0-9]+)");
  std::smatch m;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  qt::SetNonBlocking(socat.errFd);
  while (!std::regex_search(log, m, listening) && std::chrono::steady_clock::now() < deadline) {
    pollfd p{socat.errFd, POLLIN, 0};
    poll(&p, 1, 50);
    qt::Drain(socat.errFd, log);
  }
  ASSERT_TRUE(std::regex_search(log, m, listening)) << log;
  const int port = std::stoi(m[1].str());

  // Two callers, one after the other: each gets a door of its own.
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    board.WriteUpload("the upload\r\n", "GAME.TXT");
    const int client = Connect(port);
    ASSERT_GE(client, 0);
    EXPECT_EQ(ReadToEnd(client), Expected());
    close(client);
  }
  kill(socat.pid, SIGTERM);
  qt::RunResult r = qt::Collect(socat, o);
  // The local screen is socat's standard output: both runs' lines.
  EXPECT_EQ(r.out, Expected() + Expected());
  EXPECT_NE(qt::ReadFile(board.host("UP/GAME.TXT")), "the upload\r\n");
}

}  // namespace
