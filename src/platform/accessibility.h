#pragma once

#include <QString>

#include <memory>

#include "platform_service.h"

namespace tolvane {

// Outcome of one accessibility call. Log lines carry it as its number.
enum class AccessibilityError : int {
  success = 0,
  // The application answered but did not do what was asked.
  failure = 1,
  // There is nothing to answer at this moment (for the focused element: nothing has the focus).
  noValue = 2,
  // The element does not offer this (it offers no text, or no editable text).
  unsupported = 3,
  // The application did not answer in time, or the accessibility bus failed.
  cannotComplete = 4,
  // The element is gone, or its application is not on the accessibility bus.
  invalidElement = 5,
  // There is no accessibility bus to talk to.
  busUnavailable = 6,
};

// A range of a text element's characters, in the element's own offsets (some toolkits count
// UTF-16 code units, others characters).
struct AccessibleRange {
  qint64 location = 0;
  qint64 length = 0;
  bool operator==(const AccessibleRange&) const = default;
};

class AccessibleElement;
using AccessibleElementRef = std::shared_ptr<AccessibleElement>;

// One user-interface element of another application, as the accessibility service shows it: an
// application, or the text element that has its focus. Each call returns its outcome; on success
// the answer is in its last argument, otherwise that is left as it was. What an element does not
// offer answers unsupported.
class AccessibleElement {
 public:
  virtual ~AccessibleElement() = default;

  // On an application element: its focused element.
  virtual AccessibilityError focusedElement(AccessibleElementRef&) {
    return AccessibilityError::unsupported;
  }

  // The element's whole text.
  virtual AccessibilityError text(QString&) { return AccessibilityError::unsupported; }
  // Replaces the whole text.
  virtual AccessibilityError setText(const QString&) { return AccessibilityError::unsupported; }
  // The selected text.
  virtual AccessibilityError selectedText(QString&) { return AccessibilityError::unsupported; }
  // Replaces the selection, or inserts at the caret when nothing is selected, and leaves the caret
  // after the new text.
  virtual AccessibilityError setSelectedText(const QString&) {
    return AccessibilityError::unsupported;
  }
  // Whether the text (whole or selected) can be set at all, asked without setting it.
  virtual AccessibilityError isTextSettable(bool&) { return AccessibilityError::unsupported; }
  // The length of the element's text: read without reading the text.
  virtual AccessibilityError characterCount(qint64&) { return AccessibilityError::unsupported; }
  // The selection; an empty range at the caret when nothing is selected.
  virtual AccessibilityError selectedRange(AccessibleRange&) {
    return AccessibilityError::unsupported;
  }
  // The text of a range, clamped to the element's text.
  virtual AccessibilityError textInRange(AccessibleRange, QString&) {
    return AccessibilityError::unsupported;
  }
};

// The desktop's accessibility service. Calls into other applications are bounded in time, so that
// an application that does not answer cannot stall the caller for long.
class Accessibility : public PlatformService<Accessibility> {
 public:
  virtual ~Accessibility() = default;
  // The element of the application with this process. It always exists; its calls fail when the
  // application is not reachable.
  virtual AccessibleElementRef applicationElement(qint64 processIdentifier) = 0;
};

}  // namespace tolvane
