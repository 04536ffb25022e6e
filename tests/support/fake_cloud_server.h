#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::test {

// A fake of the cloud service, served over HTTP on 127.0.0.1 from its own threads.
//
// Every endpoint under "/api/v1" that the application calls is answered from in-memory state:
// accounts, SMS codes, bearer tokens, custom prompts, synchronised settings, usage records, the
// update-check answer, the rewrite answer and the preset styles. Errors come back as
// {"detail": "..."} with 400, 401, 404 or 422. Every received request is logged, and faults can be
// scripted per method and path.
//
// All members may be called from any thread while the server runs.
class FakeCloudServer {
 public:
  struct Account {
    std::string userId;
    std::string username;
    std::string phone;
    std::string password;
    std::string createdAt;  // RFC 3339
  };

  struct CustomPrompt {
    std::string id;
    std::string name;
    std::string promptText;
    std::int64_t sortOrder = 0;
    std::optional<std::string> createdAt;  // sent as null when absent
    std::optional<std::string> updatedAt;
  };

  // The synchronised settings of one account; absent values are sent as null.
  struct Settings {
    std::optional<std::string> writingStyle;
    std::optional<std::string> customPrompt;
    std::optional<std::string> dictionaryJson;
    std::optional<std::string> updatedAt;
  };

  struct PresetStyle {
    std::string key;
    std::string name;
    std::string description;
    std::string icon;
    std::int64_t sortOrder = 0;
  };

  struct ReceivedRequest {
    std::string method;
    std::string target;  // path and query exactly as sent (still percent-encoded)
    std::string path;    // `target` without the query
    std::map<std::string, std::string> headers;  // names in lower case; repeats joined by ", "
    std::string body;

    // The value of a header, looked up without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    // The body parsed as JSON; a discarded value when it is not JSON.
    nlohmann::json json() const;
  };

  // Matches any method or any path in the request log and in scripted faults.
  static constexpr const char* kAny = "";
  // Applies a scripted fault to every matching request until the faults are cleared.
  static constexpr int kEveryTime = -1;
  // The body of a scripted malformed answer: JSON cut off in the middle.
  static constexpr const char* kMalformedBody = "{\"detail\": \"cut off";
  static constexpr int kDefaultCustomPromptLimit = 10;

  FakeCloudServer();
  ~FakeCloudServer();
  FakeCloudServer(const FakeCloudServer&) = delete;
  FakeCloudServer& operator=(const FakeCloudServer&) = delete;

  // Starts serving on 127.0.0.1; port 0 picks a free port. False when the port cannot be bound.
  // A server starts at most once.
  bool start(int port = 0);
  // Stops serving; requests held by a scripted delay are released at once. Also run by the
  // destructor.
  void stop();
  int port() const;
  // "http://127.0.0.1:PORT"
  std::string baseUrl() const;

  // Accounts. A new account gets the user id "user-N" and, without a user name, "用户" followed by
  // the last four digits of the phone number.
  Account addAccount(const std::string& phone, const std::string& password,
                     const std::string& username = {});
  std::optional<Account> account(const std::string& userId) const;
  std::optional<Account> accountByPhone(const std::string& phone) const;

  // SMS codes. Each code sent is a fresh six-digit number, valid once for its phone.
  std::optional<std::string> lastSmsCode() const;
  std::optional<std::string> lastSmsCode(const std::string& phone) const;
  // A code accepted for every phone and never used up, also without a code having been sent;
  // while set, it is also the code that sending records. nullopt removes it.
  void setFixedSmsCode(std::optional<std::string> code);
  // Called, on a server thread and without any lock held, for every code sent.
  void setSmsObserver(std::function<void(const std::string& phone, const std::string& code)>);

  // Tokens. A test can start signed in with a token issued here.
  std::string issueToken(const std::string& userId);
  void revokeToken(const std::string& token);
  // The user id a token signs in, when it is valid.
  std::optional<std::string> userIdForToken(const std::string& token) const;

  // Custom prompts, in the order the list answer gives them (by sort order, then insertion).
  std::vector<CustomPrompt> customPrompts(const std::string& userId) const;
  void setCustomPrompts(const std::string& userId, std::vector<CustomPrompt> prompts);
  void setCustomPromptLimit(const std::string& userId, int limit);

  Settings settings(const std::string& userId) const;
  void setSettings(const std::string& userId, Settings settings);

  // The bodies of the usage records received for an account, oldest first.
  std::vector<nlohmann::json> usageRecords(const std::string& userId) const;

  // The answer of the update check; both absent (null) until set.
  void setUpdateInfo(std::optional<std::string> latestVersion,
                     std::optional<std::string> downloadUrl);

  // The rewrite answer. By default "optimized_text" is "【优化】" followed by the text, or, for a
  // translation, "【译:" + target language + "】" followed by the text, with "truncated" false.
  // Once set, every rewrite and translation is answered with this text.
  void setOptimizeAnswer(std::string optimizedText, bool truncated = false);
  void clearOptimizeAnswer();

  std::vector<PresetStyle> presetStyles() const;
  void setPresetStyles(std::vector<PresetStyle> styles);

  // Request log, in order of arrival (a request is logged before any fault or delay applies).
  std::vector<ReceivedRequest> requests() const;
  // `method` and `path` (without query) may each be kAny.
  std::vector<ReceivedRequest> requests(std::string_view method, std::string_view path) const;
  int requestCount(std::string_view method, std::string_view path) const;
  // Waits until at least `count` matching requests are in the log. On the thread of a running
  // QCoreApplication the event loop keeps running meanwhile, so that Qt clients can send.
  bool waitForRequests(std::string_view method, std::string_view path, int count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void clearRequests();

  // Scripted faults, for `method` and `path` (each may be kAny; the path as requested, e.g.
  // "/api/v1/settings", without query), for the next `times` matching requests or for every one.
  // The first scripted fault that matches and has uses left applies; a faulted request changes no
  // state, except a delay, after which the request is handled normally.
  //
  // A dropped connection closes the socket without an answer. HTTP clients may send such a request
  // again by themselves (Qt may, up to twice), so script the drop for every request when the
  // client must see the failure.
  void failWithStatus(std::string method, std::string path, int status, std::string body,
                      int times = kEveryTime);
  void delayResponses(std::string method, std::string path, std::chrono::milliseconds delay,
                      int times = kEveryTime);
  void dropConnections(std::string method, std::string path, int times = kEveryTime);
  // Status 200 with kMalformedBody as JSON.
  void sendMalformedBodies(std::string method, std::string path, int times = kEveryTime);
  // Status 200 and a body of JSON white space that never ends: one byte every `interval`, until
  // the client hangs up or the server stops.
  void dripResponses(std::string method, std::string path, std::chrono::milliseconds interval,
                     int times = kEveryTime);
  void clearFaults();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane::test
