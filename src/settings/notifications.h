/*
 * Keeps the names of in-process notifications, and the keys of their user-info maps, as C++17
 * inline constants. Every file that includes the header therefore shares one object per name, and
 * posters and observers cannot drift apart through retyped strings.
 */
#pragma once

#include <QString>

// The names of the in-process notifications and the keys of their user info. Each is defined
// here once; every post and every observer uses these constants.
namespace tolvane::Notifications {

// Observers match these names by exact string equality. Each name is the shared prefix plus the
// constant's own name, and a new name needs distinct text, or its observers would also receive the
// other notification.
inline const QString asrReady = QStringLiteral("cn.orvik.tolvane.asrReady");
inline const QString audioLevel = QStringLiteral("cn.orvik.tolvane.audioLevel");
inline const QString globalHotkey = QStringLiteral("cn.orvik.tolvane.globalHotkey");
inline const QString tapCancel = QStringLiteral("cn.orvik.tolvane.tapCancel");
inline const QString startRecording = QStringLiteral("cn.orvik.tolvane.startRecording");
inline const QString recordingModeChanged = QStringLiteral("cn.orvik.tolvane.recordingModeChanged");
inline const QString stopRecording = QStringLiteral("cn.orvik.tolvane.stopRecording");
inline const QString startOptimizing = QStringLiteral("cn.orvik.tolvane.startOptimizing");
inline const QString commitText = QStringLiteral("cn.orvik.tolvane.commitText");
inline const QString idle = QStringLiteral("cn.orvik.tolvane.idle");
inline const QString recordingCancelled = QStringLiteral("cn.orvik.tolvane.recordingCancelled");
inline const QString partialText = QStringLiteral("cn.orvik.tolvane.partialText");
inline const QString languageChanged = QStringLiteral("cn.orvik.tolvane.languageChanged");
inline const QString hotkeyChanged = QStringLiteral("cn.orvik.tolvane.hotkeyChanged");
inline const QString authChanged = QStringLiteral("cn.orvik.tolvane.authChanged");
inline const QString openSettingsSection = QStringLiteral("cn.orvik.tolvane.openSettingsSection");

// User-info keys.
namespace Key {
// Keys carry no prefix. They only need to differ within the user info of a single notification,
// and text is the one key that two notifications share.
inline const QString level = QStringLiteral("level");                      // audioLevel
inline const QString isKeyDown = QStringLiteral("isKeyDown");              // globalHotkey
inline const QString isTranslateMode = QStringLiteral("isTranslateMode");  // recordingModeChanged
inline const QString text = QStringLiteral("text");        // commitText, partialText
inline const QString rawText = QStringLiteral("rawText");  // commitText
inline const QString section = QStringLiteral("section");  // openSettingsSection
}  // namespace Key

}  // namespace tolvane::Notifications
