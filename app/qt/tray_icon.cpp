#include "app/qt/tray_icon.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <cstdlib>

#include "platform/autostart.h"

namespace {

constexpr int kIconSize = 32;
// How often the program looks for a notification area while there is none: an icon shows up
// within this time of the panel's start.
constexpr int kAreaPollMs = 1000;
constexpr int kWatcherAnswerMs = 2000;
constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";

// Whether a StatusNotifierItem host (KDE, GNOME with its extension, most panels today) is on
// the session bus: a watcher that reports a host registered with it.
bool StatusNotifierHostPresent() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface() ||
      !bus.interface()->isServiceRegistered(kWatcherService))
    return false;
  QDBusMessage get = QDBusMessage::createMethodCall(kWatcherService, "/StatusNotifierWatcher",
                                                    "org.freedesktop.DBus.Properties", "Get");
  get << QString(kWatcherService) << QString("IsStatusNotifierHostRegistered");
  QDBusMessage reply = bus.call(get, QDBus::Block, kWatcherAnswerMs);
  return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
         reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

// Whether an XEmbed system tray runs on the X server: some client owns the tray selection of
// the first screen.
bool XEmbedTrayPresent() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return false;
  xcb_connection_t* connection = x11->connection();
  static const char kSelection[] = "_NET_SYSTEM_TRAY_S0";
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, sizeof kSelection - 1, kSelection), nullptr);
  if (!atom) return false;
  const xcb_atom_t selection = atom->atom;
  std::free(atom);
  if (selection == XCB_ATOM_NONE) return false;  // never named: nobody ever owned it
  xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
      connection, xcb_get_selection_owner(connection, selection), nullptr);
  const bool owned = owner && owner->owner != XCB_NONE;
  std::free(owner);
  return owned;
}

// Whether the desktop has a notification area of either kind, asked without creating an icon:
// the toolkit settles on one kind when the first icon is made, for the life of the process,
// and would never take a StatusNotifierItem host that started later.
bool NotificationAreaPresent() {
  return StatusNotifierHostPresent() || XEmbedTrayPresent();
}

std::string ExecutablePath() {
  return QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
}

}  // namespace

TrayIcon::TrayIcon(FrmMain& form, FileSystem& fs, Clock& clock, std::string error_log,
                   const QIcon& program_icon, std::function<void()> show_window,
                   std::function<void()> show_restore, std::function<void(const Notice&)> notify,
                   QObject* parent)
    : QObject(parent),
      form_(form),
      fs_(fs),
      clock_(clock),
      error_log_(std::move(error_log)),
      show_window_(std::move(show_window)),
      show_restore_(std::move(show_restore)),
      notify_(std::move(notify)),
      menu_(std::make_unique<QMenu>()) {
  for (IconLook look : {IconLook::kNormal, IconLook::kWarning, IconLook::kBusy})
    looks_[static_cast<int>(look)] = Marked(program_icon, look);
  BuildMenu();
  area_poll_.setInterval(kAreaPollMs);
  connect(&area_poll_, &QTimer::timeout, this, [this] {
    if (NotificationAreaPresent()) Appear();
  });
}

void TrayIcon::BuildMenu() {
  for (size_t row = 0; row < std::size(tray_menu::kItems); ++row) {
    const tray_menu::Item& item = tray_menu::kItems[row];
    if (item.separator()) {
      actions_[row] = menu_->addSeparator();
      continue;
    }
    QAction* action = menu_->addAction(item.text);
    action->setCheckable(item.checkable);
    connect(action, &QAction::triggered, this, [this, &item] {
      if (std::optional<Notice> notice = tray_menu::Choose(item.command, MenuContext()))
        notify_(*notice);
      // The toolkit turned a checkable action over itself; the model says what it now is.
      if (item.checkable) UpdateMenu();
    });
    actions_[row] = action;
  }
  connect(menu_.get(), &QMenu::aboutToShow, this, [this] { UpdateMenu(); });
  UpdateMenu();
}

void TrayIcon::UpdateMenu() {
  menu_busy_ = form_.BackupRunning();
  menu_root_seen_ = form_.BackupRootSeen();
  const tray_menu::Context context = MenuContext();
  for (size_t row = 0; row < std::size(tray_menu::kItems); ++row) {
    const tray_menu::Item& item = tray_menu::kItems[row];
    if (item.separator()) continue;
    const tray_menu::State state = tray_menu::StateOf(item, context);
    actions_[row]->setEnabled(state.enabled);
    if (item.checkable) actions_[row]->setChecked(state.checked);
  }
}

tray_menu::Context TrayIcon::MenuContext() {
  return {form_, fs_, error_log_, *this};
}

void TrayIcon::ShowWindow() {
  show_window_();
}

void TrayIcon::ShowRestoreWindow() {
  show_restore_();
}

void TrayIcon::Open(const std::string& path) {
  QDesktopServices::openUrl(
      QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path))));
}

bool TrayIcon::StartsAtLogin() {
  return ::StartsAtLogin(ExecutablePath());
}

std::optional<Failure> TrayIcon::SetStartAtLogin(bool on) {
  return ::SetStartAtLogin(ExecutablePath(), on);
}

void TrayIcon::Start() {
  // The settings are read by now. A desktop that shows the menu over D-Bus may show it without
  // asking first (aboutToShow), so it starts out right.
  UpdateMenu();
  Refresh();
  if (NotificationAreaPresent())
    Appear();
  else
    area_poll_.start();
}

void TrayIcon::Appear() {
  if (icon_) return;
  area_poll_.stop();
  // From here on the toolkit follows the area itself: a panel that restarts gets the icon again.
  icon_ = std::make_unique<QSystemTrayIcon>(LookIcon(shown_look_), this);
  icon_->setToolTip(tooltip_);
  icon_->setContextMenu(menu_.get());
  connect(icon_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason why) {
            if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick)
              show_window_();
          });
  connect(icon_.get(), &QSystemTrayIcon::messageClicked, this, [this] {
    if (balloon_opens_) Open(*balloon_opens_);
  });
  icon_->show();
  if (waiting_message_) {
    const Message waiting = *waiting_message_;
    waiting_message_.reset();
    ShowMessage(waiting.title, waiting.notice);
  }
}

void TrayIcon::Refresh() {
  const LocalTime now = clock_.Now();
  tooltip_ = QFile::decodeName(QByteArray::fromStdString(form_.Status().Tooltip(now)));
  shown_look_ = form_.Status().Look(now);
  // A desktop that shows the menu over D-Bus may show it without asking first (aboutToShow):
  // what a run or a look at the root changed goes to it at once.
  if (menu_busy_ != form_.BackupRunning() || menu_root_seen_ != form_.BackupRootSeen())
    UpdateMenu();
  if (!icon_) return;
  if (icon_->toolTip() != tooltip_) icon_->setToolTip(tooltip_);
  if (icon_->icon().cacheKey() != LookIcon(shown_look_).cacheKey())
    icon_->setIcon(LookIcon(shown_look_));
}

void TrayIcon::ShowMessage(const QString& title, const Notice& notice) {
  if (!icon_) {
    waiting_message_ = Message{title, notice};
    return;
  }
  balloon_opens_.reset();
  if (notice.action) balloon_opens_ = notice.action->path;
  const QString text = QString::fromUtf8(notice.text);
  if (notice.severity == Notice::Severity::kFailure)
    icon_->showMessage(title, text, QSystemTrayIcon::Critical);
  else if (notice.severity == Notice::Severity::kWarning)
    icon_->showMessage(title, text, QSystemTrayIcon::Warning);
  else
    icon_->showMessage(title, text, icon_->icon());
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
