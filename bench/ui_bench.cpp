// The list pages of the windows with many entries, offscreen, on the real stores and pages: opening
// a page, a search keystroke, an add, and the commit of a dictation while the history page is
// shown, and the cloud settings pulled with a large dictionary. Prints one line per figure,
// "<figure> n=<N> ms=<median> stall_ms=<longest>": beside the median time, the longest pause of
// the main loop in any measured span (a timer ticking every millisecond on the main loop measures
// it). The cloud pull adds "peak_mb=<peak>", how far the process's resident memory rose above
// what it held before the pull, until the merged list is stored and its upload written.
//
// Figures that talk to the cloud service are served by a fake of it in this parent process, so
// that the service's own memory and work are not the figure's.
//
// Each figure runs in a child process of its own with a time limit (TOLVANE_UI_BENCH_LIMIT_S,
// 300 s), so that one page too slow to finish does not hold up the others; its line then reads
// "ms=timeout>LIMIT". TOLVANE_UI_BENCH_ONLY (a regular expression) picks figures by name.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "cloud/tolvane_api_service.h"
#include "platform/background_work.h"
#include "platform/keychain.h"
#include "platform/large_blocks.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "settings/app_settings.h"
#include "settings/notifications.h"
#include "stores/usage_stats.h"
#include "stores/user_dictionary.h"
#include "support/fake_cloud_server.h"
#include "support/temp_environment.h"
#include "ui/main/dictionary_view.h"
#include "ui/main/entry_list.h"
#include "ui/main/history_view.h"
#include "ui/settings/account_view_model.h"
#include "ui/settings/style_settings_pane.h"
#include "ui/settings/style_settings_view_model.h"

using namespace tolvane;

namespace {

// The main loop's longest pause in the measured spans: the gap between two ticks of a timer on
// the main loop, or the gap still open when a span ends.
class StallWatch {
 public:
  static StallWatch& instance() {
    static StallWatch watch;
    return watch;
  }
  void begin() {
    open_ = true;
    lastTick_ = clock_.nsecsElapsed();
  }
  void end() {
    if (open_) note();
    open_ = false;
  }
  double longestMs() const { return double(longest_) / 1e6; }

 private:
  StallWatch() {
    clock_.start();
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (open_) note();
    });
    timer_.start(1);
  }
  void note() {
    const qint64 now = clock_.nsecsElapsed();
    longest_ = std::max(longest_, now - lastTick_);
    lastTick_ = now;
  }
  QElapsedTimer clock_;
  QTimer timer_;
  bool open_ = false;
  qint64 lastTick_ = 0;
  qint64 longest_ = 0;
};

// A measured span: from start() to the reading of its time.
struct Clock {
  void start() {
    timer.start();
    StallWatch::instance().begin();
  }
  QElapsedTimer timer;
};

constexpr QSize pageSize(623, 560);

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double msSince(const Clock& clock) {
  StallWatch::instance().end();
  return double(clock.timer.nsecsElapsed()) / 1e6;
}

// The resident memory of this process, from /proc/self/status: now (VmRSS) or at its peak
// (VmHWM), in megabytes.
double residentMb(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(field))
      return line.mid(qstrlen(field)).trimmed().split(' ')[0].toDouble() / 1024;
  }
  return 0;
}

// Gives freed memory back and starts the peak afresh; the resident memory now.
double startMemoryPeak() {
  malloc_trim(0);
  QFile reset(QStringLiteral("/proc/self/clear_refs"));
  if (reset.open(QIODevice::WriteOnly)) reset.write("5");
  return residentMb("VmRSS:");
}

// Set by a figure that measures its memory.
std::optional<double> peakAboveIdleMb;

// The fake cloud service of the parent: its address and the token of the signed-in account.
struct ServedCloud {
  QString baseUrl = qEnvironmentVariable("TOLVANE_UI_BENCH_CLOUD_URL");
  QString token = qEnvironmentVariable("TOLVANE_UI_BENCH_CLOUD_TOKEN");
};

// Lets the page finish what it posted, then paints it the way the window would.
void settle(QWidget& page) {
  QCoreApplication::processEvents();
  page.repaint();
}

// A temporary home, an in-memory keychain and the stores over them, signed out. `fill` writes
// the stored values the stores then load.
struct Stores {
  explicit Stores(const std::function<void()>& fill = {})
      : installed(&keychain), filled((fill ? fill() : void(), true)) {}
  test::TempEnvironment env;
  MemoryKeychain keychain;
  struct Installed {
    explicit Installed(Keychain* keychain) { Keychain::setShared(keychain); }
    ~Installed() { Keychain::setShared(nullptr); }
  } installed;
  bool filled;
  AppSettings settings;
  TolvaneApiService api{settings};
  UsageStats stats{settings, api, UserDefaults::standard()};
  UserDictionary dictionary{settings, api};
};

// Dictations of varied length, Chinese with some Latin, a few rewritten.
QString dictation(int i) {
  static const QString parts[] = {
      QStringLiteral("明天下午三点在会议室开项目评审会。"),
      QStringLiteral("Let's ship the release on Friday."),
      QStringLiteral("请把第三季度的路线图整理好，周五之前发给大家，顺便确认一下预算。"),
      QStringLiteral("好的，收到。"),
  };
  QString text;
  for (int k = 0; k <= i % 5; ++k) text += parts[(i + k) % 4];
  return text;
}

void fillHistory(int n) {
  QList<HistoryEntry> history;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  for (int i = 0; i < n; ++i) {
    const QString text = dictation(i);
    history << HistoryEntry{QUuid::createUuid(), text, i % 3 ? text : text.chopped(1), 3.5,
                            now.addSecs(-60 * i)};
  }
  UserDefaults::standard()->setData(QStringLiteral("stats.history"),
                                    *HistoryEntry::encodeList(history));
}

void fillDictionary(int n) {
  QList<DictionaryEntry> entries;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  for (int i = 0; i < n; ++i) {
    entries << DictionaryEntry{QUuid::createUuid(), QStringLiteral("词条%1 term%1").arg(i),
                               allDictionaryCategories[size_t(i) % allDictionaryCategories.size()],
                               now};
  }
  UserDefaults::suite(AppSettings::suiteName)
      ->setData(UserDictionary::storageKey, *DictionaryEntry::encodeList(entries));
}

int repetitions(int n) {
  return n > 1000 ? 5 : 15;
}

// Building the page, showing it and painting it once.
template <class Page>
double openPage(int n, const std::function<std::unique_ptr<Page>()>& make) {
  std::vector<double> samples;
  for (int i = 0; i < repetitions(n); ++i) {
    Clock clock;
    clock.start();
    auto page = make();
    page->resize(pageSize);
    page->show();
    settle(*page);
    samples.push_back(msSince(clock));
  }
  return median(samples);
}

double historyOpen(int n) {
  Stores stores([n] { fillHistory(n); });
  return openPage<ui::HistoryView>(n,
                                   [&] { return std::make_unique<ui::HistoryView>(stores.stats); });
}

// The history page laid out to its last row: the rows after the first screenful are laid out on
// later turns of the event loop, which stays free in between.
double historyAllRowsLaidOut(int n) {
  Stores stores([n] { fillHistory(n); });
  std::vector<double> samples;
  for (int i = 0; i < repetitions(n); ++i) {
    Clock clock;
    clock.start();
    ui::HistoryView page(stores.stats);
    page.resize(pageSize);
    page.show();
    settle(page);
    const QModelIndex last = page.list().model()->index(n - 1, 0);
    while (!page.list().visualRect(last).isValid()) QCoreApplication::processEvents();
    samples.push_back(msSince(clock));
  }
  return median(samples);
}

double dictionaryOpen(int n) {
  Stores stores([n] { fillDictionary(n); });
  return openPage<ui::DictionaryView>(
      n, [&] { return std::make_unique<ui::DictionaryView>(stores.dictionary); });
}

// Shows the page and returns its field of that name.
QLineEdit* showAndFind(QWidget& page, const QString& fieldName) {
  page.resize(pageSize);
  page.show();
  settle(page);
  return page.findChild<QLineEdit*>(fieldName);
}

// One character typed into the search field, and taken out again, each until painted.
double dictionarySearchKey(int n) {
  Stores stores([n] { fillDictionary(n); });
  ui::DictionaryView page(stores.dictionary);
  QLineEdit* field = showAndFind(page, QStringLiteral("searchField"));
  std::vector<double> samples;
  for (int i = 0; i < 20; ++i) {
    Clock clock;
    clock.start();
    if (i % 2 == 0) {
      QTest::keyClick(field, Qt::Key_1);
    } else {
      QTest::keyClick(field, Qt::Key_Backspace);
    }
    settle(page);
    samples.push_back(msSince(clock));
  }
  return median(samples);
}

// A word typed into the add field (not measured) and Return, until the list shows it; signed
// in, the list is also uploaded.
double dictionaryAdd(int n, bool signedIn) {
  Stores stores([n] { fillDictionary(n); });
  if (signedIn) {
    const ServedCloud cloud;
    stores.api.setBaseURL(cloud.baseUrl);
    stores.settings.setAuthToken(cloud.token);
  }
  ui::DictionaryView page(stores.dictionary);
  QLineEdit* field = showAndFind(page, QStringLiteral("newWordField"));
  std::vector<double> samples;
  for (int i = 0; i < 10; ++i) {
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("word%1").arg(i));
    settle(page);
    Clock clock;
    clock.start();
    QTest::keyClick(field, Qt::Key_Return);
    settle(page);
    samples.push_back(msSince(clock));
  }
  return median(samples);
}

double presetsOpen(int n) {
  Stores stores;
  test::FakeCloudServer server;
  server.start();
  std::vector<test::FakeCloudServer::PresetStyle> presets;
  for (int i = 0; i < n; ++i) {
    presets.push_back({"style" + std::to_string(i), "风格 " + std::to_string(i),
                       "把口语整理成书面语，保留原意，语气自然。", "icon", i});
  }
  server.setPresetStyles(presets);
  const QByteArray base = QByteArray::fromStdString(server.baseUrl());
  stores.env.set("TOLVANE_API_BASE_URL", base);
  stores.api.setBaseURL(QString::fromUtf8(base));
  std::vector<double> samples;
  for (int i = 0; i < (n > 1000 ? 3 : 10); ++i) {
    Clock clock;
    clock.start();
    auto page = std::make_unique<StyleSettingsPane>(stores.settings, stores.api);
    page->resize(640, 480);
    page->show();
    while (page->viewModel().isLoading() || page->viewModel().styles().size() != qsizetype(n)) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    settle(*page);
    samples.push_back(msSince(clock));
  }
  return median(samples);
}

// From the commit of a dictation to the hand-over of its text to the typing, with the statistics
// store recording it and the text queued for a later turn, as the application does; with the
// history page shown or not.
double commit(int n, bool historyShown) {
  Stores stores([n] { fillHistory(n); });
  std::unique_ptr<ui::HistoryView> page;
  if (historyShown) {
    page = std::make_unique<ui::HistoryView>(stores.stats);
    page->resize(pageSize);
    page->show();
    settle(*page);
  }
  QObject delegate;
  Clock clock;
  double typedAt = -1;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  center.addObserver(Notifications::commitText, &delegate, [&](const Notification&) {
    QMetaObject::invokeMethod(
        &delegate, [&] { typedAt = msSince(clock); }, Qt::QueuedConnection);
  });
  std::vector<double> samples;
  for (int i = 0; i < 30; ++i) {
    typedAt = -1;
    clock.start();
    center.post(Notifications::commitText, {{Notifications::Key::text, dictation(i)},
                                            {Notifications::Key::rawText, dictation(i)}});
    while (typedAt < 0) QCoreApplication::processEvents();
    samples.push_back(typedAt);
    if (page) settle(*page);
  }
  return median(samples);
}

// The account's cloud settings pulled after a refresh, their dictionary of n words merged into a
// local one of 100, stored and handed to the upload: from the refresh to the merged list, signed
// in.
// The account's cloud settings hold n dictionary words (served by the parent).
void serveCloudDictionary(test::FakeCloudServer& server, const std::string& userId, int n) {
  nlohmann::json words = nlohmann::json::array();
  for (int i = 0; i < n; ++i) {
    words.push_back({{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
                     {"word", "云端词条" + std::to_string(i) + " term" + std::to_string(i)},
                     {"category", "term"},
                     {"dateAdded", 700000000 + i}});
  }
  server.setSettings(userId, {"formal", std::nullopt, words.dump(), {}});
}

double cloudSettingsPull(int n) {
  Stores stores([] { fillDictionary(100); });
  const ServedCloud cloud;
  stores.api.setBaseURL(cloud.baseUrl);
  stores.settings.setAuthToken(cloud.token);
  const qsizetype merged = stores.dictionary.entries().size() + n;

  const double idleMb = startMemoryPeak();
  Clock clock;
  clock.start();
  AccountViewModel model(stores.settings, stores.api, stores.dictionary);  // refreshes at once
  while (stores.dictionary.entries().size() != merged || model.isRefreshing()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  const double ms = msSince(clock);
  // The memory until the merged list is on the disk and the upload's body written.
  backgroundPool().waitForDone();
  UserDefaults::flush();
  QCoreApplication::processEvents();
  peakAboveIdleMb = residentMb("VmHWM:") - idleMb;
  return ms;
}

struct Figure {
  const char* name;
  int n;
  std::function<double(int)> run;
  // Readies the parent's fake cloud service for the figure, for the signed-in account given.
  std::function<void(test::FakeCloudServer&, const std::string& userId, int n)> serve = {};
};

const std::vector<Figure>& figures() {
  static const std::vector<Figure> all = {
      {"history_open", 200, historyOpen},
      {"history_open", 10000, historyOpen},
      {"history_all_rows_laid_out", 200, historyAllRowsLaidOut},
      {"history_all_rows_laid_out", 10000, historyAllRowsLaidOut},
      {"dictionary_open", 100, dictionaryOpen},
      {"dictionary_open", 10000, dictionaryOpen},
      {"dictionary_search_key", 10000, dictionarySearchKey},
      {"dictionary_add", 100, [](int n) { return dictionaryAdd(n, false); }},
      {"dictionary_add", 10000, [](int n) { return dictionaryAdd(n, false); }},
      {"dictionary_add_signed_in", 100, [](int n) { return dictionaryAdd(n, true); },
       [](test::FakeCloudServer&, const std::string&, int) {}},
      {"dictionary_add_signed_in", 10000, [](int n) { return dictionaryAdd(n, true); },
       [](test::FakeCloudServer&, const std::string&, int) {}},
      {"presets_open", 10, presetsOpen},
      {"presets_open", 10000, presetsOpen},
      {"commit_without_page", 200, [](int n) { return commit(n, false); }},
      {"commit_with_history_shown", 200, [](int n) { return commit(n, true); }},
      {"cloud_settings_pull", 100000, cloudSettingsPull, serveCloudDictionary},
  };
  return all;
}

QString line(const Figure& figure, const QString& ms) {
  return QStringLiteral("%1 n=%2 ms=%3").arg(QLatin1String(figure.name)).arg(figure.n).arg(ms);
}

}  // namespace

int main(int argc, char** argv) {
  // As the application does.
  LargeBlocks::giveBackWhenFreed();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Log::setEchoToStderr(false);
  const QStringList arguments = app.arguments();

  // A child: one figure, given by its index.
  if (const qsizetype at = arguments.indexOf(QStringLiteral("--figure")); at >= 0) {
    const Figure& figure = figures().at(size_t(arguments.value(at + 1).toInt()));
    const double ms = figure.run(figure.n);
    std::printf("%s stall_ms=%.2f", qPrintable(line(figure, QString::number(ms, 'f', 2))),
                StallWatch::instance().longestMs());
    if (peakAboveIdleMb) std::printf(" peak_mb=%.0f", *peakAboveIdleMb);
    std::printf("\n");
    return 0;
  }

  const int limitSeconds = qEnvironmentVariableIntValue("TOLVANE_UI_BENCH_LIMIT_S") > 0
                               ? qEnvironmentVariableIntValue("TOLVANE_UI_BENCH_LIMIT_S")
                               : 300;
  // TOLVANE_UI_BENCH_ONLY: a regular expression; only the figures whose name it finds run.
  const QRegularExpression only(qEnvironmentVariable("TOLVANE_UI_BENCH_ONLY"));
  int crashes = 0;
  for (size_t i = 0; i < figures().size(); ++i) {
    if (!only.match(QLatin1String(figures()[i].name)).hasMatch()) continue;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    std::unique_ptr<test::FakeCloudServer> server;
    if (figures()[i].serve) {
      server = std::make_unique<test::FakeCloudServer>();
      server->start();
      const auto account = server->addAccount("13812345678", "secret1");
      figures()[i].serve(*server, account.userId, figures()[i].n);
      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
      environment.insert(QStringLiteral("TOLVANE_UI_BENCH_CLOUD_URL"),
                         QString::fromStdString(server->baseUrl()));
      environment.insert(QStringLiteral("TOLVANE_UI_BENCH_CLOUD_TOKEN"),
                         QString::fromStdString(server->issueToken(account.userId)));
      child.setProcessEnvironment(environment);
    }
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--figure"), QString::number(i)});
    if (!child.waitForFinished(limitSeconds * 1000)) {
      child.kill();
      child.waitForFinished();
      std::printf("%s\n", qPrintable(line(figures()[i],
                                          QStringLiteral("timeout>%1").arg(limitSeconds * 1000))));
    } else if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
      std::printf("%s\n", qPrintable(line(figures()[i], QStringLiteral("failed"))));
      ++crashes;
    } else {
      std::printf("%s", child.readAllStandardOutput().constData());
    }
    std::fflush(stdout);
  }
  return crashes == 0 ? 0 : 1;
}
