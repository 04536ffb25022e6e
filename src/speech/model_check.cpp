#include "speech/model_check.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

namespace tolvane {

QString ModelCheck::program() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/tolvane-model-check");
}

QStringList ModelCheck::arguments(const ModelPaths& paths) {
  return {paths.modelType == OfflineModelType::senseVoice ? QStringLiteral("sensevoice")
                                                          : QStringLiteral("paraformer"),
          paths.model, paths.tokens};
}

std::optional<ModelPaths> ModelCheck::fromArguments(const QStringList& arguments) {
  if (arguments.size() != 3) return std::nullopt;
  OfflineModelType type;
  if (arguments[0] == QLatin1String("paraformer")) {
    type = OfflineModelType::paraformer;
  } else if (arguments[0] == QLatin1String("sensevoice")) {
    type = OfflineModelType::senseVoice;
  } else {
    return std::nullopt;
  }
  return ModelPaths{QString(), arguments[1], arguments[2], type};
}

bool ModelCheck::passes(const ModelPaths& paths, std::chrono::milliseconds timeout) {
  // Spawned directly rather than through QProcess: this runs on worker threads that have no
  // Qt event dispatcher.
  const QByteArray programPath = program().toLocal8Bit();
  std::vector<QByteArray> args = {programPath};
  for (const QString& argument : arguments(paths)) args.push_back(argument.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& argument : args) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, programPath.constData(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tolvane
