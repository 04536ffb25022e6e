#include "support/fake_cloud_server.h"

#include <QCoreApplication>
#include <QThread>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <httplib.h>
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

namespace tolvane::test {

namespace {

// The media type of a JSON answer. The HTTP library compresses "application/json" for clients
// that accept it, which takes it seconds for an answer of megabytes: those go out uncompressed,
// under the same type with its parameter.
const char* jsonMediaType(const std::string& body) {
  // The threshold is 1 MiB, or 1048576 bytes. A body of exactly that size still gets the plain
  // type, and with it possible compression.
  constexpr std::size_t largest = 1024 * 1024;
  return body.size() > largest ? "application/json; charset=utf-8" : "application/json";
}

using json = nlohmann::json;

// Every route lives under this prefix. dispatch answers 404 to any other path and strips the
// prefix before matching the rest.
constexpr std::string_view kApiPrefix = "/api/v1";
// The trailing slash keeps "/custom-prompts" itself (list and create) apart from
// "/custom-prompts/<id>" (one prompt).
constexpr std::string_view kCustomPromptsPrefix = "/custom-prompts/";

// The cast to unsigned char keeps std::tolower defined for bytes above 127. In the default C
// locale those bytes stay unchanged, so only ASCII letters are lowered. Header names and the
// bearer scheme go through this.
std::string toLower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Gives second precision in the form YYYY-MM-DDTHH:MM:SSZ, 20 characters plus the terminator, so
// the 32-byte buffer always fits. gmtime_r fills a caller-owned struct instead of a shared static
// one.
std::string rfc3339Now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Decodes %XX escapes of one path segment; nullopt for a broken escape. "+" stays "+".
std::optional<std::string> percentDecode(std::string_view text) {
  std::string decoded;
  // Trace of "a%2Fb": at i=1 the escape "2F" adds '/', i becomes 3, and the loop's ++ moves to
  // 'b', giving "a/b". dispatch looks for '/' in the raw segment, so an encoded slash can end up
  // inside an id.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Both hex digits must exist. For "%4" the size is 2 and i+2=2, so this returns nullopt. For
    // "%41" the size is 3, so decoding goes on.
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      return std::nullopt;
    }
    // std::stoi cannot throw here, because both characters were just checked to be hex digits.
    decoded += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
    i += 2;
  }
  return decoded;
}

// An empty pattern matches anything, so "" stands for any method or any path in fault scripts and
// request queries. Any other pattern must match exactly, with no prefix or wildcard matching.
bool matches(std::string_view pattern, std::string_view value) {
  return pattern.empty() || pattern == value;
}

// Closes the connection a request came in on without answering. The server library does not hand
// out its sockets, so the socket is found by its two ports; shutting it down (instead of closing)
// leaves the descriptor to the library, whose answer then fails to send.
bool shutDownConnection(const httplib::Request& request) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Entries such as "." and ".." fail the full-number check. The directory stream's own
    // descriptor is skipped because it is not a socket of ours.
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    // Many connections share the local port, so the peer port is checked next. Only IPv4 sockets
    // are considered, which covers start's binding to 127.0.0.1. The listening socket has no peer,
    // so getpeername fails on it and it is skipped.
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != request.local_port) {
      continue;
    }
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        ntohs(peer.sin_port) != request.remote_port) {
      continue;
    }
    ::shutdown(static_cast<int>(fd), SHUT_RDWR);
    found = true;
    break;
  }
  closedir(dir);
  return found;
}

// The token of a single "Authorization: Bearer <token>" header (scheme in any case).
std::optional<std::string> bearerToken(const httplib::Request& request) {
  // With no Authorization header, or more than one, the request counts as unauthenticated.
  if (request.get_header_value_count("Authorization") != 1) return std::nullopt;
  const std::string authorization = request.get_header_value("Authorization");
  constexpr std::string_view kScheme = "bearer ";
  // A header of only "Bearer " yields no token. Otherwise the rest is returned as it stands, extra
  // spaces included: "BEARER abc" gives "abc".
  if (authorization.size() <= kScheme.size() ||
      toLower(authorization.substr(0, kScheme.size())) != kScheme) {
    return std::nullopt;
  }
  return authorization.substr(kScheme.size());
}

// An endpoint's answer. dispatch produces it under the mutex, and handle writes it into the
// response after releasing the lock.
struct Reply {
  Reply() = default;
  Reply(int status, std::optional<json> body,
        std::optional<std::pair<std::string, std::string>> smsSent)
      : status(status), body(std::move(body)), smsSent(std::move(smsSent)) {}

  int status = 200;
  std::optional<json> body;  // none: an empty body
  // The phone and code of an SMS code just issued. handle passes them to the SMS observer outside
  // the lock.
  std::optional<std::pair<std::string, std::string>> smsSent;
  std::shared_ptr<const std::string> text;  // a body written already; instead of `body`
};

// Compact output with ensure_ascii off, so non-ASCII text goes out as raw UTF-8. The replace
// handler turns invalid UTF-8 in stored strings into U+FFFD instead of throwing out of the
// handler.
std::string serialized(const json& body) {
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Every error body has the shape {"detail": text}.
Reply errorReply(int status, const std::string& detail) {
  return {status, json{{"detail", detail}}, std::nullopt};
}

// Used for a missing field and for a field of the wrong type alike; both give 422 and name the
// key.
Reply invalidField(const std::string& key) {
  return errorReply(422, "字段 " + key + " 缺失或类型错误");
}

// An empty optional becomes JSON null, so the key still appears in the answer.
json nullable(const std::optional<std::string>& value) {
  return value ? json(*value) : json();
}

// A text member that must be present.
std::optional<std::string> requiredText(const json& object, const std::string& key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A text member that may be missing or null; false when it holds another type.
bool optionalText(const json& object, const std::string& key, std::optional<std::string>& value) {
  // Reset first, so an absent or null member never leaves a value from an earlier call behind.
  value.reset();
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  value = it->get<std::string>();
  return true;
}

// Four styles with sort orders 1 to 4. This is what Impl starts with until setPresetStyles
// replaces it.
std::vector<FakeCloudServer::PresetStyle> defaultPresetStyles() {
  return {
      {"casual", "日常", "自然口语，适合聊天和日常沟通", "bubble.left.and.bubble.right", 1},
      {"formal", "正式", "措辞规范严谨，适合邮件和公文", "doc.text", 2},
      {"concise", "简洁", "去掉口头语和重复，只留要点", "scissors", 3},
      {"technical", "技术", "保留术语和代码名称，表达准确", "terminal", 4},
  };
}

}  // namespace

// handle stores header names lowercased, so lowering the name here makes the lookup
// case-insensitive. Repeated headers come back joined with ", ".
std::optional<std::string> FakeCloudServer::ReceivedRequest::header(std::string_view name) const {
  const auto it = headers.find(toLower(name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

nlohmann::json FakeCloudServer::ReceivedRequest::json() const {
  // With exceptions off, a body that is not valid JSON yields a discarded value instead of
  // throwing.
  return nlohmann::json::parse(body, nullptr, false);
}

// The server's shared state. Every field below the mutex is read and written under it, except
// server, thread and port, which start sets up.
struct FakeCloudServer::Impl {
  enum class FaultKind { Status, Delay, Drop, Malformed, Drip };

  // A scripted misbehaviour. An empty method or path matches any request.
  struct ScriptedFault {
    std::string method;
    std::string path;
    FaultKind kind = FaultKind::Status;
    int status = 0;
    std::string body;
    std::chrono::milliseconds delay{0};
    // Uses left. takeFault decrements it and removes the fault at zero, but never touches the
    // kEveryTime value.
    int remaining = kEveryTime;
  };

  mutable std::mutex mutex;
  mutable std::condition_variable changed;  // a request was logged, or the server is stopping

  httplib::Server server;
  std::thread thread;
  int port = 0;
  // start refuses once either flag is set, so a server runs at most once and cannot be started
  // after stop.
  bool started = false;
  bool stopping = false;

  std::map<std::string, Account> accounts;  // by user id
  // Gives user ids "user-1", "user-2" and so on, in creation order.
  int nextUserNumber = 1;
  std::map<std::string, std::string> smsCodes;   // phone -> code not yet used
  std::map<std::string, std::string> lastCodes;  // phone -> last code sent
  // The most recent code sent to any phone, for tests that don't know the number.
  std::optional<std::string> lastCode;
  // When set, every send issues this code, and codeAccepted takes it for any phone, even one that
  // was never sent a code.
  std::optional<std::string> fixedCode;
  // Copied under the lock and called outside it by handle.
  std::function<void(const std::string&, const std::string&)> smsObserver;
  std::map<std::string, std::string> tokens;  // token -> user id
  // Each user's prompts in insertion order. sortedPrompts returns copies ordered by sort_order.
  std::map<std::string, std::vector<CustomPrompt>> prompts;
  // Per-user overrides of kDefaultCustomPromptLimit.
  std::map<std::string, int> promptLimits;
  // One counter for all users, so prompt ids never repeat across accounts.
  int nextPromptNumber = 1;
  std::map<std::string, Settings> settings;
  // Each user's usage bodies, kept exactly as sent.
  std::map<std::string, std::vector<nlohmann::json>> usage;
  std::optional<std::string> latestVersion;
  std::optional<std::string> downloadUrl;
  // When set, /ai/optimize returns this text and truncated flag in place of the marked echo.
  std::optional<std::pair<std::string, bool>> optimizeAnswer;
  std::vector<PresetStyle> styles = defaultPresetStyles();
  // The preset list's answer, written once per list: a long list costs its client, not us.
  mutable std::shared_ptr<const std::string> stylesText;
  // Every routed request in arrival order, including those then answered by a fault. Only
  // clearRequests empties it.
  std::vector<ReceivedRequest> log;
  // Searched in insertion order; the first entry matching both method and path is the one applied.
  std::vector<ScriptedFault> faults;
  // Seeded from random_device, so SMS codes and tokens differ between runs.
  std::mt19937_64 random{std::random_device{}()};

  void handle(const httplib::Request& request, httplib::Response& response);
  std::optional<ScriptedFault> takeFault(const std::string& method, const std::string& path);
  Reply dispatch(const std::string& method, const std::string& path,
                 const httplib::Request& request);

  Reply sendSmsCode(const json& body);
  Reply smsLogin(const json& body);
  Reply smsRegister(const json& body);
  Reply passwordLogin(const json& body);
  Reply accountInfo(const std::string& userId) const;
  Reply listPrompts(const std::string& userId);
  Reply createPrompt(const std::string& userId, const json& body);
  Reply updatePrompt(const std::string& userId, const std::string& id, const json& body);
  Reply deletePrompt(const std::string& userId, const std::string& id);
  Reply readSettings(const std::string& userId) const;
  Reply writeSettings(const std::string& userId, const json& body);
  Reply optimize(const json& body) const;
  Reply presetStyles() const;

  Account createAccount(const std::string& phone, const std::string& password,
                        const std::string& username);
  std::string newToken(const std::string& userId);
  bool codeAccepted(const std::string& phone, const std::string& code) const;
  void useCode(const std::string& phone, const std::string& code);
  Reply tokenReply(const Account& account);
  std::optional<std::string> bearerUser(const httplib::Request& request) const;
  int promptLimit(const std::string& userId) const;
  std::vector<CustomPrompt> sortedPrompts(const std::string& userId) const;
};

void FakeCloudServer::Impl::handle(const httplib::Request& request, httplib::Response& response) {
  ReceivedRequest received;
  received.method = request.method;
  received.target = request.target;
  // The logged path drops the query string, so fault and request matching ignore queries.
  received.path = request.target.substr(0, request.target.find('?'));
  received.body = request.body;
  for (const auto& [name, value] : request.headers) {
    // The server library adds the connection's addresses as pseudo headers.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    // Names are lowercased so ReceivedRequest::header can find them in any case. A repeated header
    // is appended as "a, b".
    auto& slot = received.headers[toLower(name)];
    slot = slot.empty() ? value : slot + ", " + value;
  }
  const std::string method = received.method;
  const std::string path = received.path;
  {
    // The request is logged before any fault, so dropped, delayed and failed requests still count
    // for requestCount and waitForRequests.
    std::lock_guard lock(mutex);
    log.push_back(std::move(received));
  }
  // Wakes waitForRequests callers after the lock is released.
  changed.notify_all();

  if (const auto fault = takeFault(method, path)) {
    switch (fault->kind) {
      case FaultKind::Status:
        response.status = fault->status;
        response.set_content(fault->body, jsonMediaType(fault->body));
        return;
      case FaultKind::Malformed:
        response.status = 200;
        // kMalformedBody goes out with status 200 and a JSON type, so the client has to detect the
        // bad content itself.
        response.set_content(kMalformedBody, "application/json");
        return;
      case FaultKind::Drop:
        if (!shutDownConnection(request)) {
          std::fprintf(stderr, "FakeCloudServer: could not drop the connection of %s %s\n",
                       method.c_str(), path.c_str());
        }
        // The library still tries to send this answer, but on the shut-down socket it fails, and
        // the client sees a broken connection.
        response.status = 500;
        return;
      case FaultKind::Drip: {
        response.status = 200;
        // Without a length the body ends only when the connection does, and goes out uncompressed
        // byte by byte.
        response.set_content_provider(
            "application/json",
            [this, interval = fault->delay](std::size_t, httplib::DataSink& sink) {
              {
                // Each call waits one interval and then writes a single space. The body never ends
                // on its own: it keeps going until the client goes away or stop sets stopping.
                std::unique_lock lock(mutex);
                // wait_for with a predicate returns true once stopping is set. Returning false
                // then ends the provider, so stop() is not held up by a long interval.
                if (changed.wait_for(lock, interval, [this] { return stopping; })) return false;
              }
              // A closed client makes is_writable false, which also ends the provider.
              return sink.is_writable() && sink.write(" ", 1);
            });
        return;
      }
      case FaultKind::Delay: {
        // Waiting on the condition releases the mutex, so other requests and test calls go on
        // during the delay. stop cuts the wait short, and then the request is answered normally
        // below.
        std::unique_lock lock(mutex);
        changed.wait_for(lock, fault->delay, [this] { return stopping; });
        break;
      }
    }
  }

  Reply reply;
  std::function<void(const std::string&, const std::string&)> observer;
  {
    std::lock_guard lock(mutex);
    // Endpoints read and change shared state, so dispatch runs entirely under the lock. The
    // observer is copied here and called after the lock is released, so it may call the server's
    // public methods without deadlocking.
    reply = dispatch(method, path, request);
    if (reply.smsSent) observer = smsObserver;
  }
  if (observer) observer(reply.smsSent->first, reply.smsSent->second);
  response.status = reply.status;
  // A cached body, such as the preset list, is sent as written instead of being serialized again.
  if (reply.text) {
    response.set_content(*reply.text, jsonMediaType(*reply.text));
  } else if (reply.body) {
    std::string body = serialized(*reply.body);
    const char* type = jsonMediaType(body);
    response.set_content(std::move(body), type);
  }
}

std::optional<FakeCloudServer::Impl::ScriptedFault> FakeCloudServer::Impl::takeFault(
    const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex);
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (!matches(it->method, method) || !matches(it->path, path)) continue;
    // The fault is copied before a possible erase, because erasing invalidates the iterator. With
    // times=2, the first use leaves remaining at 1 and the second drops it to 0 and removes the
    // entry.
    ScriptedFault fault = *it;
    if (it->remaining != kEveryTime && --it->remaining == 0) faults.erase(it);
    return fault;
  }
  return std::nullopt;
}

Reply FakeCloudServer::Impl::dispatch(const std::string& method, const std::string& fullPath,
                                      const httplib::Request& request) {
  // Built once and copied for each request that needs them.
  static const Reply notFound = errorReply(404, "Not Found");
  static const Reply notAllowed = errorReply(405, "Method Not Allowed");
  if (fullPath.compare(0, kApiPrefix.size(), kApiPrefix) != 0) return notFound;
  const std::string path = fullPath.substr(kApiPrefix.size());

  // Endpoints with a JSON object body read it here; a body of another media type or one that is
  // not a JSON object is refused as the service's validation does.
  auto parseBody = [&request](json& body) -> std::optional<Reply> {
    if (request.has_header("Content-Type")) {
      const std::string type = request.get_header_value("Content-Type");
      std::string mediaType = toLower(type.substr(0, type.find(';')));
      // If the part before ';' is all blanks, find_last_not_of returns npos and npos+1 wraps to 0,
      // so the whole string is erased. The empty type then fails the comparison.
      mediaType.erase(mediaType.find_last_not_of(" \t") + 1);
      if (mediaType != "application/json") return errorReply(422, "请求体必须是 JSON");
    }
    body = json::parse(request.body, nullptr, false);
    if (!body.is_object()) return errorReply(422, "请求体不是有效的 JSON 对象");
    return std::nullopt;
  };
  auto withBody = [&](auto&& endpoint) -> Reply {
    json body;
    if (auto refused = parseBody(body)) return *refused;
    return endpoint(body);
  };
  // Authentication is checked before the body, so a request with neither a valid token nor a valid
  // body gets 401, not 422.
  auto signedIn = [&](auto&& endpoint) -> Reply {
    const auto userId = bearerUser(request);
    if (!userId) return errorReply(401, "未登录或登录已过期");
    return endpoint(*userId);
  };

  if (path == "/auth/sms/send") {
    if (method != "POST") return notAllowed;
    return withBody([&](const json& body) { return sendSmsCode(body); });
  }
  if (path == "/auth/sms/login") {
    if (method != "POST") return notAllowed;
    return withBody([&](const json& body) { return smsLogin(body); });
  }
  if (path == "/auth/sms/register") {
    if (method != "POST") return notAllowed;
    return withBody([&](const json& body) { return smsRegister(body); });
  }
  if (path == "/auth/phone/login") {
    if (method != "POST") return notAllowed;
    return withBody([&](const json& body) { return passwordLogin(body); });
  }
  if (path == "/auth/account") {
    if (method != "GET") return notAllowed;
    return signedIn([&](const std::string& userId) { return accountInfo(userId); });
  }
  if (path == "/auth/logout") {
    if (method != "POST") return notAllowed;
    return signedIn([&](const std::string&) {
      // signedIn has just resolved a user from this token, so bearerToken cannot be empty here.
      // Only this token is revoked; other tokens of the same user stay valid.
      tokens.erase(*bearerToken(request));
      return Reply{200, json::object(), std::nullopt};
    });
  }
  // Needs no token; unset values come back as null.
  if (path == "/auth/check-update") {
    if (method != "GET") return notAllowed;
    return {
        200,
        json{{"latest_version", nullable(latestVersion)}, {"download_url", nullable(downloadUrl)}},
        std::nullopt};
  }
  if (path == "/custom-prompts") {
    if (method == "GET") {
      return signedIn([&](const std::string& userId) { return listPrompts(userId); });
    }
    if (method == "POST") {
      return signedIn([&](const std::string& userId) {
        return withBody([&](const json& body) { return createPrompt(userId, body); });
      });
    }
    return notAllowed;
  }
  if (path.compare(0, kCustomPromptsPrefix.size(), kCustomPromptsPrefix) == 0) {
    const std::string segment = path.substr(kCustomPromptsPrefix.size());
    const auto id = percentDecode(segment);
    // An empty segment, a further '/' or a broken escape gives 404 before the method is looked at,
    // so for example "/custom-prompts/" never gets a 405.
    if (segment.empty() || segment.find('/') != std::string::npos || !id) return notFound;
    if (method == "PUT") {
      return signedIn([&](const std::string& userId) {
        return withBody([&](const json& body) { return updatePrompt(userId, *id, body); });
      });
    }
    if (method == "DELETE") {
      return signedIn([&](const std::string& userId) { return deletePrompt(userId, *id); });
    }
    return notAllowed;
  }
  if (path == "/settings") {
    if (method == "GET") {
      return signedIn([&](const std::string& userId) { return readSettings(userId); });
    }
    if (method == "PUT") {
      return signedIn([&](const std::string& userId) {
        return withBody([&](const json& body) { return writeSettings(userId, body); });
      });
    }
    return notAllowed;
  }
  if (path == "/usage/record") {
    if (method != "POST") return notAllowed;
    return signedIn([&](const std::string& userId) {
      return withBody([&](const json& body) {
        // The body is stored as-is, with no check of its fields beyond being a JSON object.
        usage[userId].push_back(body);
        return Reply{200, json::object(), std::nullopt};
      });
    });
  }
  if (path == "/ai/optimize") {
    if (method != "POST") return notAllowed;
    return signedIn([&](const std::string&) {
      return withBody([&](const json& body) { return optimize(body); });
    });
  }
  if (path == "/styles") {
    if (method != "GET") return notAllowed;
    // Needs no token and no body.
    return presetStyles();
  }
  return notFound;
}

Reply FakeCloudServer::Impl::sendSmsCode(const json& body) {
  const auto phone = requiredText(body, "phone");
  if (!phone || phone->empty()) return invalidField("phone");
  std::string code;
  if (fixedCode) {
    code = *fixedCode;
  } else {
    char digits[8];
    // "%06d" pads to six digits, so 42 becomes "000042". Six digits plus the terminator fit the
    // 8-byte buffer.
    std::snprintf(digits, sizeof digits, "%06d",
                  static_cast<int>(std::uniform_int_distribution<int>(0, 999999)(random)));
    code = digits;
  }
  // A new code replaces the phone's earlier unused code, so only the latest one is accepted.
  smsCodes[*phone] = code;
  lastCodes[*phone] = code;
  lastCode = code;
  return {200, json::object(), std::make_pair(*phone, code)};
}

Reply FakeCloudServer::Impl::smsLogin(const json& body) {
  const auto phone = requiredText(body, "phone");
  const auto code = requiredText(body, "code");
  if (!phone) return invalidField("phone");
  if (!code) return invalidField("code");
  // The code is checked before the account lookup. A 404 for an unregistered phone leaves the code
  // unused, so it can still be used to register.
  if (!codeAccepted(*phone, *code)) return errorReply(400, "验证码错误或已过期");
  const auto it = std::find_if(accounts.begin(), accounts.end(),
                               [&](const auto& entry) { return entry.second.phone == *phone; });
  if (it == accounts.end()) return errorReply(404, "该手机号未注册");
  // The code is spent only after every check has passed.
  useCode(*phone, *code);
  return tokenReply(it->second);
}

Reply FakeCloudServer::Impl::smsRegister(const json& body) {
  const auto phone = requiredText(body, "phone");
  const auto code = requiredText(body, "code");
  const auto password = requiredText(body, "password");
  std::optional<std::string> inviteCode;
  if (!phone || phone->empty()) return invalidField("phone");
  if (!code) return invalidField("code");
  if (!password) return invalidField("password");
  // invite_code may be missing or null. If present it must be text, but its value is not stored.
  if (!optionalText(body, "invite_code", inviteCode)) return invalidField("invite_code");
  // The length is counted in bytes, not characters, so a password of two three-byte UTF-8
  // characters passes.
  if (password->size() < 6) return errorReply(422, "密码至少6位");
  const bool taken = std::any_of(accounts.begin(), accounts.end(),
                                 [&](const auto& entry) { return entry.second.phone == *phone; });
  // A registered phone is refused before the code is checked, so the code stays usable for an SMS
  // login.
  if (taken) return errorReply(400, "该手机号已注册");
  if (!codeAccepted(*phone, *code)) return errorReply(400, "验证码错误或已过期");
  useCode(*phone, *code);
  // The empty username makes createAccount derive one from the phone.
  return tokenReply(createAccount(*phone, *password, {}));
}

Reply FakeCloudServer::Impl::passwordLogin(const json& body) {
  const auto phone = requiredText(body, "phone");
  const auto password = requiredText(body, "password");
  if (!phone) return invalidField("phone");
  if (!password) return invalidField("password");
  // If addAccount created several accounts with the same phone, the first in user-id string order
  // is used; "user-10" sorts before "user-2".
  const auto it = std::find_if(accounts.begin(), accounts.end(),
                               [&](const auto& entry) { return entry.second.phone == *phone; });
  // An unknown phone and a wrong password give the same 401.
  if (it == accounts.end() || it->second.password != *password) {
    return errorReply(401, "手机号或密码错误");
  }
  return tokenReply(it->second);
}

Reply FakeCloudServer::Impl::accountInfo(const std::string& userId) const {
  const auto it = accounts.find(userId);
  // bearerUser already requires the account to exist, so this is a second guard for the same case.
  if (it == accounts.end()) return errorReply(401, "未登录或登录已过期");
  const Account& account = it->second;
  return {200,
          json{{"user_id", account.userId},
               {"username", account.username},
               {"email", nullptr},
               {"phone", account.phone},
               {"created_at", account.createdAt}},
          std::nullopt};
}

Reply FakeCloudServer::Impl::listPrompts(const std::string& userId) {
  const auto list = sortedPrompts(userId);
  json items = json::array();
  for (const auto& prompt : list) {
    items.push_back({{"id", prompt.id},
                     {"name", prompt.name},
                     {"prompt_text", prompt.promptText},
                     {"sort_order", prompt.sortOrder},
                     {"created_at", nullable(prompt.createdAt)},
                     {"updated_at", nullable(prompt.updatedAt)}});
  }
  // can_create is true while the stored count is below the limit; 3 prompts under a limit of 3
  // gives false.
  const int limit = promptLimit(userId);
  return {200,
          json{{"prompts", items},
               {"limit", limit},
               {"can_create", static_cast<int>(list.size()) < limit}},
          std::nullopt};
}

Reply FakeCloudServer::Impl::createPrompt(const std::string& userId, const json& body) {
  const auto name = requiredText(body, "name");
  const auto text = requiredText(body, "prompt_text");
  // A name of only spaces, tabs or line breaks is refused. An empty prompt_text is accepted.
  if (!name || name->find_first_not_of(" \t\r\n") == std::string::npos) {
    return invalidField("name");
  }
  if (!text) return invalidField("prompt_text");
  auto& list = prompts[userId];
  // setCustomPrompts can store more prompts than the limit allows; once the count reaches or
  // exceeds the limit, every creation is refused.
  if (static_cast<int>(list.size()) >= promptLimit(userId)) {
    return errorReply(400, "自定义风格数量已达上限");
  }
  std::int64_t sortOrder = 1;
  // The new prompt goes one past the largest sort_order: for orders 1 and 5 it gets 6, and in an
  // empty list it gets 1.
  for (const auto& prompt : list) sortOrder = std::max(sortOrder, prompt.sortOrder + 1);
  const std::string now = rfc3339Now();
  CustomPrompt prompt{
      "prompt-" + std::to_string(nextPromptNumber++), *name, *text, sortOrder, now, now};
  list.push_back(prompt);
  return {200,
          json{{"id", prompt.id},
               {"name", prompt.name},
               {"prompt_text", prompt.promptText},
               {"sort_order", prompt.sortOrder},
               {"created_at", nullable(prompt.createdAt)},
               {"updated_at", nullable(prompt.updatedAt)}},
          std::nullopt};
}

Reply FakeCloudServer::Impl::updatePrompt(const std::string& userId, const std::string& id,
                                          const json& body) {
  // The lookup is per user, so another user's prompt id gets 404.
  auto& list = prompts[userId];
  const auto it = std::find_if(list.begin(), list.end(),
                               [&](const CustomPrompt& prompt) { return prompt.id == id; });
  if (it == list.end()) return errorReply(404, "自定义风格不存在");
  std::optional<std::string> name;
  std::optional<std::string> text;
  if (!optionalText(body, "name", name)) return invalidField("name");
  if (!optionalText(body, "prompt_text", text)) return invalidField("prompt_text");
  // Missing or null fields keep their value. A name can be set to an empty string here, unlike in
  // createPrompt.
  if (name) it->name = *name;
  if (text) it->promptText = *text;
  // updated_at is refreshed even when the body changes no field.
  it->updatedAt = rfc3339Now();
  return {200,
          json{{"id", it->id},
               {"name", it->name},
               {"prompt_text", it->promptText},
               {"sort_order", it->sortOrder},
               {"created_at", nullable(it->createdAt)},
               {"updated_at", nullable(it->updatedAt)}},
          std::nullopt};
}

Reply FakeCloudServer::Impl::deletePrompt(const std::string& userId, const std::string& id) {
  auto& list = prompts[userId];
  const auto it = std::find_if(list.begin(), list.end(),
                               [&](const CustomPrompt& prompt) { return prompt.id == id; });
  if (it == list.end()) return errorReply(404, "自定义风格不存在");
  list.erase(it);
  // 204 goes out with an empty body.
  return {204, std::nullopt, std::nullopt};
}

Reply FakeCloudServer::Impl::readSettings(const std::string& userId) const {
  const auto it = settings.find(userId);
  // A user with no stored settings gets all fields null.
  const Settings current = it == settings.end() ? Settings{} : it->second;
  return {200,
          json{{"writing_style", nullable(current.writingStyle)},
               {"custom_prompt", nullable(current.customPrompt)},
               {"dictionary_json", nullable(current.dictionaryJson)},
               {"updated_at", nullable(current.updatedAt)}},
          std::nullopt};
}

Reply FakeCloudServer::Impl::writeSettings(const std::string& userId, const json& body) {
  // Only the keys sent change; null clears a value. Everything is checked before anything changes.
  const std::pair<const char*, std::optional<std::string> Settings::*> fields[] = {
      {"writing_style", &Settings::writingStyle},
      {"custom_prompt", &Settings::customPrompt},
      {"dictionary_json", &Settings::dictionaryJson},
  };
  // Changes go into a copy, so an invalid key that returns early leaves the stored settings
  // untouched.
  Settings updated = settings[userId];
  for (const auto& [key, member] : fields) {
    // An absent key is left alone. A present null is read by optionalText as an empty value, which
    // clears the field.
    if (!body.contains(key)) continue;
    std::optional<std::string> value;
    if (!optionalText(body, key, value)) return invalidField(key);
    updated.*member = value;
  }
  updated.updatedAt = rfc3339Now();
  settings[userId] = updated;
  return readSettings(userId);
}

Reply FakeCloudServer::Impl::optimize(const json& body) const {
  const auto text = requiredText(body, "text");
  if (!text) return invalidField("text");
  std::optional<std::string> unused;
  std::optional<std::string> targetLanguage;
  // writing_style and custom_prompt are only type-checked; they don't affect the answer.
  if (!optionalText(body, "writing_style", unused)) return invalidField("writing_style");
  if (!optionalText(body, "custom_prompt", unused)) return invalidField("custom_prompt");
  if (!optionalText(body, "target_language", targetLanguage)) {
    return invalidField("target_language");
  }
  if (const auto it = body.find("dictionary"); it != body.end() && !it->is_null()) {
    if (!it->is_array()) return invalidField("dictionary");
    // Every dictionary entry must be an object with text members "word" and "category"; one bad
    // entry refuses the whole request.
    for (const auto& entry : *it) {
      if (!entry.is_object() || !requiredText(entry, "word") || !requiredText(entry, "category")) {
        return invalidField("dictionary");
      }
    }
  }
  if (optimizeAnswer) {
    return {200,
            json{{"optimized_text", optimizeAnswer->first}, {"truncated", optimizeAnswer->second}},
            std::nullopt};
  }
  // The echo is marked so tests can tell which path ran: target_language "en" with text "hi" gives
  // "【译:en】hi", and without a language the text gets the "【优化】" marker.
  const std::string marker = targetLanguage ? "【译:" + *targetLanguage + "】" : "【优化】";
  return {200, json{{"optimized_text", marker + *text}, {"truncated", false}}, std::nullopt};
}

Reply FakeCloudServer::Impl::presetStyles() const {
  // The list is serialized on first use and reused until setPresetStyles resets the cache. The
  // method is const, so the cache field is mutable.
  if (!stylesText) {
    json items = json::array();
    for (const auto& style : styles) {
      items.push_back({{"key", style.key},
                       {"name", style.name},
                       {"description", style.description},
                       {"icon", style.icon},
                       {"sort_order", style.sortOrder}});
    }
    stylesText = std::make_shared<const std::string>(serialized(items));
  }
  Reply reply;
  // The reply shares the cached string instead of copying it.
  reply.text = stylesText;
  return reply;
}

FakeCloudServer::Account FakeCloudServer::Impl::createAccount(const std::string& phone,
                                                              const std::string& password,
                                                              const std::string& username) {
  Account account;
  account.userId = "user-" + std::to_string(nextUserNumber++);
  account.username =
      username.empty() ? "用户" + phone.substr(phone.size() >= 4 ? phone.size() - 4 : 0) : username;
  account.phone = phone;
  account.password = password;
  account.createdAt = rfc3339Now();
  // Keyed by the new unique id, so accounts with the same phone can coexist.
  accounts[account.userId] = account;
  return account;
}

std::string FakeCloudServer::Impl::newToken(const std::string& userId) {
  char text[40];
  // Two 64-bit draws in 16 hex digits each, after "fake-", make 37 characters. With the terminator
  // that fits the 40-byte buffer.
  std::snprintf(text, sizeof text, "fake-%016llx%016llx", static_cast<unsigned long long>(random()),
                static_cast<unsigned long long>(random()));
  tokens[text] = userId;
  return text;
}

bool FakeCloudServer::Impl::codeAccepted(const std::string& phone, const std::string& code) const {
  // A fixed code is accepted for any phone, even one that was never sent a code.
  if (fixedCode && code == *fixedCode) return true;
  const auto it = smsCodes.find(phone);
  return it != smsCodes.end() && it->second == code;
}

void FakeCloudServer::Impl::useCode(const std::string& phone, const std::string& code) {
  const auto it = smsCodes.find(phone);
  // Only a stored code equal to the one used is removed, so a fixed code used against a different
  // pending code leaves that pending code valid.
  if (it != smsCodes.end() && it->second == code) smsCodes.erase(it);
}

Reply FakeCloudServer::Impl::tokenReply(const Account& account) {
  // Every sign-in issues a new token, and earlier tokens stay valid.
  return {200,
          json{{"access_token", newToken(account.userId)},
               {"token_type", "bearer"},
               {"user_id", account.userId},
               {"username", account.username},
               {"is_admin", false}},
          std::nullopt};
}

std::optional<std::string> FakeCloudServer::Impl::bearerUser(
    const httplib::Request& request) const {
  const auto token = bearerToken(request);
  if (!token) return std::nullopt;
  const auto it = tokens.find(*token);
  // A token whose account no longer exists is refused, just like an unknown token.
  if (it == tokens.end() || accounts.count(it->second) == 0) return std::nullopt;
  return it->second;
}

int FakeCloudServer::Impl::promptLimit(const std::string& userId) const {
  const auto it = promptLimits.find(userId);
  return it == promptLimits.end() ? kDefaultCustomPromptLimit : it->second;
}

std::vector<FakeCloudServer::CustomPrompt> FakeCloudServer::Impl::sortedPrompts(
    const std::string& userId) const {
  const auto it = prompts.find(userId);
  if (it == prompts.end()) return {};
  auto list = it->second;
  // stable_sort keeps prompts with equal sort_order in insertion order.
  std::stable_sort(list.begin(), list.end(), [](const CustomPrompt& a, const CustomPrompt& b) {
    return a.sortOrder < b.sortOrder;
  });
  return list;
}

FakeCloudServer::FakeCloudServer() : impl_(std::make_unique<Impl>()) {
  auto& server = impl_->server;
  // Only SO_REUSEADDR: the library's default also sets SO_REUSEPORT, which would let another
  // process bind the same port and take our connections. TCP_NODELAY, which accepted connections
  // inherit: without it a small answer written in two pieces waits for the client's delayed ACK
  // (about 40 ms), which would show in every measured exchange.
  server.set_socket_options([](socket_t socket) {
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  // The library's own switch sets TCP_NODELAY as well, alongside the socket-options callback
  // above.
  server.set_tcp_nodelay(true);
  // Request bodies up to 48 MiB are accepted.
  server.set_payload_max_length(48 * 1024 * 1024);
  // Idle keep-alive connections hold up stop() for at most this long.
  server.set_keep_alive_timeout(1);
  // The raw Impl pointer stays valid for every call, because the server the handler is registered
  // with is itself a member of Impl.
  auto handler = [impl = impl_.get()](const httplib::Request& request,
                                      httplib::Response& response) {
    impl->handle(request, response);
  };
  // This pattern matches any path, newlines included, so every GET, POST, PUT and DELETE reaches
  // handle, and dispatch decides between 404 and 405. Requests with other methods never reach
  // handle and are not logged.
  const std::string everyPath = R"([\s\S]*)";
  server.Get(everyPath, handler);
  server.Post(everyPath, handler);
  server.Put(everyPath, handler);
  server.Delete(everyPath, handler);
}

FakeCloudServer::~FakeCloudServer() {
  stop();
}

bool FakeCloudServer::start(int port) {
  {
    std::lock_guard lock(impl_->mutex);
    // A second start, or a start after stop, returns false without binding.
    if (impl_->started || impl_->stopping) return false;
    impl_->started = true;
  }
  auto& server = impl_->server;
  int bound = port;
  // Port 0 asks for any free port, and the chosen one is stored for port() and baseUrl().
  if (port == 0) {
    bound = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    bound = -1;
  }
  if (bound <= 0) return false;
  impl_->port = bound;
  // Binding already happened here, so the port is known before listening begins on the new thread.
  impl_->thread = std::thread([&server] { server.listen_after_bind(); });
  // stop() only reaches a server that is already listening.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void FakeCloudServer::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    // Repeated calls return at once, so stop and the destructor can both run safely.
    if (impl_->stopping) return;
    impl_->stopping = true;
  }
  // Wakes any delay or drip waiting on the condition so its handler can finish before join.
  impl_->changed.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeCloudServer::port() const {
  return impl_->port;
}

std::string FakeCloudServer::baseUrl() const {
  // Before a successful start the port is 0.
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

FakeCloudServer::Account FakeCloudServer::addAccount(const std::string& phone,
                                                     const std::string& password,
                                                     const std::string& username) {
  std::lock_guard lock(impl_->mutex);
  // No check against phones already in use, unlike SMS registration. An empty username is derived
  // from the phone.
  return impl_->createAccount(phone, password, username);
}

std::optional<FakeCloudServer::Account> FakeCloudServer::account(const std::string& userId) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->accounts.find(userId);
  if (it == impl_->accounts.end()) return std::nullopt;
  return it->second;
}

std::optional<FakeCloudServer::Account> FakeCloudServer::accountByPhone(
    const std::string& phone) const {
  std::lock_guard lock(impl_->mutex);
  for (const auto& [id, account] : impl_->accounts) {
    if (account.phone == phone) return account;
  }
  return std::nullopt;
}

std::optional<std::string> FakeCloudServer::lastSmsCode() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->lastCode;
}

std::optional<std::string> FakeCloudServer::lastSmsCode(const std::string& phone) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->lastCodes.find(phone);
  // Codes stay here after use, unlike the pending codes that useCode removes.
  if (it == impl_->lastCodes.end()) return std::nullopt;
  return it->second;
}

void FakeCloudServer::setFixedSmsCode(std::optional<std::string> code) {
  std::lock_guard lock(impl_->mutex);
  // nullopt goes back to random six-digit codes.
  impl_->fixedCode = std::move(code);
}

void FakeCloudServer::setSmsObserver(
    std::function<void(const std::string& phone, const std::string& code)> observer) {
  std::lock_guard lock(impl_->mutex);
  // The observer runs on a server thread, without the lock held, once per code sent.
  impl_->smsObserver = std::move(observer);
}

std::string FakeCloudServer::issueToken(const std::string& userId) {
  std::lock_guard lock(impl_->mutex);
  // A token is issued for any id. bearerUser rejects it while no account has that id.
  return impl_->newToken(userId);
}

void FakeCloudServer::revokeToken(const std::string& token) {
  std::lock_guard lock(impl_->mutex);
  impl_->tokens.erase(token);
}

std::optional<std::string> FakeCloudServer::userIdForToken(const std::string& token) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->tokens.find(token);
  if (it == impl_->tokens.end()) return std::nullopt;
  return it->second;
}

std::vector<FakeCloudServer::CustomPrompt> FakeCloudServer::customPrompts(
    const std::string& userId) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->sortedPrompts(userId);
}

void FakeCloudServer::setCustomPrompts(const std::string& userId,
                                       std::vector<CustomPrompt> prompts) {
  std::lock_guard lock(impl_->mutex);
  // The list is stored as given: no limit check and no new ids. createPrompt's counter continues
  // unaffected, so a seeded "prompt-1" can collide with a later created one.
  impl_->prompts[userId] = std::move(prompts);
}

void FakeCloudServer::setCustomPromptLimit(const std::string& userId, int limit) {
  std::lock_guard lock(impl_->mutex);
  // Takes effect on the next list or create. A lower limit leaves existing prompts alone.
  impl_->promptLimits[userId] = limit;
}

FakeCloudServer::Settings FakeCloudServer::settings(const std::string& userId) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->settings.find(userId);
  return it == impl_->settings.end() ? Settings{} : it->second;
}

void FakeCloudServer::setSettings(const std::string& userId, Settings settings) {
  std::lock_guard lock(impl_->mutex);
  impl_->settings[userId] = std::move(settings);
}

std::vector<nlohmann::json> FakeCloudServer::usageRecords(const std::string& userId) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->usage.find(userId);
  return it == impl_->usage.end() ? std::vector<nlohmann::json>{} : it->second;
}

void FakeCloudServer::setUpdateInfo(std::optional<std::string> latestVersion,
                                    std::optional<std::string> downloadUrl) {
  std::lock_guard lock(impl_->mutex);
  impl_->latestVersion = std::move(latestVersion);
  impl_->downloadUrl = std::move(downloadUrl);
}

void FakeCloudServer::setOptimizeAnswer(std::string optimizedText, bool truncated) {
  std::lock_guard lock(impl_->mutex);
  impl_->optimizeAnswer = std::make_pair(std::move(optimizedText), truncated);
}

void FakeCloudServer::clearOptimizeAnswer() {
  std::lock_guard lock(impl_->mutex);
  impl_->optimizeAnswer.reset();
}

std::vector<FakeCloudServer::PresetStyle> FakeCloudServer::presetStyles() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy, so the caller cannot change the served list.
  return impl_->styles;
}

void FakeCloudServer::setPresetStyles(std::vector<PresetStyle> styles) {
  std::lock_guard lock(impl_->mutex);
  impl_->styles = std::move(styles);
  // The cache is reset and rebuilt under the same lock, so no request can see the new list with
  // the old text.
  impl_->stylesText.reset();
  impl_->presetStyles();  // written now, not while a client waits
}

std::vector<FakeCloudServer::ReceivedRequest> FakeCloudServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  // A copy, so the log can keep growing while the caller reads it.
  return impl_->log;
}

std::vector<FakeCloudServer::ReceivedRequest> FakeCloudServer::requests(
    std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<ReceivedRequest> found;
  for (const auto& request : impl_->log) {
    if (matches(method, request.method) && matches(path, request.path)) found.push_back(request);
  }
  return found;
}

// Empty method or path act as wildcards, as in requests().
int FakeCloudServer::requestCount(std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<int>(
      std::count_if(impl_->log.begin(), impl_->log.end(), [&](const ReceivedRequest& request) {
        return matches(method, request.method) && matches(path, request.path);
      }));
}

bool FakeCloudServer::waitForRequests(std::string_view method, std::string_view path, int count,
                                      std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const QCoreApplication* app = QCoreApplication::instance();
  // On the Qt main thread, events are pumped so that client code on that thread can actually send
  // its requests while this waits.
  const bool pumpEvents = app && QThread::currentThread() == app->thread();
  while (true) {
    if (requestCount(method, path) >= count) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (pumpEvents) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      // processEvents returns at once when nothing is pending; the short sleep keeps the loop from
      // spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      // Off the main thread, it waits for handle's notification, in slices of at most 50 ms and
      // never past the deadline, then counts again.
      std::unique_lock lock(impl_->mutex);
      impl_->changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                             std::chrono::milliseconds(50)));
    }
  }
}

void FakeCloudServer::clearRequests() {
  std::lock_guard lock(impl_->mutex);
  // Only the log is cleared; accounts, tokens, faults and other state remain.
  impl_->log.clear();
}

void FakeCloudServer::failWithStatus(std::string method, std::string path, int status,
                                     std::string body, int times) {
  // A count of zero adds nothing. kEveryTime makes the fault apply to every matching request.
  if (times == 0) return;
  std::lock_guard lock(impl_->mutex);
  // The body is sent exactly as given, with its type picked by jsonMediaType.
  impl_->faults.push_back({std::move(method),
                           std::move(path),
                           Impl::FaultKind::Status,
                           status,
                           std::move(body),
                           {},
                           times});
}

void FakeCloudServer::delayResponses(std::string method, std::string path,
                                     std::chrono::milliseconds delay, int times) {
  if (times == 0) return;
  std::lock_guard lock(impl_->mutex);
  // The request is still answered normally after waiting `delay`.
  impl_->faults.push_back(
      {std::move(method), std::move(path), Impl::FaultKind::Delay, 0, {}, delay, times});
}

void FakeCloudServer::dropConnections(std::string method, std::string path, int times) {
  if (times == 0) return;
  std::lock_guard lock(impl_->mutex);
  // The matched request is logged, and its connection is then shut down without an answer.
  impl_->faults.push_back(
      {std::move(method), std::move(path), Impl::FaultKind::Drop, 0, {}, {}, times});
}

void FakeCloudServer::sendMalformedBodies(std::string method, std::string path, int times) {
  if (times == 0) return;
  std::lock_guard lock(impl_->mutex);
  impl_->faults.push_back(
      {std::move(method), std::move(path), Impl::FaultKind::Malformed, 0, {}, {}, times});
}

void FakeCloudServer::dripResponses(std::string method, std::string path,
                                    std::chrono::milliseconds interval, int times) {
  if (times == 0) return;
  std::lock_guard lock(impl_->mutex);
  // Here the delay field holds the pause between the single-space writes.
  impl_->faults.push_back(
      {std::move(method), std::move(path), Impl::FaultKind::Drip, 0, {}, interval, times});
}

void FakeCloudServer::clearFaults() {
  std::lock_guard lock(impl_->mutex);
  // Pending uses of every fault are discarded; requests already inside a delay or drip are not
  // affected.
  impl_->faults.clear();
}

}  // namespace tolvane::test
