#include "ui/settings/style_settings_view_model.h"

#include <QPointer>
#include <QSet>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <variant>

#include "cloud/api_decoder.h"
#include "cloud/tolvane_api_service.h"
#include "platform/log.h"
#include "platform/text.h"
#include "settings/app_settings.h"
#include "ui/main/settings_opener.h"

namespace tolvane {
namespace {

const QString kCustomStylePrefix = QStringLiteral("custom:");
const QString kAccountSection = QStringLiteral("账户");

// The most recently started custom-prompt load of any page.
quint64 latestListLoad = 0;

// Reads the preset list straight from the answer's text into its records. Of a member written
// twice the last one counts, as in a parsed document; other members, at any depth, are skipped.
class PresetListReader : public nlohmann::json::json_sax_t {
 public:
  QList<StyleTemplateDTO> styles;

  bool null() override { return scalar(Value{}); }
  bool boolean(bool) override { return scalar(Value{}); }
  bool number_integer(number_integer_t value) override {
    return scalar(Value{std::int64_t(value)});
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (value > number_unsigned_t(std::numeric_limits<std::int64_t>::max())) {
      return scalar(Value{});
    }
    return scalar(Value{std::int64_t(value)});
  }
  // A whole number that fits a signed 64-bit integer; 3.0 counts, 3.5 does not.
  bool number_float(number_float_t value, const string_t&) override {
    if (std::trunc(value) != value || value < -9.2233720368547758e18 ||
        value >= 9.2233720368547758e18) {
      return scalar(Value{});
    }
    return scalar(Value{std::int64_t(value)});
  }
  bool string(string_t& value) override { return scalar(Value{QString::fromStdString(value)}); }
  bool binary(binary_t&) override { return scalar(Value{}); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) return false;  // the list is an array
    if (depth_ == 1) element_ = Element{};
    if (depth_ == 2) take(Value{});  // a member holding an object
    ++depth_;
    return true;
  }
  bool end_object() override {
    if (--depth_ != 1) return true;
    Element& e = element_;
    if (!e.key || !e.name || !e.description || !e.icon || !e.sortOrder) return false;
    styles.append(StyleTemplateDTO{std::move(*e.key), std::move(*e.name), std::move(*e.description),
                                   std::move(*e.icon), *e.sortOrder});
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 1) return false;  // an element that is no object
    if (depth_ == 2) take(Value{});
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ != 2) return true;
    static const std::pair<const char*, Field> fields[] = {{"key", Field::key},
                                                           {"name", Field::name},
                                                           {"description", Field::description},
                                                           {"icon", Field::icon},
                                                           {"sort_order", Field::sortOrder}};
    field_ = Field::other;
    for (const auto& [text, field] : fields) {
      if (name == text) field_ = field;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // A member's value: a text, an integer, or anything else.
  using Value = std::variant<std::monostate, QString, std::int64_t>;
  enum class Field { key, name, description, icon, sortOrder, other };
  struct Element {
    std::optional<QString> key, name, description, icon;
    std::optional<std::int64_t> sortOrder;
  };

  bool scalar(Value value) {
    if (depth_ <= 1) return false;  // the list, or an element, is no container
    if (depth_ == 2) take(std::move(value));
    return true;
  }
  void take(Value value) {
    const auto text = [&value](std::optional<QString>& member) {
      if (QString* s = std::get_if<QString>(&value)) {
        member = std::move(*s);
      } else {
        member.reset();
      }
    };
    switch (field_) {
      case Field::key:
        return text(element_.key);
      case Field::name:
        return text(element_.name);
      case Field::description:
        return text(element_.description);
      case Field::icon:
        return text(element_.icon);
      case Field::sortOrder:
        if (const std::int64_t* n = std::get_if<std::int64_t>(&value)) {
          element_.sortOrder = *n;
        } else {
          element_.sortOrder.reset();
        }
        return;
      case Field::other:
        return;
    }
  }

  int depth_ = 0;
  Field field_ = Field::other;
  Element element_;
};

// The presets a page can offer: a key that repeats an earlier one would show two cards selected
// at once, and a key in the custom prompts' form would be taken for a custom prompt that does
// not exist. Both are left out.
QList<StyleTemplateDTO> usablePresets(QList<StyleTemplateDTO> styles) {
  QSet<QString> keys;
  keys.reserve(styles.size());
  QList<StyleTemplateDTO> usable;
  usable.reserve(styles.size());
  for (StyleTemplateDTO& style : styles) {
    const char* reason = nullptr;
    if (style.key.startsWith(kCustomStylePrefix, Qt::CaseInsensitive)) {
      reason = "a custom prompt's key";
    } else if (keys.contains(style.key)) {
      reason = "a repeated key";
    }
    if (reason) {
      Log::write(QStringLiteral("[Style] preset left out, %1: %2")
                     .arg(QLatin1String(reason), leftWholeCharacters(style.key, 80)));
      continue;
    }
    keys.insert(style.key);
    usable.append(std::move(style));
  }
  return usable;
}

}  // namespace

QString rawValue(StyleTab tab) {
  switch (tab) {
    case StyleTab::preset:
      return StyleSettingsViewModel::tr("预设风格");
    case StyleTab::custom:
      return StyleSettingsViewModel::tr("自定义");
  }
  return QString();
}

QString symbolName(StyleTab tab) {
  return tab == StyleTab::preset ? QStringLiteral("paintbrush")
                                 : QStringLiteral("pencil.and.outline");
}

std::optional<QList<StyleTemplateDTO>> StyleTemplateDTO::decodeList(const QByteArray& body) {
  PresetListReader reader;
  if (!api::readAnswer(body, reader)) return std::nullopt;
  return std::move(reader.styles);
}

// --- StyleSettingsViewModel ------------------------------------------------------------------

StyleSettingsViewModel::StyleSettingsViewModel(AppSettings& settings, TolvaneApiService& api,
                                               QObject* parent)
    : QObject(parent), settings_(settings), api_(api) {
  connect(&settings_, &AppSettings::authTokenChanged, this,
          &StyleSettingsViewModel::isLoggedInChanged);
  connect(&settings_, &AppSettings::writingStyleKeyChanged, this,
          &StyleSettingsViewModel::writingStyleKeyChanged);
  connect(&settings_, &AppSettings::sessionChanged, this,
          &StyleSettingsViewModel::forgetSessionPrompts);
}

StyleSettingsViewModel::~StyleSettingsViewModel() = default;

bool StyleSettingsViewModel::isLoggedIn() const {
  return settings_.isLoggedIn();
}

QString StyleSettingsViewModel::writingStyleKey() const {
  return settings_.writingStyleKey();
}

bool StyleSettingsViewModel::canSavePrompt() const {
  return !trimmedOfHorizontalBlanks(newPromptName_).isEmpty();
}

bool StyleSettingsViewModel::isPresetSelected(const StyleTemplateDTO& style) const {
  return settings_.writingStyleKey() == style.key;
}

bool StyleSettingsViewModel::isCustomPromptSelected(const CustomPromptDTO& prompt) const {
  return settings_.writingStyleKey() == customStyleKey(prompt.id);
}

QString StyleSettingsViewModel::customStyleKey(const QString& promptId) {
  return kCustomStylePrefix + promptId;
}

void StyleSettingsViewModel::setStyles(QList<StyleTemplateDTO> styles) {
  styles_ = std::move(styles);
  emit stylesChanged();
}

void StyleSettingsViewModel::setLoading(bool value) {
  isLoading_ = value;
  emit isLoadingChanged();
}

void StyleSettingsViewModel::setLoadFailed(bool value) {
  loadFailed_ = value;
  emit loadFailedChanged();
}

void StyleSettingsViewModel::setLoadingCustomPrompts(bool value) {
  isLoadingCustomPrompts_ = value;
  emit isLoadingCustomPromptsChanged();
}

void StyleSettingsViewModel::setShowCreateSheet(bool show) {
  showCreateSheet_ = show;
  emit showCreateSheetChanged();
}

void StyleSettingsViewModel::setEditingPrompt(std::optional<CustomPromptDTO> prompt) {
  editingPrompt_ = std::move(prompt);
  emit editingPromptChanged();
}

void StyleSettingsViewModel::setNewPromptName(const QString& name) {
  newPromptName_ = name;
  emit newPromptNameChanged();
}

void StyleSettingsViewModel::setNewPromptText(const QString& text) {
  newPromptText_ = text;
  emit newPromptTextChanged();
}

// --- Page and presets ------------------------------------------------------------------------

void StyleSettingsViewModel::handleAppear() {
  const QString key = settings_.writingStyleKey();
  if (key == QLatin1String("custom") || key.startsWith(kCustomStylePrefix)) {
    selectedTab_ = StyleTab::custom;
    emit selectedTabChanged();
  }
  loadStyles();
}

void StyleSettingsViewModel::loadStyles() {
  if (isLoading_) return;  // one preset request per page at a time
  setLoading(true);
  setLoadFailed(false);
  fetchStyles();
}

QCoro::Task<> StyleSettingsViewModel::fetchStyles() {
  const QPointer<StyleSettingsViewModel> page(this);
  const auto url = TolvaneApiService::requestUrl(TolvaneApiService::baseURL(), "/styles");
  if (!url) {
    setLoading(false);
    setLoadFailed(true);
    co_return;
  }
  ServiceRequest request;
  request.url = url.value();
  // The presets need no sign-in: a token that could split the headers is left out, not sent.
  const QString token = settings_.authToken();  // used exactly as stored
  if (AppSettings::isUsableToken(token)) request.bearerToken = token;
  request.timeout = std::chrono::milliseconds(requestTimeoutMs_);

  const Result<ApiReply> reply = co_await api_.connection().send(std::move(request));
  if (!page) co_return;  // the page went meanwhile: the answer touches nothing
  if (reply && reply->isSuccess()) {
    // An answer that does not decode is ignored: the page keeps what it showed.
    if (auto styles = StyleTemplateDTO::decodeList(reply->body)) {
      setStyles(usablePresets(std::move(*styles)));
      setLoadFailed(false);
    }
  } else {
    setLoadFailed(true);
  }
  setLoading(false);
}

void StyleSettingsViewModel::selectTab(StyleTab tab) {
  selectedTab_ = tab;
  emit selectedTabChanged();
}

void StyleSettingsViewModel::selectPresetStyle(const QString& key) {
  settings_.setWritingStyleKey(key);
}

void StyleSettingsViewModel::goToLogin() {
  ui::openSettingsSection(kAccountSection);
}

// --- Custom prompts --------------------------------------------------------------------------

QCoro::Task<> StyleSettingsViewModel::loadCustomPrompts() {
  return reloadCustomPrompts(settings_, api_, this);
}

QCoro::Task<> StyleSettingsViewModel::reloadCustomPrompts(AppSettings& settings,
                                                          TolvaneApiService& api,
                                                          QPointer<StyleSettingsViewModel> page) {
  const quint64 generation = ++latestListLoad;
  if (page) {
    page->latestLoad_ = generation;
    page->setLoadingCustomPrompts(true);
  }
  const std::optional<CustomPromptListDTO> list = co_await api.listCustomPrompts();

  // Only the most recently started load applies its answer: an older one arriving late would
  // bring back a list without a prompt created meanwhile and drop its selection.
  const bool newest = generation == latestListLoad;
  if (page && page->latestLoad_ == generation) {
    page->applyCustomPromptList(newest ? list : std::nullopt);
  } else if (newest && list) {
    applyCustomPromptsToSettings(settings, list->prompts);  // the page is gone
  }
}

void StyleSettingsViewModel::startCustomTabLoad() {
  loadCustomPrompts();  // runs on by itself
  tabLoad_ = latestLoad_;
}

void StyleSettingsViewModel::cancelCustomTabLoad() {
  if (!isLoadingCustomPrompts_ || tabLoad_ != latestListLoad) return;
  latestLoad_ = ++latestListLoad;  // its answer is dropped
  setLoadingCustomPrompts(false);
}

void StyleSettingsViewModel::forgetSessionPrompts() {
  // The prompts listed, and a form open on them with what was typed, belong to the account whose
  // session ended.
  if (showCreateSheet_) setShowCreateSheet(false);
  if (editingPrompt_) setEditingPrompt(std::nullopt);
  if (!newPromptName_.isEmpty()) setNewPromptName(QString());
  if (!newPromptText_.isEmpty()) setNewPromptText(QString());
  if (customPrompts_.isEmpty()) return;
  customPrompts_.clear();
  emit customPromptsChanged();
}

void StyleSettingsViewModel::applyCustomPromptList(const std::optional<CustomPromptListDTO>& list) {
  setLoadingCustomPrompts(false);
  if (!list) return;
  customPrompts_ = list->prompts;
  emit customPromptsChanged();
  applyCustomPromptsToSettings(settings_, customPrompts_);
}

void StyleSettingsViewModel::applyCustomPromptsToSettings(AppSettings& settings,
                                                          const QList<CustomPromptDTO>& prompts) {
  QList<AppSettings::CustomPromptCacheEntry> cache;
  cache.reserve(prompts.size());
  for (const CustomPromptDTO& prompt : prompts) {
    cache.append({prompt.id, prompt.name, prompt.promptText});
  }
  settings.setCustomPromptsCache(cache);

  // A selected prompt that the service no longer lists falls back to the default style.
  const QString key = settings.writingStyleKey();
  if (key.startsWith(kCustomStylePrefix)) {
    const QString id = key.mid(kCustomStylePrefix.size());
    const bool listed = std::any_of(prompts.cbegin(), prompts.cend(),
                                    [&](const CustomPromptDTO& p) { return p.id == id; });
    if (!listed) settings.setWritingStyleKey(QString::fromLatin1(casualStyleKey));
  }
}

void StyleSettingsViewModel::selectCustomPrompt(const CustomPromptDTO& prompt) {
  settings_.setWritingStyleKey(customStyleKey(prompt.id));
}

void StyleSettingsViewModel::startNewPrompt() {
  setNewPromptName(QString());
  setNewPromptText(QString());
  setEditingPrompt(std::nullopt);
  setShowCreateSheet(true);
}

void StyleSettingsViewModel::saveNewPrompt() {
  if (!canSavePrompt() || savingPrompt_) return;
  createPrompt(newPromptName_, newPromptText_);  // runs on by itself
}

void StyleSettingsViewModel::beginEditPrompt(const CustomPromptDTO& prompt) {
  setNewPromptName(prompt.name);
  setNewPromptText(prompt.promptText);
  setEditingPrompt(prompt);
}

void StyleSettingsViewModel::saveEditedPrompt(const CustomPromptDTO& prompt) {
  if (!canSavePrompt() || savingPrompt_) return;
  updatePrompt(prompt, newPromptName_, newPromptText_);  // runs on by itself
}

void StyleSettingsViewModel::removeCustomPrompt(const CustomPromptDTO& prompt) {
  deletePrompt(prompt);  // runs on by itself
}

QScopeGuard<std::function<void()>> StyleSettingsViewModel::saveUnderWay() {
  savingPrompt_ = true;
  return qScopeGuard(std::function<void()>([page = QPointer(this)] {
    if (page) page->savingPrompt_ = false;
  }));
}

// The flows below outlive their page: after each wait they touch the page only while it exists,
// and the settings store and the cloud client (which live for the whole run) in any case.

QCoro::Task<> StyleSettingsViewModel::createPrompt(QString name, QString text) {
  QPointer<StyleSettingsViewModel> self(this);
  AppSettings& settings = settings_;
  TolvaneApiService& api = api_;
  const quint64 session = settings.sessionSerial();
  const auto saving = saveUnderWay();  // until the reload after it answered
  const std::optional<CustomPromptDTO> created = co_await api.createCustomPrompt(name, text);
  if (!created) co_return;  // the sheet stays open with what was typed
  co_await reloadCustomPrompts(settings, api, self);
  // The reload came first, so the list and the cache already hold the prompt. The prompt is the
  // style only of the session that created it: another account never gets it as its style.
  if (settings.sessionSerial() == session) settings.setWritingStyleKey(customStyleKey(created->id));
  if (self) self->setShowCreateSheet(false);
}

QCoro::Task<> StyleSettingsViewModel::updatePrompt(CustomPromptDTO prompt, QString name,
                                                   QString text) {
  QPointer<StyleSettingsViewModel> self(this);
  AppSettings& settings = settings_;
  TolvaneApiService& api = api_;
  const auto saving = saveUnderWay();  // until the reload after it answered
  const bool updated = co_await api.updateCustomPrompt(prompt.id, name, text);
  if (!updated) co_return;  // the sheet stays open
  co_await reloadCustomPrompts(settings, api, self);
  if (self) self->setEditingPrompt(std::nullopt);
}

QCoro::Task<> StyleSettingsViewModel::deletePrompt(CustomPromptDTO prompt) {
  QPointer<StyleSettingsViewModel> self(this);
  AppSettings& settings = settings_;
  TolvaneApiService& api = api_;
  const quint64 session = settings.sessionSerial();
  const bool deleted = co_await api.deleteCustomPrompt(prompt.id);
  if (!deleted) co_return;
  co_await reloadCustomPrompts(settings, api, self);
  // Also when the reload failed or the page is gone: the deleted prompt is no style any more
  // (of the session that deleted it).
  if (settings.sessionSerial() == session &&
      settings.writingStyleKey() == customStyleKey(prompt.id)) {
    settings.setWritingStyleKey(QString::fromLatin1(casualStyleKey));
  }
}

}  // namespace tolvane
