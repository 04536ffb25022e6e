#include <QCoreApplication>

#include "platform/log.h"
#include "platform/user_defaults.h"
#include "settings/app_settings.h"
#include "speech/speech_recognizer.h"

using namespace tolvane;

namespace {

QString onOff(bool value) {
  return value ? QStringLiteral("是") : QStringLiteral("否");
}

void logSettings(const AppSettings& settings) {
  Log::write(
      QStringLiteral("[Tolvane] ℹ️ 设置文件: %1").arg(settings.defaults().filePath()));
  Log::write(QStringLiteral("[Tolvane] ℹ️ 听写快捷键: %1")
                 .arg(settings.activateHotkey().displayString()));
  const auto translateKey = settings.translateHotkey();
  Log::write(QStringLiteral("[Tolvane] ℹ️ 翻译键: %1")
                 .arg(translateKey ? translateKey->displayString() : QStringLiteral("未设置")));
  Log::write(QStringLiteral("[Tolvane] ℹ️ 识别语言: %1")
                 .arg(rawValue(settings.recognitionLanguage())));
  Log::write(QStringLiteral("[Tolvane] ℹ️ 写作风格: %1").arg(settings.writingStyleKey()));
  Log::write(
      QStringLiteral("[Tolvane] ℹ️ 优化超时: %1 秒").arg(settings.llmTimeoutSeconds()));
  Log::write(QStringLiteral("[Tolvane] ℹ️ 翻译目标语言: %1")
                 .arg(settings.translateTargetLanguage()));
  Log::write(
      QStringLiteral("[Tolvane] ℹ️ 开机自启: %1").arg(onOff(settings.launchAtLogin())));
  Log::write(QStringLiteral("[Tolvane] ℹ️ 模型文件夹: %1")
                 .arg(settings.asrModelPath().isEmpty() ? QStringLiteral("未设置")
                                                        : settings.asrModelPath()));
  // The token itself is never logged.
  Log::write(QStringLiteral("[Tolvane] ℹ️ 已登录: %1%2")
                 .arg(onOff(settings.isLoggedIn()),
                      settings.isLoggedIn() ? QStringLiteral(" (%1)").arg(settings.username())
                                            : QString()));
  Log::write(QStringLiteral("[Tolvane] ℹ️ 自定义提示词缓存: %1 条")
                 .arg(settings.customPromptsCache().size()));
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Tolvane"));
  QCoreApplication::setApplicationVersion(QStringLiteral(TOLVANE_VERSION));

  logSettings(AppSettings::shared());

  // Until the desktop start-up exists: load the speech model once, report, and quit.
  SpeechRecognizer& recognizer = SpeechRecognizer::shared();
  QObject::connect(&recognizer, &SpeechRecognizer::loadFinished, &app, [](bool ready) {
    Log::write(ready ? QStringLiteral("[Tolvane] ✅ 语音识别已就绪")
                     : QStringLiteral("[Tolvane] ⚠️ 语音识别不可用"));
    QCoreApplication::quit();
  });
  recognizer.prepare();
  return app.exec();
}
