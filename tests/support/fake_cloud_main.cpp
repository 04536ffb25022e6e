// tolvane-fake-cloud: the fake cloud service as a program of its own, for trying the application
// end to end without the real service:
//
//   tolvane-fake-cloud --port 8787 &
//   TOLVANE_API_BASE_URL=http://127.0.0.1:8787 tolvane
//
// It listens on 127.0.0.1 only, seeds one demo account and prints every SMS code it "sends".

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "support/fake_cloud_server.h"

namespace {

constexpr int kDefaultPort = 8787;
constexpr const char* kDemoPhone = "13800000000";
constexpr const char* kDemoPassword = "tolvane123";

void printUsage(std::ostream& out) {
  out << "Usage: tolvane-fake-cloud [--port N]\n"
         "Serves a fake of the cloud service on 127.0.0.1 (default port "
      << kDefaultPort << ") until interrupted.\n";
}

// The port of "--port N" or "--port=N"; nullopt after printing why the arguments are wrong.
std::optional<int> parsePort(int argc, char** argv) {
  int port = kDefaultPort;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    std::string value;
    if (argument == "--help" || argument == "-h") {
      printUsage(std::cout);
      std::exit(0);
    } else if (argument == "--port" && i + 1 < argc) {
      value = argv[++i];
    } else if (argument.rfind("--port=", 0) == 0) {
      value = argument.substr(std::strlen("--port="));
    } else {
      std::cerr << "tolvane-fake-cloud: unexpected argument: " << argument << "\n";
      printUsage(std::cerr);
      return std::nullopt;
    }
    char* end = nullptr;
    const long parsed = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || parsed < 1 || parsed > 65535) {
      std::cerr << "tolvane-fake-cloud: not a port number: " << value << "\n";
      return std::nullopt;
    }
    port = static_cast<int>(parsed);
  }
  return port;
}

}  // namespace

int main(int argc, char** argv) {
  const auto port = parsePort(argc, argv);
  if (!port) return 2;

  // SIGINT and SIGTERM are taken with sigwait below; block them before any server thread exists
  // so that every thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  tolvane::test::FakeCloudServer server;
  std::mutex outputMutex;
  server.setSmsObserver([&outputMutex](const std::string& phone, const std::string& code) {
    std::lock_guard lock(outputMutex);
    std::cout << "SMS code for " << phone << ": " << code << std::endl;
  });
  const auto demo = server.addAccount(kDemoPhone, kDemoPassword, "演示用户");

  if (!server.start(*port)) {
    std::cerr << "tolvane-fake-cloud: cannot listen on 127.0.0.1:" << *port << "\n";
    return 1;
  }
  {
    std::lock_guard lock(outputMutex);
    std::cout << "Fake cloud service at " << server.baseUrl() << "\n"
              << "Demo account: phone " << demo.phone << ", password " << demo.password << "\n"
              << "Run the application with TOLVANE_API_BASE_URL=" << server.baseUrl() << std::endl;
  }

  int received = 0;
  sigwait(&stopSignals, &received);
  {
    std::lock_guard lock(outputMutex);
    std::cout << "Stopping (" << strsignal(received) << ")" << std::endl;
  }
  server.stop();
  return 0;
}
