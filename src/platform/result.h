#pragma once

#include <QString>

#include <utility>
#include <variant>

namespace tolvane {

// Why an operation failed: the text for the log and the text for the user.
struct Error {
  enum class Kind {
    badUrl,         // the address formed no valid URL; nothing was sent
    serialization,  // a body could not be written; nothing was sent
    transport,      // no network, refused connection, TLS failure, a dropped connection
    timedOut,       // no progress within the time-out
    cancelled,      // the operation was aborted
    decoding,       // data that is not the expected record
    other,          // anything else
  };
  Kind kind = Kind::other;
  // What log lines carry (after "error: ").
  QString description;
  // What the user is shown.
  QString localizedDescription;
};

// A value or the error that prevented it. The one value-or-error shape of the code base.
template <class T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace tolvane
