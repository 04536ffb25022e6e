#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::test {

// Serves the files of one model folder on loopback with scripted answers, for the model download.
// Files are found by the last segment of the requested path; other paths get 404.
//
// A plain GET gets the file (200, ETag, Accept-Ranges). A GET with "Range: bytes=N-" gets the
// rest from N (206 and Content-Range) when its If-Range names the current ETag, else the whole
// file (200), unless the answer says otherwise. Every answer can announce its length or not,
// stall after some bytes until released, or drop the connection after some bytes.
class ModelServer {
 public:
  struct Answer {
    // The status of an answer that is not about a range; 200 sends the file, any other a
    // short text body.
    int status = 200;
    // false: no Content-Length (chunked transfer).
    bool announceLength = true;
    // Body bytes sent before the answer waits for release() (or the server's end).
    std::optional<size_t> stallAfter;
    // Body bytes sent before the connection is closed.
    std::optional<size_t> dropAfter;
    // How a request for a range is answered.
    // ignoreIfRange: the rest of the current file from the asked offset, whatever If-Range says.
    enum class Range {
      honour,
      ignore,
      ignoreIfRange,
      wrongStart,
      unsatisfiable
    } range = Range::honour;
    // false: no ETag header.
    bool sendValidator = true;
  };

  struct Request {
    std::string name;     // the last segment of the path
    std::string range;    // empty when absent
    std::string ifRange;  // empty when absent
  };

  ModelServer();
  ~ModelServer();

  // A file and its version, by name; the default model file is empty.
  void setFile(std::string body, std::string etag = "\"v1\"",
               const std::string& name = "model.int8.onnx");
  void removeFile(const std::string& name);
  // The answer given when no queued answer is left.
  void setDefaultAnswer(const Answer& answer);
  // Answers the next request with `answer`.
  void enqueue(const Answer& answer);
  // Ends every stall, now and later.
  void release();

  // The address of the file.
  QString url() const;
  std::vector<Request> requests() const;
  // The names of the files asked for, from the request numbered `first` on.
  std::vector<std::string> namesRequested(size_t first = 0) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane::test
