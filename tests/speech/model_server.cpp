/*
 * Runs an HTTP server on a loopback port in its own thread and answers every GET from a map of
 * named files, picked by the last path segment. Each request is logged and takes the front of a
 * queue of scripted answers, or the default answer when the queue is empty. handle turns that
 * answer into a status, headers and a body provider, and send streams the body in pieces, stopping
 * at a drop point or blocking at a stall point. One mutex guards the files, answers, log and
 * flags, and a condition variable wakes stalled senders when release() or the destructor sets a
 * flag.
 */
#include "model_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <httplib.h>

namespace tolvane::test {

// Shared by the handler threads and the test thread; the mutex guards files, defaultAnswer, queue,
// log, released and stopping.
struct ModelServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  std::mutex mutex;
  std::condition_variable changed;
  struct File {
    std::string body;
    std::string etag = "\"v1\"";
  };
  // The model file is there from the start with an empty body, so url() answers 200 with no bytes
  // until setFile is called.
  std::map<std::string, File> files{{"model.int8.onnx", File()}};
  Answer defaultAnswer;
  std::deque<Answer> queue;
  std::vector<Request> log;
  // Once set, released stays true, so stalls reached later are skipped as well.
  bool released = false;
  bool stopping = false;

  void handle(const httplib::Request& request, httplib::Response& response);
  // Writes the next piece of `content` from `offset`, honouring the answer's stall and drop;
  // false ends the answer by closing the connection.
  bool send(const std::string& content, const Answer& answer, size_t offset,
            httplib::DataSink& sink);
};

void ModelServer::Impl::handle(const httplib::Request& request, httplib::Response& response) {
  // The library answers ranges on its own when the request carries one; here every answer
  // to a range is scripted, so its parsed ranges are dropped.
  const_cast<httplib::Request&>(request).ranges.clear();

  Answer answer;
  std::string file;
  std::string version;
  bool found = false;
  // The text after the last '/', e.g. "model.int8.onnx" for the path of url().
  const std::string name = request.path.substr(request.path.rfind('/') + 1);
  {
    std::lock_guard lock(mutex);
    // Logged before the answer is chosen, so requests for missing files are listed too, and each
    // one uses up a queued answer.
    log.push_back({name, request.get_header_value("Range"), request.get_header_value("If-Range")});
    if (queue.empty()) {
      answer = defaultAnswer;
    } else {
      answer = queue.front();
      queue.pop_front();
    }
    // Body and ETag are copied under the lock, so a setFile while this answer streams leaves it
    // unchanged.
    if (const auto it = files.find(name); it != files.end()) {
      found = true;
      file = it->second.body;
      version = it->second.etag;
    }
  }

  int status = found ? answer.status : 404;
  size_t start = 0;
  const std::string range = request.get_header_value("Range");
  // Only the open-ended form "bytes=N-" on a 200 answer is scripted; the prefix test runs first,
  // so back() never sees an empty header.
  if (status == 200 && range.rfind("bytes=", 0) == 0 && range.back() == '-') {
    // Strips "bytes=" and the final '-': "bytes=100-" gives 100.
    const size_t asked = std::stoul(range.substr(6, range.size() - 7));
    const std::string ifRange = request.get_header_value("If-Range");
    switch (answer.range) {
      case Answer::Range::honour:
        // A mismatched If-Range leaves status 200 and start 0, so the whole file is sent. The
        // clamp keeps substr below in range: asking for 15 on a 10-byte file starts at 10.
        if (ifRange.empty() || ifRange == version) {
          status = 206;
          start = std::min(asked, file.size());
        }
        break;
      case Answer::Range::ignore:
        break;
      case Answer::Range::ignoreIfRange:
        status = 206;
        start = std::min(asked, file.size());
        break;
      // Answers 206, but start stays 0, so Content-Range claims the file from byte 0 whatever was
      // asked.
      case Answer::Range::wrongStart:
        status = 206;
        break;
      // The 416 falls into the text-body branch below and keeps this Content-Range.
      case Answer::Range::unsatisfiable:
        status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(file.size()));
        break;
    }
  }

  response.status = status;
  // 404, 416 and any scripted status other than 200 end here, with no ETag or Accept-Ranges.
  if (status != 200 && status != 206) {
    response.set_content("no such file here", "text/plain");
    return;
  }
  if (answer.sendValidator) response.set_header("ETag", version);
  response.set_header("Accept-Ranges", "bytes");
  if (status == 206) {
    response.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                             std::to_string(file.size() - 1) + "/" +
                                             std::to_string(file.size()));
  }
  // Shared, so the providers, which run after handle returns, keep the bytes alive; answer is
  // captured by value for the same reason.
  auto content = std::make_shared<const std::string>(file.substr(start));
  if (content->empty() && answer.announceLength) {
    // A provider of no length would be asked for bytes for ever.
    response.set_content(std::string(), "application/octet-stream");
  } else if (answer.announceLength) {
    // The library calls the provider with a growing offset until the announced size is sent; false
    // from send ends the connection.
    response.set_content_provider(
        content->size(), "application/octet-stream",
        [this, content, answer](size_t offset, size_t, httplib::DataSink& sink) {
          return send(*content, answer, offset, sink);
        });
  } else {
    // With no announced length, the provider must call done() itself once offset reaches the end.
    response.set_chunked_content_provider(
        "application/octet-stream",
        [this, content, answer](size_t offset, httplib::DataSink& sink) {
          if (offset == content->size()) {
            sink.done();
            return true;
          }
          return send(*content, answer, offset, sink);
        });
  }
}

// Example: 200000 bytes with stallAfter 100000 and no release. The first call sends 65536 bytes,
// the second 34464 to end at the stall, and the call at offset 100000 waits.
bool ModelServer::Impl::send(const std::string& content, const Answer& answer, size_t offset,
                             httplib::DataSink& sink) {
  // Pieces stop at the drop point, so at most dropAfter bytes reach the client before it is cut
  // off.
  if (answer.dropAfter && offset >= *answer.dropAfter) return false;
  size_t end = content.size();
  if (answer.dropAfter) end = std::min(end, *answer.dropAfter);
  if (answer.stallAfter) {
    std::unique_lock lock(mutex);
    if (offset >= *answer.stallAfter) {
      // stopping, set by the destructor, also ends the wait, and returning false then lets the
      // worker finish.
      changed.wait(lock, [this] { return released || stopping; });
      if (stopping) return false;
    } else if (!released) {
      // Before release, a piece stops at the stall point, so the next call lands exactly on it.
      end = std::min(end, *answer.stallAfter);
    }
  }
  const size_t length = std::min<size_t>(64 * 1024, end - offset);
  return sink.write(content.data() + offset, length);
}

ModelServer::ModelServer() : impl_(std::make_unique<Impl>()) {
  auto& server = impl_->server;
  // Only SO_REUSEADDR: the library's default also sets SO_REUSEPORT.
  server.set_socket_options([](socket_t socket) {
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_keep_alive_timeout(1);
  // The pattern matches any path, newlines included, so every GET reaches handle.
  server.Get(R"([\s\S]*)",
             [impl = impl_.get()](const httplib::Request& request, httplib::Response& response) {
               impl->handle(request, response);
             });
  // The port is whichever free one the system hands out.
  impl_->port = server.bind_to_any_port("127.0.0.1");
  // server lives in impl_, which outlives this thread because the destructor joins it.
  impl_->thread = std::thread([&server] { server.listen_after_bind(); });
  // stop() only reaches a server that is already listening.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stopping is set under the lock before notifying, so a sender about to wait still sees it.
// Stalled senders then return before stop() and join.
ModelServer::~ModelServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

// Replaces the body and the ETag; only requests handled afterwards see them.
void ModelServer::setFile(std::string body, std::string etag, const std::string& name) {
  std::lock_guard lock(impl_->mutex);
  impl_->files[name] = {std::move(body), std::move(etag)};
}

void ModelServer::removeFile(const std::string& name) {
  std::lock_guard lock(impl_->mutex);
  impl_->files.erase(name);
}

void ModelServer::setDefaultAnswer(const Answer& answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->defaultAnswer = answer;
}

// Queued answers are used in order, one per request, before the default.
void ModelServer::enqueue(const Answer& answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->queue.push_back(answer);
}

void ModelServer::release() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->released = true;
  }
  impl_->changed.notify_all();
}

QString ModelServer::url() const {
  return QStringLiteral(
             "http://127.0.0.1:%1/models/sherpa-onnx-paraformer-zh-2023-09-14/resolve/main/"
             "model.int8.onnx")
      .arg(impl_->port);
}

std::vector<ModelServer::Request> ModelServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

// Skips the first `first` requests: with A, B and C logged, first 1 gives B and C, and a count
// past the end gives nothing.
std::vector<std::string> ModelServer::namesRequested(size_t first) const {
  std::vector<std::string> names;
  for (const Request& request : requests()) {
    if (first > 0) {
      --first;
    } else {
      names.push_back(request.name);
    }
  }
  return names;
}

}  // namespace tolvane::test
