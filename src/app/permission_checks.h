#pragma once

#include <QObject>

#include <functional>

#include "app/app_services.h"

namespace tolvane {

// Logs the microphone's authorisation and asks for it while undetermined. When it was denied,
// `whenDenied` runs on a later turn of the event loop, in `context`.
void requestMicrophonePermission(QObject* context, const std::function<void()>& whenDenied);

// The alert that explains the missing microphone permission and offers the system settings.
void showMicrophoneAlert(const AppServices& services);

// Logs whether global hotkeys and typing into other applications are available.
void checkAccessibilityPermission(const AppServices& services);

}  // namespace tolvane
