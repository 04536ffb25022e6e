// The accessibility service on AT-SPI 2. Built with QT_NO_KEYWORDS: GLib headers use the names
// that Qt's keywords would otherwise take.
#include <atspi/atspi.h>

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "platform/accessibility.h"
#include "platform/log.h"

namespace tolvane {
namespace {

// Every call into another application waits at most this long for its answer; the search for the
// focused element as a whole gives up after kSearchBudgetMs.
constexpr int kCallTimeoutMs = 500;
constexpr qint64 kSearchBudgetMs = 1500;
// Bounds of the search through one application's tree.
constexpr int kMaxDepth = 40;
constexpr int kMaxNodes = 4000;

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// Takes the error (if any) and tells whether there was one.
bool failed(GError*& error) {
  if (!error) return false;
  g_error_free(error);
  error = nullptr;
  return true;
}

bool hasState(AtspiAccessible* object, AtspiStateType state) {
  GRef<AtspiStateSet> states(atspi_accessible_get_state_set(object));
  return states && atspi_state_set_contains(states.get(), state);
}

bool isQt(AtspiAccessible* application) {
  GError* error = nullptr;
  gchar* name = atspi_accessible_get_toolkit_name(application, &error);
  failed(error);
  const bool qt = name && g_ascii_strcasecmp(name, "Qt") == 0;
  g_free(name);
  return qt;
}

// Connects to the accessibility bus once. False (logged once) when there is none.
bool ensureInitialised() {
  static const bool ready = [] {
    const int result = atspi_init();
    if (result != 0 && result != 1) {
      Log::error(QStringLiteral("[TextInjector] 无法连接辅助功能总线 (AT-SPI %1)").arg(result));
      return false;
    }
    atspi_set_timeout(kCallTimeoutMs, 0);
    return true;
  }();
  return ready;
}

QString readText(AtspiText* text, int start, int end, GError*& error) {
  gchar* chars = atspi_text_get_text(text, start, end, &error);
  QString result = chars ? QString::fromUtf8(chars) : QString();
  g_free(chars);
  return result;
}

// A user-interface element of another application.
class AtspiElement : public AccessibleElement {
 public:
  // Takes the reference.
  AtspiElement(AtspiAccessible* object, bool countsUtf16)
      : object_(object), countsUtf16_(countsUtf16) {}

  AccessibilityError text(QString& whole) override {
    qint64 count = 0;
    const AccessibilityError counted = characterCount(count);
    if (counted != AccessibilityError::success) return counted;
    return textInRange({0, count}, whole);
  }

  AccessibilityError selectedText(QString& selected) override {
    AccessibleRange range;
    const AccessibilityError found = selectedRange(range);
    if (found != AccessibilityError::success) return found;
    return textInRange(range, selected);
  }

  AccessibilityError characterCount(qint64& count) override {
    GRef<AtspiText> text(atspi_accessible_get_text_iface(object_.get()));
    if (!text) return unsupportedOrGone();
    GError* error = nullptr;
    const int read = atspi_text_get_character_count(text.get(), &error);
    if (failed(error)) return AccessibilityError::cannotComplete;
    count = read;
    return AccessibilityError::success;
  }

  AccessibilityError selectedRange(AccessibleRange& range) override {
    GRef<AtspiText> text(atspi_accessible_get_text_iface(object_.get()));
    if (!text) return unsupportedOrGone();
    GError* error = nullptr;
    const auto [start, end] = selection(text.get(), error);
    if (failed(error)) return AccessibilityError::cannotComplete;
    range = AccessibleRange{start, end - start};
    return AccessibilityError::success;
  }

  AccessibilityError isTextSettable(bool& settable) override {
    GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object_.get()));
    if (!editable && hasState(object_.get(), ATSPI_STATE_DEFUNCT))
      return AccessibilityError::invalidElement;
    settable = bool(editable);
    return AccessibilityError::success;
  }

  AccessibilityError textInRange(AccessibleRange range, QString& part) override {
    if (range.location < 0 || range.length < 0) return AccessibilityError::failure;
    GRef<AtspiText> text(atspi_accessible_get_text_iface(object_.get()));
    if (!text) return unsupportedOrGone();
    GError* error = nullptr;
    const QString read =
        readText(text.get(), int(range.location),
                 int(std::min<qint64>(range.location + range.length, INT_MAX)), error);
    if (failed(error)) return AccessibilityError::cannotComplete;
    part = read;
    return AccessibilityError::success;
  }

  AccessibilityError setText(const QString& value) override {
    GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object_.get()));
    if (!editable) return unsupportedOrGone();
    const QByteArray utf8 = value.toUtf8();
    GError* error = nullptr;
    const gboolean done =
        atspi_editable_text_set_text_contents(editable.get(), utf8.constData(), &error);
    if (failed(error)) return AccessibilityError::cannotComplete;
    return done ? AccessibilityError::success : AccessibilityError::failure;
  }

  AccessibilityError setSelectedText(const QString& value) override {
    GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object_.get()));
    if (!editable) return unsupportedOrGone();
    const QByteArray utf8 = value.toUtf8();
    GError* error = nullptr;
    GRef<AtspiText> text(atspi_accessible_get_text_iface(object_.get()));
    if (!text) return AccessibilityError::unsupported;
    const auto [start, end] = selection(text.get(), error);
    if (failed(error)) return AccessibilityError::cannotComplete;
    // The new text goes in after the selection first and the selection goes afterwards, so that
    // a refused insertion never costs the user the selected text.
    // Toolkits read the length differently: Qt as UTF-16 code units (and -1 as nothing), the
    // others as UTF-8 bytes. Qt also counts its offsets in UTF-16 code units.
    const int length = countsUtf16_ ? int(value.size()) : int(utf8.size());
    const gboolean inserted =
        atspi_editable_text_insert_text(editable.get(), end, utf8.constData(), length, &error);
    if (failed(error)) return AccessibilityError::cannotComplete;
    if (!inserted) return AccessibilityError::failure;
    if (start < end) {
      atspi_editable_text_delete_text(editable.get(), start, end, &error);
      failed(error);
    }
    // After the new text, counted as the toolkit counts its offsets. Most toolkits move the caret
    // there themselves; moving it again would make a long document scroll and lay out anew.
    const int characters = countsUtf16_ ? int(value.size()) : int(value.toUcs4().size());
    const int caret = atspi_text_get_caret_offset(text.get(), &error);
    if (failed(error) || caret != start + characters) {
      atspi_text_set_caret_offset(text.get(), start + characters, &error);
      failed(error);
    }
    return AccessibilityError::success;
  }

 private:
  // The first selection, or an empty range at the caret (the end when there is no caret).
  static std::pair<int, int> selection(AtspiText* text, GError*& error) {
    const int selections = atspi_text_get_n_selections(text, &error);
    if (error) return {0, 0};
    if (selections > 0) {
      AtspiRange* range = atspi_text_get_selection(text, 0, &error);
      if (error || !range) {
        g_free(range);
        return {0, 0};
      }
      const int start = std::min(range->start_offset, range->end_offset);
      const int end = std::max(range->start_offset, range->end_offset);
      g_free(range);
      if (start >= 0 && start < end) return {start, end};
    }
    int caret = atspi_text_get_caret_offset(text, &error);
    if (error) return {0, 0};
    if (caret < 0) {
      caret = atspi_text_get_character_count(text, &error);
      if (error) return {0, 0};
    }
    return {caret, caret};
  }

  AccessibilityError unsupportedOrGone() const {
    return hasState(object_.get(), ATSPI_STATE_DEFUNCT) ? AccessibilityError::invalidElement
                                                        : AccessibilityError::unsupported;
  }

  GRef<AtspiAccessible> object_;
  bool countsUtf16_;
};

// The application of one process, found on the accessibility bus when asked.
class AtspiApplicationElement : public AccessibleElement {
 public:
  explicit AtspiApplicationElement(qint64 processIdentifier) : pid_(processIdentifier) {}

  AccessibilityError focusedElement(AccessibleElementRef& element) override {
    if (!ensureInitialised()) return AccessibilityError::busUnavailable;

    QElapsedTimer clock;
    clock.start();
    GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return AccessibilityError::busUnavailable;
    GError* error = nullptr;
    const int count = atspi_accessible_get_child_count(desktop.get(), &error);
    if (failed(error)) return AccessibilityError::cannotComplete;

    bool registered = false;
    for (int i = 0; i < count; ++i) {
      GRef<AtspiAccessible> application(
          atspi_accessible_get_child_at_index(desktop.get(), i, &error));
      if (failed(error) || !application) continue;
      const guint pid = atspi_accessible_get_process_id(application.get(), &error);
      if (failed(error) || qint64(pid) != pid_) continue;
      registered = true;
      Search search{clock};
      if (AtspiAccessible* focused = search.focusedIn(application.get())) {
        element = std::make_shared<AtspiElement>(focused, isQt(application.get()));
        return AccessibilityError::success;
      }
      if (search.outOfTime() || search.unanswered) return AccessibilityError::cannotComplete;
    }
    return registered ? AccessibilityError::noValue : AccessibilityError::invalidElement;
  }

 private:
  // A depth-first walk through the showing part of one application's tree.
  struct Search {
    const QElapsedTimer& clock;
    int visited = 0;
    // Whether a call went unanswered, so that "nothing focused" may be wrong.
    bool unanswered = false;

    bool outOfTime() const { return clock.elapsed() > kSearchBudgetMs; }

    // The focused element (a new reference), or nullptr.
    AtspiAccessible* focusedIn(AtspiAccessible* node, int depth = 0) {
      if (outOfTime() || ++visited > kMaxNodes || depth > kMaxDepth) return nullptr;
      // A state set that cannot be read comes back empty, without an error: a read that lasted
      // the whole time-out went unanswered.
      const qint64 asked = clock.elapsed();
      GRef<AtspiStateSet> states(atspi_accessible_get_state_set(node));
      if (clock.elapsed() - asked >= kCallTimeoutMs * 9 / 10) unanswered = true;
      if (!states || atspi_state_set_contains(states.get(), ATSPI_STATE_DEFUNCT)) return nullptr;
      if (depth > 0 && atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) {
        return static_cast<AtspiAccessible*>(g_object_ref(node));
      }
      // Below the application, only what is on screen can hold the focus; a container that
      // manages its descendants may hold thousands of them and reports its own focus instead.
      if (depth > 0 && !atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING)) return nullptr;
      if (atspi_state_set_contains(states.get(), ATSPI_STATE_MANAGES_DESCENDANTS)) return nullptr;

      GError* error = nullptr;
      const int count = atspi_accessible_get_child_count(node, &error);
      if (failed(error)) {
        unanswered = true;
        return nullptr;
      }
      std::vector<GRef<AtspiAccessible>> children;
      for (int i = 0; i < count; ++i) {
        GRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(node, i, &error));
        if (failed(error)) {
          unanswered = true;
          if (outOfTime()) return nullptr;
          continue;
        }
        if (child) children.push_back(std::move(child));
      }
      // The application's active window first.
      if (depth == 0) {
        std::stable_partition(children.begin(), children.end(), [](const auto& window) {
          return hasState(window.get(), ATSPI_STATE_ACTIVE);
        });
      }
      for (const auto& child : children) {
        if (AtspiAccessible* found = focusedIn(child.get(), depth + 1)) return found;
        if (outOfTime()) return nullptr;
      }
      return nullptr;
    }
  };

  qint64 pid_;
};

class AtspiAccessibility : public Accessibility {
 public:
  AccessibleElementRef applicationElement(qint64 processIdentifier) override {
    return std::make_shared<AtspiApplicationElement>(processIdentifier);
  }
};

}  // namespace

template <>
Accessibility& PlatformService<Accessibility>::systemInstance() {
  static AtspiAccessibility* accessibility = new AtspiAccessibility;
  return *accessibility;
}

}  // namespace tolvane
