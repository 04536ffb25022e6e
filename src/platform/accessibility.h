#pragma once

#include <QString>

#include <memory>
#include <variant>

#include "platform_service.h"

namespace tolvane {

// Outcome of one accessibility call. Log lines carry it as its number.
enum class AccessibilityError : int {
  success = 0,
  // The application answered but did not do what was asked.
  failure = 1,
  // The attribute has no value at this moment (for the focused element: nothing has the focus).
  noValue = 2,
  // The element has no such attribute (it offers no text, or no editable text).
  attributeUnsupported = 3,
  // The application did not answer in time, or the accessibility bus failed.
  cannotComplete = 4,
  // The element is gone, or its application is not on the accessibility bus.
  invalidElement = 5,
  // There is no accessibility bus to talk to.
  apiDisabled = 6,
};

// A range of a text element's characters, in the element's own offsets (some toolkits count
// UTF-16 code units, others characters).
struct AccessibleRange {
  qint64 location = 0;
  qint64 length = 0;
  bool operator==(const AccessibleRange&) const = default;
};

// The attributes of focused text elements that the text injector uses.
namespace AccessibilityAttribute {
// On an application element: its focused element.
inline const QString focusedUIElement = QStringLiteral("AXFocusedUIElement");
// The element's whole text. Setting it replaces the whole text.
inline const QString value = QStringLiteral("AXValue");
// The selected text. Setting it replaces the selection, or inserts at the caret when nothing is
// selected, and leaves the caret after the new text.
inline const QString selectedText = QStringLiteral("AXSelectedText");
// The length of the element's text, a number: read without reading the text.
inline const QString numberOfCharacters = QStringLiteral("AXNumberOfCharacters");
// The selection, a range; an empty range at the caret when nothing is selected.
inline const QString selectedTextRange = QStringLiteral("AXSelectedTextRange");
}  // namespace AccessibilityAttribute

// Attributes read with a parameter.
namespace AXParameterizedAttribute {
// The text of a range (the parameter), clamped to the element's text.
inline const QString stringForRange = QStringLiteral("AXStringForRange");
}  // namespace AXParameterizedAttribute

class AccessibleElement;
using AccessibleElementRef = std::shared_ptr<AccessibleElement>;

// One user-interface element of another application, as the accessibility service shows it.
class AccessibleElement {
 public:
  // An attribute's value: nothing, a text, another element, a number, or a range.
  using Value =
      std::variant<std::monostate, QString, AccessibleElementRef, qint64, AccessibleRange>;

  virtual ~AccessibleElement() = default;
  virtual AccessibilityError copyAttributeValue(const QString& attribute, Value& value) = 0;
  virtual AccessibilityError setAttributeValue(const QString& attribute, const QString& value) = 0;
  // Whether the attribute can be set at all, asked without setting it.
  virtual AccessibilityError isAttributeSettable(const QString& attribute, bool& settable) {
    (void)attribute;
    settable = false;
    return AccessibilityError::attributeUnsupported;
  }
  virtual AccessibilityError copyParameterizedAttributeValue(const QString& attribute,
                                                             const Value& parameter, Value& value) {
    (void)attribute;
    (void)parameter;
    value = std::monostate{};
    return AccessibilityError::attributeUnsupported;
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
