#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "platform/result.h"

namespace tolvane {

// The errors of the service's requests and answers; the project-wide error shape.
using ApiError = Error;

// An exchange that completed, whatever its status.
struct ApiReply {
  QByteArray body;
  // Absent when the answer was not an HTTP response.
  std::optional<int> statusCode;

  bool isSuccess() const { return statusCode && *statusCode >= 200 && *statusCode <= 299; }
};

}  // namespace tolvane
