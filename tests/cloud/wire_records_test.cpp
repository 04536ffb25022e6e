/*
 * Unit tests for the decoding layer that turns service JSON into wire records. They cover
 * converting snake_case keys to field names, the date forms the service sends, and each record's
 * decode. Each decode returns either a record or an ApiError of kind decoding whose description is
 * checked word for word. Required records fail on a missing or mistyped key; lenient and optional
 * records keep what they can read and leave the rest empty.
 */
#include "cloud/wire_records.h"

#include <gtest/gtest.h>

#include "cloud/api_decoder.h"

using namespace tolvane;

namespace {

// Builds a UTC time to compare parsed dates against.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Inner underscores are dropped and the next letter is upper-cased, after the rest is lower-cased
// ("USER_ID" gives "userId"). Leading and trailing underscores stay, a doubled inner underscore
// collapses ("a__b" gives "aB"), and text with no inner underscore passes unchanged.
TEST(ApiDecoderTest, SnakeCaseKeysBecomeFieldNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"access_token", "accessToken"},
      {"user_id", "userId"},
      {"USER_ID", "userId"},
      {"accessToken", "accessToken"},
      {"_private_key_", "_privateKey_"},
      {"__id", "__id"},
      {"a__b", "aB"},
      {"dictionary_json", "dictionaryJson"},
      {"_", "_"},
      {"", ""},
  };
  for (const auto& [wire, field] : cases) EXPECT_EQ(api::convertFromSnakeCase(wire), field) << wire;
}

// Accepted forms: fractional seconds with Z or an offset, whole seconds with Z or an offset, and
// whole seconds with no offset, read as UTC+8 (10:00 gives 02:00 UTC). A fraction without an
// offset, "+0800", a lowercase "t", an invalid day or hour and trailing text are refused. +14:00
// moves 10:00 back to 20:00 on the day before.
TEST(ApiDecoderTest, DatesInTheThreeServiceFormsOnly) {
  const std::pair<const char*, std::optional<QDateTime>> cases[] = {
      {"2024-05-01T10:00:00.250Z", utc(2024, 5, 1, 10, 0, 0, 250)},
      {"2024-05-01T10:00:00.5+02:00", utc(2024, 5, 1, 8, 0, 0, 500)},
      {"2024-05-01T10:00:00+08:00", utc(2024, 5, 1, 2, 0, 0)},
      {"2024-05-01T10:00:00Z", utc(2024, 5, 1, 10, 0, 0)},
      {"2024-05-01T10:00:00-05:30", utc(2024, 5, 1, 15, 30, 0)},
      {"2024-05-01T10:00:00", utc(2024, 5, 1, 2, 0, 0)},  // China Standard Time
      {"2024-05-01 10:00:00", std::nullopt},
      {"2024-05-01T10:00:00.250", std::nullopt},
      {"2024-05-01T10:00:00+0800", std::nullopt},
      {"2024-05-01T10:00:00.Z", std::nullopt},
      {"2024-05-01t10:00:00Z", std::nullopt},
      {"2024-02-30T10:00:00Z", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"2024-05-01", std::nullopt},
      {"2024-05-01T10:00:00Z ", std::nullopt},
      {"", std::nullopt},
      // Offsets a time zone can be, up to ±14:00; beyond them no date, not one taken as UTC.
      {"2024-05-01T10:00:00+14:00", utc(2024, 4, 30, 20, 0, 0)},
      {"2024-05-01T10:00:00-14:00", utc(2024, 5, 2, 0, 0, 0)},
      {"2024-05-01T10:00:00+14:01", std::nullopt},
      {"2024-05-01T10:00:00.5-23:59", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(api::parseServiceDate(QString::fromLatin1(text)), expected) << text;
  }
}

// All four keys are required and extra keys are ignored; camelCase keys pass because conversion
// leaves them unchanged.
TEST(WireRecordsTest, TokenResponseNeedsEveryField) {
  const auto good = TokenResponse::decode(
      R"({"access_token":"t","user_id":"u","username":"n","is_admin":false,"extra":1})");
  ASSERT_TRUE(good) << good.error().description.toStdString();
  EXPECT_EQ(good->accessToken, "t");
  EXPECT_EQ(good->userId, "u");
  EXPECT_EQ(good->username, "n");
  EXPECT_TRUE(
      TokenResponse::decode(R"({"accessToken":"t","userId":"u","username":"n","isAdmin":true})"))
      << "keys without inner underscores pass unchanged";

  const std::pair<const char*, const char*> failures[] = {
      {R"({"access_token":"t","user_id":"u","username":"n"})", "缺少键 \"is_admin\""},
      {R"({"access_token":"t","user_id":42,"username":"n","is_admin":false})",
       "键 \"user_id\" 的类型不匹配，应为文本"},
      {R"({"access_token":null,"user_id":"u","username":"n","is_admin":false})",
       "键 \"access_token\" 的值为 null"},
      {R"({"access_token":"t","user_id":"u","username":"n","is_admin":"yes"})",
       "键 \"is_admin\" 的类型不匹配，应为布尔值"},
      {"[]", "数据格式不正确：应为 JSON 对象"},
      {"<html>", "数据不是有效的 JSON"},
  };
  // Each failure names the key and the problem: missing, wrong type, null, not an object or not
  // JSON.
  for (const auto& [body, description] : failures) {
    const auto result = TokenResponse::decode(body);
    ASSERT_FALSE(result) << body;
    EXPECT_EQ(result.error().kind, ApiError::Kind::decoding);
    EXPECT_EQ(result.error().description, QString::fromUtf8(description)) << body;
  }
}

TEST(WireRecordsTest, ATokenHoldingControlCharactersIsRefused) {
  // The raw strings hold JSON escapes, so the decoded tokens contain CR LF, a lone LF, a NUL and
  // DEL; non-ASCII letters and a space are allowed.
  for (const char* token : {R"(t\r\nX-Injected: 1)", R"(t\n)", R"(\u0000t)", R"(t\u007f)"}) {
    const std::string body = std::string(R"({"access_token":")") + token +
                             R"(","user_id":"u","username":"n","is_admin":false})";
    const auto result = TokenResponse::decode(QByteArray::fromStdString(body));
    ASSERT_FALSE(result) << body;
    EXPECT_EQ(result.error().description, "键 \"access_token\" 的值含有控制字符");
  }
  EXPECT_TRUE(TokenResponse::decode(
      R"({"access_token":"tök en","user_id":"u","username":"n","is_admin":false})"));
}

TEST(WireRecordsTest, AnswersNestedTooDeeplyAreRefused) {
  const auto nested = [](int depth) {
    return "{\"writing_style\":\"formal\",\"extra\":" + QByteArray(depth, '[') +
           QByteArray(depth, ']') + "}";
  };
  // 100 levels of nesting decode; 100000 are refused with the nesting message instead of being
  // parsed.
  EXPECT_TRUE(CloudSettings::decode(nested(100)));
  const auto deep = CloudSettings::decode(nested(100000));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind, ApiError::Kind::decoding);
  EXPECT_EQ(deep.error().description, "数据嵌套层数过多");
  // Brackets inside a string value do not add to the depth.
  EXPECT_TRUE(CloudSettings::decode(
      R"({"writing_style":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"[["})"))
      << "brackets inside strings do not count";
}

TEST(WireRecordsTest, AccountInfoKeepsWhatReadsAndDefaultsTheRest) {
  // A wrongly typed user_id becomes "", a null email becomes absent and a date not in a service
  // form becomes absent; only a body that is not an object fails.
  const auto account = AccountInfo::decode(
      R"({"user_id":42,"username":"张三","email":null,"phone":"138","created_at":"2024-05-01 10:00:00"})");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->userId, "");
  EXPECT_EQ(account->username, "张三");
  EXPECT_EQ(account->email, std::nullopt);
  EXPECT_EQ(account->phone, "138");
  EXPECT_EQ(account->createdAt, std::nullopt);

  const auto empty = AccountInfo::decode("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->username, "");
  EXPECT_EQ(AccountInfo::decode(R"({"created_at":"2024-05-01T10:00:00Z"})")->createdAt,
            utc(2024, 5, 1, 10, 0, 0));
  EXPECT_FALSE(AccountInfo::decode("[]"));
}

TEST(WireRecordsTest, CustomPromptList) {
  // sort_order may be a whole number written as 1.0; updated_at stays text, while created_at must
  // be null, absent or text.
  const char* body = R"({"prompts":[
      {"id":"1","name":"Mail","prompt_text":"p","sort_order":2,"created_at":null},
      {"id":"2","name":"Note","prompt_text":"q","sort_order":1.0,"updated_at":"whenever"}],
    "limit":5,"can_create":true})";
  const auto list = CustomPromptListDTO::decode(body);
  ASSERT_TRUE(list) << list.error().description.toStdString();
  ASSERT_EQ(list->prompts.size(), 2);
  EXPECT_EQ(list->prompts[0].createdAt, std::nullopt);
  EXPECT_EQ(list->prompts[1].sortOrder, 1);
  EXPECT_EQ(list->prompts[1].updatedAt, "whenever") << "kept as text, not read as a date";
  EXPECT_EQ(list->limit, 5);
  EXPECT_TRUE(list->canCreate);

  // Refused: a text or fractional sort order, a numeric date, a missing can_create, and limits
  // outside the signed 64-bit range, including the lowest value written with a decimal point.
  for (
      const char* bad : {
          R"({"prompts":[{"id":"1","name":"M","prompt_text":"p","sort_order":"2"}],"limit":5,"can_create":true})",
          R"({"prompts":[{"id":"1","name":"M","prompt_text":"p","sort_order":2.5}],"limit":5,"can_create":true})",
          R"({"prompts":[{"id":"1","name":"M","prompt_text":"p","sort_order":1,"created_at":7}],"limit":5,"can_create":true})",
          R"({"prompts":[],"limit":5})",
          // Beyond the 64-bit range in either direction, however the parser holds the number.
          R"({"prompts":[],"limit":9223372036854775808,"can_create":true})",
          R"({"prompts":[],"limit":-9223372036854775809,"can_create":true})",
          R"({"prompts":[],"limit":-9223372036854775808.0,"can_create":true})",
          R"({"prompts":[],"limit":1e19,"can_create":true})",
      }) {
    EXPECT_FALSE(CustomPromptListDTO::decode(bad)) << bad;
  }

  // The lowest 64-bit value written as an integer is accepted.
  const auto lowest = CustomPromptListDTO::decode(
      R"({"prompts":[],"limit":-9223372036854775808,"can_create":true})");
  ASSERT_TRUE(lowest);
  EXPECT_EQ(lowest->limit, std::numeric_limits<std::int64_t>::min());

  // Equality compares every field, while identity() ignores a differing updatedAt.
  CustomPromptDTO a{"1", "M", "p", 1, std::nullopt, "x"};
  CustomPromptDTO b = a;
  b.updatedAt = "y";
  EXPECT_NE(a, b);
  EXPECT_EQ(a.identity(), b.identity());
}

TEST(WireRecordsTest, OptionalRecordsAcceptMissingAndNullButNotOtherKinds) {
  // Missing and null fields decode as absent; a field of another kind fails.
  const auto empty = CloudSettings::decode("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->writingStyle || empty->customPrompt || empty->dictionaryJson ||
               empty->updatedAt);
  const auto full = CloudSettings::decode(
      R"({"writing_style":"formal","custom_prompt":null,"dictionary_json":"[]","updated_at":"2024-05-01T10:00:00"})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->writingStyle, "formal");
  EXPECT_EQ(full->customPrompt, std::nullopt);
  EXPECT_EQ(full->updatedAt, utc(2024, 5, 1, 2, 0, 0));
  // A date that cannot be parsed fails the whole record, with the text quoted in the message.
  const auto badDate = CloudSettings::decode(R"({"updated_at":"yesterday"})");
  ASSERT_FALSE(badDate);
  EXPECT_EQ(badDate.error().description, "Invalid date: yesterday");
  EXPECT_FALSE(CloudSettings::decode(R"({"writing_style":3})"));

  const auto update = CheckUpdateResponse::decode(R"({"latest_version":"1.2.0"})");
  ASSERT_TRUE(update);
  EXPECT_EQ(update->latestVersion, "1.2.0");
  EXPECT_EQ(update->downloadUrl, std::nullopt);
  // A boolean where the download URL should be text is refused.
  EXPECT_FALSE(CheckUpdateResponse::decode(R"({"download_url":false})"));
}

}  // namespace
