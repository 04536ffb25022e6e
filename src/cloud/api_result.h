#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace tolvane {

// Why a request or the decoding of an answer failed.
struct ApiError {
  enum class Kind {
    badUrl,         // the base URL and path form no valid URL; nothing was sent
    serialization,  // the body could not be written as JSON; nothing was sent
    transport,      // no network, refused connection, TLS failure, a dropped connection
    timedOut,       // no progress within the request time-out
    cancelled,      // the request was aborted
    decoding,       // a 2xx answer whose body is not the expected record
  };
  Kind kind;
  // What the log lines carry after "error: ".
  QString description;
  // What the user sees after "网络错误：".
  QString localizedDescription;
};

// A value or the error that prevented it.
template <class T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(ApiError error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T* operator->() const { return &value(); }
  const ApiError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, ApiError> state_;
};

// An exchange that completed, whatever its status.
struct ApiReply {
  QByteArray body;
  // Absent when the answer was not an HTTP response.
  std::optional<int> statusCode;

  bool isSuccess() const { return statusCode && *statusCode >= 200 && *statusCode <= 299; }
};

}  // namespace tolvane
