/*
 * Turns the service's JSON answer bodies into the records declared in wire_records.h. Each decode
 * passes decodeObject a lambda that builds the record from named fields through a FieldReader, and
 * rejects a body by throwing api::DecodingFailure. TokenResponse checks its token after reading
 * it. AccountInfo gives each field its own default. A single custom prompt and every entry of a
 * prompt list share one field reader, so they are read by the same rules.
 */
#include "cloud/wire_records.h"

#include "cloud/api_decoder.h"
#include "settings/app_settings.h"

namespace tolvane {

using api::decodeObject;
using api::FieldReader;

Result<TokenResponse> TokenResponse::decode(const QByteArray& body) {
  return decodeObject<TokenResponse>(body, [](const FieldReader& r) {
    TokenResponse response{r.string("accessToken"), r.string("userId"), r.string("username"),
                           r.boolean("isAdmin")};
    // The token goes into a request header, where a line break would start another header.
    if (!AppSettings::isUsableToken(response.accessToken)) {
      throw api::DecodingFailure{QStringLiteral("键 \"access_token\" 的值含有控制字符")};
    }
    // Counted in UTF-8 bytes, not characters: 4096 ASCII characters pass, but 2000 characters of
    // three-byte CJK text make 6000 bytes and are refused.
    if (response.accessToken.toUtf8().size() > maxAccessTokenBytes) {
      throw api::DecodingFailure{
          QStringLiteral("键 \"access_token\" 的值超过 %1 字节").arg(maxAccessTokenBytes)};
    }
    return response;
  });
}

Result<AccountInfo> AccountInfo::decode(const QByteArray& body) {
  // Every field stands on its own: an unreadable one takes its default.
  return decodeObject<AccountInfo>(body, [](const FieldReader& r) {
    using OptionalText = std::optional<QString>;
    using OptionalDate = std::optional<QDateTime>;
    // Each field is read inside its own orDefault. A missing or mistyped email leaves email as
    // nullopt, and userId, username and the rest are still read.
    return AccountInfo{
        FieldReader::orDefault<QString>([&] { return r.string("userId"); }, {}),
        FieldReader::orDefault<QString>([&] { return r.string("username"); }, {}),
        FieldReader::orDefault<OptionalText>([&] { return OptionalText(r.string("email")); }, {}),
        FieldReader::orDefault<OptionalText>([&] { return OptionalText(r.string("phone")); }, {}),
        FieldReader::orDefault<OptionalDate>([&] { return OptionalDate(r.date("createdAt")); }, {}),
    };
  });
}

namespace {

// Used both by CustomPromptDTO::decode and for each element of the list's prompts array, so both
// read the same fields. The timestamps stay optional text, never parsed as dates.
CustomPromptDTO readCustomPrompt(const FieldReader& r) {
  return CustomPromptDTO{r.string("id"),
                         r.string("name"),
                         r.string("promptText"),
                         r.integer("sortOrder"),
                         r.optionalString("createdAt"),
                         r.optionalString("updatedAt")};
}

}  // namespace

Result<CustomPromptDTO> CustomPromptDTO::decode(const QByteArray& body) {
  return decodeObject<CustomPromptDTO>(body, readCustomPrompt);
}

Result<CustomPromptListDTO> CustomPromptListDTO::decode(const QByteArray& body) {
  return decodeObject<CustomPromptListDTO>(body, [](const FieldReader& r) {
    return CustomPromptListDTO{r.array<CustomPromptDTO>("prompts", readCustomPrompt),
                               r.integer("limit"), r.boolean("canCreate")};
  });
}

Result<CloudSettings> CloudSettings::decode(const QByteArray& body) {
  return decodeObject<CloudSettings>(body, [](const FieldReader& r) {
    // Every field is optional here, and unlike the prompts' timestamps, updatedAt is parsed as a
    // date.
    return CloudSettings{r.optionalString("writingStyle"), r.optionalString("customPrompt"),
                         r.optionalString("dictionaryJson"), r.optionalDate("updatedAt")};
  });
}

Result<CheckUpdateResponse> CheckUpdateResponse::decode(const QByteArray& body) {
  return decodeObject<CheckUpdateResponse>(body, [](const FieldReader& r) {
    return CheckUpdateResponse{r.optionalString("latestVersion"), r.optionalString("downloadUrl")};
  });
}

}  // namespace tolvane
