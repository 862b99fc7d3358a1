// TCloseErrors: the closes of a component's parts (the datasets of a
// database, the databases of a session) go on past a part that closed but
// raised: its server was out of reach, so what the server should have been
// told (a change given up, a cursor let go) is lost, and the part's error
// says so. The first such error is raised once the whole close has run; a
// part that raised and stayed open stops the close with its error, as any
// refusal does.
//
// One close at a time; not thread-safe.
#pragma once

#include <exception>
#include <utility>

namespace diridi {

class TCloseErrors {
 public:
  // Runs Close; when it raises, Closed() says whether the part closed all
  // the same (the error is then kept) or not (the error passes on).
  template <typename TClose, typename TClosed>
  void Run(TClose&& Close, TClosed&& Closed) {
    try {
      std::forward<TClose>(Close)();
    } catch (...) {
      if (!std::forward<TClosed>(Closed)()) throw;
      if (!FFirst) FFirst = std::current_exception();
    }
  }
  // Raises the first error kept, if any.
  void Raise() {
    if (FFirst) std::rethrow_exception(std::exchange(FFirst, nullptr));
  }

 private:
  std::exception_ptr FFirst;
};

}  // namespace diridi
