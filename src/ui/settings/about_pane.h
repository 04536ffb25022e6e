#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>

#include "ui/common/card_frame.h"

class QTextEdit;
class QToolButton;

namespace tolvane::ui {

// One open-source component: name and description, its licence and a button that opens its
// web page.
class AboutLicenseCard : public CardFrame {
  Q_OBJECT

 public:
  AboutLicenseCard(const QString& name, const QString& description, const QString& license,
                   const QString& url, QWidget* parent = nullptr);

  QString name() const { return name_; }
  QString url() const { return url_; }
  // The arrow button: opens `url` when it is a valid address, else does nothing.
  void openLink();

 private:
  QString name_;
  QString url_;
};

// The about section of the settings window: the product, its version, the two components the
// speech recognition rests on and, when the notices file is found, the full licence text.
class AboutPane : public QWidget {
  Q_OBJECT

 public:
  using UrlOpener = std::function<void(const QUrl&)>;
  static constexpr const char* noticesFileName = "THIRD-PARTY-LICENSES";

  explicit AboutPane(QWidget* parent = nullptr);

  QString licenseText() const { return licenseText_; }
  bool isLicenseExpanded() const;
  void setLicenseExpanded(bool expanded);

  // "v" and the application's version, "v1.0.0" when it has none.
  static QString appVersionString();
  // The maker's copyright line.
  static QString copyrightText();
  // Reads the notices file: from the resources, else beside the application, else one folder
  // above it. Only a file that is valid UTF-8 counts; when none is, the text stays as it was.
  void loadLicenseText();
  // Where the notices file is looked for, in order.
  static QStringList licenseTextCandidates();

  // Replaceable for tests: how a web page is opened (nullptr restores the desktop's), and the
  // path of the application the fallback locations are taken from (nullptr restores the
  // running executable).
  static void setUrlOpener(UrlOpener opener);
  static void openUrl(const QUrl& url);
  static void setApplicationPathProvider(std::function<QString()> provider);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  QString licenseText_;
  QWidget* licenseGroup_ = nullptr;
  QToolButton* licenseToggle_ = nullptr;
  QTextEdit* licenseView_ = nullptr;
};

}  // namespace tolvane::ui
