/*
 * Builds the main menu bar, the status menu and the status icon. Both menus are created without a
 * parent, so the caller must delete them. Their actions are tied to `context` and stop firing once
 * it is destroyed. Edit commands are bound to no widget; each looks up the focused widget when
 * triggered and calls the slot by name.
 */
#include "app/app_menus.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QWidget>

namespace tolvane {
namespace {

// These free functions have no class of their own, so translations are looked up under the
// "AppDelegate" context.
QString tr(const char* text) {
  return QCoreApplication::translate("AppDelegate", text);
}

// Sends an edit command to the widget with the keyboard focus, as a menu item without a target.
void sendToFocusWidget(const char* slot) {
  if (QWidget* focus = QApplication::focusWidget()) {
    // If the focused widget has no method with this name, invokeMethod returns false and the
    // command does nothing.
    QMetaObject::invokeMethod(focus, slot);
  }
}

}  // namespace

QMenuBar* createMainMenu(QObject* context, const std::function<void()>& about,
                         const std::function<void()>& quit) {
  auto* menuBar = new QMenuBar;
  menuBar->setObjectName(QStringLiteral("mainMenu"));

  QMenu* appMenu = menuBar->addMenu(QStringLiteral("Tolvane"));
  appMenu->setObjectName(QStringLiteral("applicationMenu"));
  appMenu->addAction(tr("关于Tolvane"), context, about);
  appMenu->addSeparator();
  appMenu->addAction(tr("退出Tolvane"), QKeySequence(Qt::CTRL | Qt::Key_Q), context, quit);

  QMenu* edit = menuBar->addMenu(tr("编辑"));
  edit->setObjectName(QStringLiteral("editMenu"));
  edit->addAction(tr("撤销"), QKeySequence(Qt::CTRL | Qt::Key_Z),
                  [] { sendToFocusWidget("undo"); });
  edit->addAction(tr("重做"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
                  [] { sendToFocusWidget("redo"); });
  edit->addSeparator();
  edit->addAction(tr("剪切"), QKeySequence(Qt::CTRL | Qt::Key_X), [] { sendToFocusWidget("cut"); });
  edit->addAction(tr("拷贝"), QKeySequence(Qt::CTRL | Qt::Key_C),
                  [] { sendToFocusWidget("copy"); });
  edit->addAction(tr("粘贴"), QKeySequence(Qt::CTRL | Qt::Key_V),
                  [] { sendToFocusWidget("paste"); });
  edit->addAction(tr("全选"), QKeySequence(Qt::CTRL | Qt::Key_A),
                  [] { sendToFocusWidget("selectAll"); });

  // Linux has no application-wide menu bar: the main window carries it from its first showing.
  return menuBar;
}

QMenu* createStatusMenu(QObject* context, const StatusMenuActions& actions) {
  auto* menu = new QMenu;
  menu->setObjectName(QStringLiteral("statusMenu"));
  menu->addAction(tr("打开Tolvane"), context, actions.openMainWindow);
  menu->addAction(tr("设置…"), QKeySequence(Qt::CTRL | Qt::Key_Comma), context,
                  actions.openSettings);
  menu->addSeparator();
  menu->addAction(tr("退出Tolvane"), QKeySequence(Qt::CTRL | Qt::Key_Q), context, actions.quit);
  return menu;
}

QIcon microphoneIcon() {
  // Tries the symbolic theme icon, then the plain one. If both are null, a 32 px glyph is painted
  // instead.
  QIcon icon = QIcon::fromTheme(QStringLiteral("audio-input-microphone-symbolic"),
                                QIcon::fromTheme(QStringLiteral("audio-input-microphone")));
  if (!icon.isNull()) return icon;
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::black, 2));
  painter.drawEllipse(QRectF(2, 2, 28, 28));
  painter.setBrush(Qt::black);
  painter.drawRoundedRect(QRectF(12, 7, 8, 13), 4, 4);
  painter.setBrush(Qt::NoBrush);
  // Qt measures angles in sixteenths of a degree. This arc starts at 180° and sweeps 180°, drawing
  // the cradle under the capsule.
  painter.drawArc(QRectF(9, 10, 14, 13), 180 * 16, 180 * 16);
  painter.drawLine(QPointF(16, 23), QPointF(16, 26));
  painter.end();
  return QIcon(pixmap);
}

}  // namespace tolvane
