// tolvane-model-check <paraformer|sensevoice> <model file> <tokens file>
//
// Loads a speech model and decodes one second of silence. Exits with 0 when that worked; any
// other outcome (a refusal, a crash inside the library) is a failed check for the caller.
#include <QCoreApplication>
#include <QStringList>

#include <vector>

#include "speech/model_check.h"
#include "speech/offline_recognizer.h"

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  const auto paths = tolvane::ModelCheck::fromArguments(app.arguments().mid(1));
  if (!paths) return 2;
  const auto recognizer = tolvane::OfflineRecognizer::create(*paths);
  if (!recognizer) return 1;
  const std::vector<float> silence(tolvane::OfflineRecognizer::sampleRate, 0.0f);
  return recognizer->decode(silence) ? 0 : 1;
}
