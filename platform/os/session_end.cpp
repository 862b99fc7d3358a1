/*
 * Carries SIGTERM out of the signal handler through a pipe: the handler writes a byte, a notifier
 * on the read end wakes the Qt event loop, and the stored function runs there.
 */
#include "platform/os/session_end.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

#include "engine/foundation/exceptions.h"

namespace diridi {

namespace {

int gPipe[2] = {-1, -1};
// Lives as long as the program, like the signal handler.
QSocketNotifier* gNotifier = nullptr;

void OnSignal(int) {
  const int Saved = errno;
  const char One = 1;
  // The pipe is non-blocking, so a full one drops this byte; the bytes already waiting wake the
  // loop just as well.
  [[maybe_unused]] const ssize_t N = write(gPipe[1], &One, 1);
  errno = Saved;
}

std::function<void()>& SessionEndHandler() {
  static std::function<void()> Handler;
  return Handler;
}

}  // namespace

void InstallSessionEndHandler(std::function<void()> Handler) {
  SessionEndHandler() = std::move(Handler);
  if (gPipe[0] >= 0) return;
  if (pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) throw EDIRIDIError("Cannot make the session-end pipe");
  gNotifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read);
  QObject::connect(gNotifier, &QSocketNotifier::activated, [] {
    char Buffer[16];
    // Emptying the pipe turns several signals that came before the loop ran into one call.
    while (read(gPipe[0], Buffer, sizeof Buffer) > 0) {
    }
    if (SessionEndHandler()) SessionEndHandler()();
  });
  // Comes last, so that OnSignal finds the pipe ready.
  struct sigaction Action {};
  Action.sa_handler = &OnSignal;
  sigemptyset(&Action.sa_mask);
  Action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &Action, nullptr);
}

}  // namespace diridi
