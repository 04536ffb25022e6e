/*
 * Two recognition languages, an array for iterating over them, and the raw string each one is
 * known by.
 */
#pragma once

#include <QString>

#include <array>

namespace tolvane {

enum class RecognitionLanguage { chineseSimplified, english };

inline constexpr std::array<RecognitionLanguage, 2> allRecognitionLanguages = {
    RecognitionLanguage::chineseSimplified, RecognitionLanguage::english};

inline QString rawValue(RecognitionLanguage language) {
  // Any value that is not english maps to "zh-Hans".
  return language == RecognitionLanguage::english ? QStringLiteral("en")
                                                  : QStringLiteral("zh-Hans");
}

}  // namespace tolvane
