#pragma once

namespace tolvane {

// Where the dictation stands.
enum class RecordingState { idle, recording, finalizing, optimizing };

}  // namespace tolvane
