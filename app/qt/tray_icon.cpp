#include "app/qt/tray_icon.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include "platform/autostart.h"

namespace {

constexpr int kIconSize = 32;

std::string ExecutablePath() {
  return QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
}

void OpenPath(const std::string& path) {
  QDesktopServices::openUrl(
      QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path))));
}

// Whether anything is at path; a link counts, as the desktop follows it.
bool Exists(FileSystem& fs, const std::string& path) {
  try {
    return !path.empty() && fs.Kind(path) != EntryKind::kMissing;
  } catch (const Failure&) {
    return false;
  }
}

}  // namespace

TrayIcon::TrayIcon(FrmMain& form, FileSystem& fs, Clock& clock, std::string error_log,
                   const QIcon& program_icon, std::function<void()> show_window,
                   std::function<void(const std::string&)> notify, QObject* parent)
    : QObject(parent),
      form_(form),
      fs_(fs),
      clock_(clock),
      error_log_(std::move(error_log)),
      show_window_(std::move(show_window)),
      notify_(std::move(notify)),
      menu_(std::make_unique<QMenu>()),
      icon_(this) {
  for (IconLook look : {IconLook::kNormal, IconLook::kWarning, IconLook::kBusy})
    looks_[static_cast<int>(look)] = Marked(program_icon, look);
  icon_.setIcon(LookIcon(IconLook::kNormal));
  BuildMenu();
  icon_.setContextMenu(menu_.get());
  connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) show_window_();
  });
}

void TrayIcon::BuildMenu() {
  menu_->addAction("Show window", this, [this] { show_window_(); });
  run_now_ = menu_->addAction("Run Now", this, [this] { form_.Click(layout::Role::kRunNow); });
  open_folder_ = menu_->addAction("Open backup folder", this, [this] { OpenPath(form_.Text1()); });
  open_log_ = menu_->addAction("Open error log", this, [this] { OpenPath(error_log_); });
  menu_->addSeparator();
  catch_up_ = menu_->addAction("Back up a missed night at start");
  catch_up_->setCheckable(true);
  connect(catch_up_, &QAction::triggered, this, [this](bool on) { form_.SetCatchUpAtStart(on); });
  start_at_login_ = menu_->addAction("Start at login");
  start_at_login_->setCheckable(true);
  connect(start_at_login_, &QAction::triggered, this, [this](bool on) {
    if (std::optional<Failure> failure = SetStartAtLogin(ExecutablePath(), on))
      notify_("Start at login could not be changed: " + ShortReason(*failure) + ".");
    UpdateMenu();
  });
  menu_->addSeparator();
  // As a close of the window: the program ends at once.
  menu_->addAction("Exit", this, [this] { form_.QueryUnload(); });
  connect(menu_.get(), &QMenu::aboutToShow, this, [this] { UpdateMenu(); });
  UpdateMenu();
}

void TrayIcon::UpdateMenu() {
  run_now_->setEnabled(!form_.BackupRunning());
  open_folder_->setEnabled(Exists(fs_, form_.Text1()));
  open_log_->setEnabled(Exists(fs_, error_log_));
  catch_up_->setChecked(form_.CatchUpAtStart());
  start_at_login_->setChecked(StartsAtLogin(ExecutablePath()));
}

void TrayIcon::Start() {
  // The settings are read by now. A desktop that shows the menu over D-Bus may show it without
  // asking first (aboutToShow), so it starts out right.
  UpdateMenu();
  Refresh();
  if (QSystemTrayIcon::isSystemTrayAvailable()) icon_.show();
}

void TrayIcon::Refresh() {
  const LocalTime now = clock_.Now();
  QString tooltip = QFile::decodeName(QByteArray::fromStdString(form_.Status().Tooltip(now)));
  if (icon_.toolTip() != tooltip) icon_.setToolTip(tooltip);
  IconLook look = form_.Status().Look(now);
  if (!shown_look_set_ || look != shown_look_) {
    icon_.setIcon(LookIcon(look));
    shown_look_ = look;
    shown_look_set_ = true;
  }
}

void TrayIcon::ShowMessage(const QString& title, const QString& text) {
  icon_.showMessage(title, text, icon_.icon());
}

const QIcon& TrayIcon::LookIcon(IconLook look) const {
  return looks_[static_cast<int>(look)];
}

QIcon TrayIcon::Marked(const QIcon& program_icon, IconLook look) {
  QPixmap pixmap(kIconSize, kIconSize);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  program_icon.paint(&painter, pixmap.rect());
  // The mark sits in the lower right corner, big enough to see at tray sizes.
  const QRectF corner(kIconSize * 0.45, kIconSize * 0.45, kIconSize * 0.55, kIconSize * 0.55);
  switch (look) {
    case IconLook::kWarning: {
      // A yellow triangle edged in red, with a red bar: "something needs a look".
      QPainterPath triangle;
      triangle.moveTo(corner.center().x(), corner.top());
      triangle.lineTo(corner.right(), corner.bottom());
      triangle.lineTo(corner.left(), corner.bottom());
      triangle.closeSubpath();
      painter.setPen(QPen(QColor(200, 0, 0), 1.5));
      painter.setBrush(QColor(255, 210, 0));
      painter.drawPath(triangle);
      painter.setPen(QPen(QColor(200, 0, 0), 2.5, Qt::SolidLine, Qt::RoundCap));
      const qreal x = corner.center().x();
      painter.drawLine(QPointF(x, corner.top() + corner.height() * 0.35),
                       QPointF(x, corner.top() + corner.height() * 0.65));
      painter.drawPoint(QPointF(x, corner.top() + corner.height() * 0.82));
      break;
    }
    case IconLook::kBusy:
      // A blue dot: a backup is being made.
      painter.setPen(QPen(Qt::white, 1.5));
      painter.setBrush(QColor(0, 90, 220));
      painter.drawEllipse(corner.adjusted(2, 2, -1, -1));
      break;
    case IconLook::kNormal:
      break;
  }
  painter.end();
  return QIcon(pixmap);
}
