// The pass over queued work inside a send leaves keys waiting. Real key
// input must come through the window system's queue, so the test runs a
// copy of this program on Qt's VNC platform (a loopback port of its own)
// and types into it with a small RFB client: the copy reads the key from
// its socket during the pass, must not deliver it then, and must deliver it
// to the focused box once its event loop runs.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "backoffice/schedules/mail/report_mail.h"
#include "platform/testing/scratch.h"
#include "platform/testing/test_process.h"

namespace backoffice {
namespace {

constexpr const char* kChildVariable = "PELLMORE_QUEUED_WORK_DIR";

// Connects to the VNC server, finishes the handshake, says so ("ready"),
// waits for "send", sends one key press and release of "x", says "sent" and
// keeps the connection open until "done".
constexpr const char* kTypist = R"(
import os, socket, struct, sys, time
d, port = sys.argv[1], int(sys.argv[2])
def wait(name):
    for _ in range(3000):
        if os.path.exists(os.path.join(d, name)): return
        time.sleep(0.01)
    sys.exit(2)
def touch(name): open(os.path.join(d, name), 'w').close()
s = None
for _ in range(500):
    try:
        s = socket.create_connection(('127.0.0.1', port)); break
    except OSError: time.sleep(0.01)
if s is None: sys.exit(3)
def read(n):
    b = b''
    while len(b) < n:
        c = s.recv(n - len(b))
        if not c: sys.exit(4)
        b += c
    return b
version = read(12)
s.sendall(version)
if version >= b'RFB 003.007':
    n = read(1)[0]; read(n); s.sendall(b'\x01'); read(4)
else:
    read(4)
s.sendall(b'\x01')
read(20); read(struct.unpack('>I', read(4))[0])
touch('ready'); wait('send')
for down in (1, 0): s.sendall(struct.pack('>BBHI', 4, down, 0, 0x78))
touch('sent'); wait('done')
)";

int FreeLoopbackPort() {
  const int S = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(S, reinterpret_cast<sockaddr*>(&A), sizeof A);
  socklen_t L = sizeof A;
  getsockname(S, reinterpret_cast<sockaddr*>(&A), &L);
  close(S);
  return ntohs(A.sin_port);
}

bool WaitForFile(const std::filesystem::path& Path, bool RunEvents) {
  QElapsedTimer T;
  T.start();
  while (!std::filesystem::exists(Path)) {
    if (T.elapsed() > 30000) return false;
    if (RunEvents) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void Touch(const std::filesystem::path& Path) { std::ofstream(Path).put('\n'); }

// The copy on the VNC platform: does nothing unless started by the test below.
TEST(QueuedWorkChild, KeysWaitForTheEventLoop) {
  const char* Dir = std::getenv(kChildVariable);
  if (Dir == nullptr) GTEST_SKIP() << "run by QueuedWork.KeysWaitForTheEventLoop";
  const std::filesystem::path D(Dir);
  QLineEdit Box;
  Box.show();
  Box.activateWindow();
  Box.setFocus();
  ASSERT_TRUE(WaitForFile(D / "ready", true));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  ASSERT_TRUE(Box.hasFocus());
  // From here the key stays in the socket until an event pass reads it.
  Touch(D / "send");
  ASSERT_TRUE(WaitForFile(D / "sent", false));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // However many passes a send makes (the socket is read in one, the key
  // would be handed on in a later one), the key waits.
  for (int Pass = 0; Pass < 50; ++Pass) {
    LetQueuedWorkRun();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(Box.text().toStdString(), "");
  QElapsedTimer T;
  T.start();
  while (Box.text().isEmpty() && T.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // The key was there all along: the event loop delivers it.
  EXPECT_EQ(Box.text().toStdString(), "x");
  Touch(D / "done");
}

TEST(QueuedWork, KeysWaitForTheEventLoop) {
  diridi::TScratchDirectory Dir("queued-work");
  const int Port = FreeLoopbackPort();
  std::ofstream(Dir.Dir() + "/typist.py") << kTypist;
  diridi::TTestProcess Typist("/usr/bin/python3", {Dir.Dir() + "/typist.py", Dir.Dir(), std::to_string(Port)},
                              Dir.Dir() + "/typist.err");
  diridi::TTestProcess Child(std::filesystem::read_symlink("/proc/self/exe").string(),
                             {"--gtest_filter=QueuedWorkChild.KeysWaitForTheEventLoop"}, Dir.Dir() + "/child.err",
                             {std::string(kChildVariable) + "=" + Dir.Dir(),
                              "QT_QPA_PLATFORM=vnc:size=320x200:port=" + std::to_string(Port)});
  const std::string Output = Child.Rest(60);
  EXPECT_EQ(Child.Wait(30), 0) << Output << diridi::FileBytes(Dir.Dir() + "/child.err");
  EXPECT_NE(Output.find("[  PASSED  ] 1 test"), std::string::npos) << Output;
  Touch(Dir.Dir() + "/done");
  EXPECT_EQ(Typist.Wait(30), 0) << diridi::FileBytes(Dir.Dir() + "/typist.err");
}

}  // namespace
}  // namespace backoffice
