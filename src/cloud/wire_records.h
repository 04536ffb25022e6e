#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

#include "cloud/api_result.h"

namespace tolvane {

// The cloud service's answers, decoded strictly from snake_case JSON (see api_decoder.h).

struct TokenResponse {
  // A token longer than this, in UTF-8 bytes, is refused as unreadable: it would go out with every
  // request and be kept in the keyring.
  static constexpr qsizetype maxAccessTokenBytes = 4096;

  QString accessToken;
  QString userId;
  QString username;
  bool isAdmin = false;
  static Result<TokenResponse> decode(const QByteArray& body);
};

// Lenient: only the top level must be an object; each unreadable field takes its default.
struct AccountInfo {
  QString userId;
  QString username;
  std::optional<QString> email;
  std::optional<QString> phone;
  std::optional<QDateTime> createdAt;
  static Result<AccountInfo> decode(const QByteArray& body);
};

struct CustomPromptDTO {
  QString id;
  QString name;
  QString promptText;
  std::int64_t sortOrder = 0;
  std::optional<QString> createdAt;  // kept as text
  std::optional<QString> updatedAt;

  const QString& identity() const { return id; }
  friend bool operator==(const CustomPromptDTO&, const CustomPromptDTO&) = default;
  static Result<CustomPromptDTO> decode(const QByteArray& body);
};

struct CustomPromptListDTO {
  QList<CustomPromptDTO> prompts;
  std::int64_t limit = 0;
  bool canCreate = false;
  static Result<CustomPromptListDTO> decode(const QByteArray& body);
};

struct CloudSettings {
  std::optional<QString> writingStyle;
  std::optional<QString> customPrompt;
  std::optional<QString> dictionaryJson;
  std::optional<QDateTime> updatedAt;
  static Result<CloudSettings> decode(const QByteArray& body);
};

struct CheckUpdateResponse {
  std::optional<QString> latestVersion;
  std::optional<QString> downloadUrl;
  static Result<CheckUpdateResponse> decode(const QByteArray& body);
};

}  // namespace tolvane
