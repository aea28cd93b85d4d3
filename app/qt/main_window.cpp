#include "app/qt/main_window.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/qt/fixed_look.h"
#include "files/error_log.h"

namespace {

QFont ControlFont() {
  QFont font;
  // Verdana where installed, else the closest sans serif the system has.
  font.setFamilies({layout::kFontFamily, "DejaVu Sans", "Liberation Sans", "Sans Serif"});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(layout::kFontPoints);
  font.setBold(true);
  return font;
}

xcb_atom_t AtomNamed(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(strlen(name)), name),
      nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  free(reply);
  return atom;
}

Qt::Alignment ToQt(layout::Align align) {
  switch (align) {
    case layout::Align::kRight:
      return Qt::AlignRight | Qt::AlignTop;
    case layout::Align::kCentre:
      return Qt::AlignHCenter | Qt::AlignTop;
    case layout::Align::kLeft:
      break;
  }
  return Qt::AlignLeft | Qt::AlignTop;
}

}  // namespace

MainWindow::MainWindow(FileSystem& fs, Clock& clock, const ProgramFiles& files)
    : form_(*this, fs, clock, files),
      fs_(fs),
      clock_(clock),
      timer1_(new QTimer(this)),
      timer2_(new QTimer(this)) {
  setObjectName("FrmMain");
  setWindowTitle(layout::kDesignCaption);
  setWindowIcon(QIcon(":/vrk-auto-backup.png"));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setPalette(fixed_look::Palette(palette()));
  setAutoFillBackground(true);
  setFont(ControlFont());
  BuildControls();

  timer1_->setObjectName("Timer1");
  timer2_->setObjectName("Timer2");
  for (QTimer* timer : {timer1_, timer2_}) timer->setInterval(1000);
  connect(timer1_, &QTimer::timeout, this, [this] { form_.Timer1Tick(); });
  connect(timer2_, &QTimer::timeout, this, [this] { form_.Timer2Tick(); });

  tray_ = new TrayIcon(
      form_, fs, clock, ErrorLog(fs, files).path(), windowIcon(), [this] { BringToFront(); },
      [this] { ShowRestore(); }, [this](const Notice& notice) { Notify(notice); }, this);
  notifier_ = new DesktopNotifier(
      layout::kDesignCaption,
      [this](const Notice& notice) { tray_->ShowMessage(layout::kDesignCaption, notice); },
      [this](const std::string& path) { tray_->Open(path); }, this);

  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 && x11->connection()) {
    wm_protocols_ = AtomNamed(x11->connection(), "WM_PROTOCOLS");
    wm_delete_window_ = AtomNamed(x11->connection(), "WM_DELETE_WINDOW");
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
}

MainWindow::~MainWindow() {
  if (wm_delete_window_) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool MainWindow::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t" || !wm_delete_window_) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
  const auto* client = static_cast<const xcb_client_message_event_t*>(message);
  if (client->format != 32 || client->type != wm_protocols_ ||
      client->data.data32[0] != wm_delete_window_ || !testAttribute(Qt::WA_WState_Created) ||
      client->window != static_cast<xcb_window_t>(winId()))
    return false;
  // Otherwise Qt hands the request on to closeEvent.
  QWidget* modal = QApplication::activeModalWidget();
  if (!modal || modal == this) return false;
  // Run from the picker's own event loop, as the request would have been: the picker is
  // closed, then the program ends as at any other close.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (QWidget* picker = QApplication::activeModalWidget()) picker->hide();
        form_.QueryUnload();
      },
      Qt::QueuedConnection);
  return true;
}

void MainWindow::BuildControls() {
  const int dpi = screen() ? static_cast<int>(screen()->logicalDotsPerInch() + 0.5) : 96;
  auto px = [dpi](int twips) { return layout::ToPixels(twips, dpi); };
  setFixedSize(px(layout::kClientWidth), px(layout::kClientHeight));
  auto* focus_style = new fixed_look::FocusOutlineStyle;
  focus_style->setParent(this);

  for (const layout::Control& control : layout::kControls) {
    QWidget* widget = nullptr;
    switch (control.kind()) {
      case layout::Kind::kLabel: {
        auto* label = new QLabel(control.text, this);
        label->setAlignment(ToQt(control.align));
        label->setWordWrap(control.align == layout::Align::kCentre);
        widget = label;
        break;
      }
      case layout::Kind::kTextBox: {
        auto* box = new QLineEdit(this);
        box->setReadOnly(true);
        box->setEnabled(false);
        box->setFocusPolicy(Qt::NoFocus);
        widget = box;
        break;
      }
      case layout::Kind::kBrowseButton:
      case layout::Kind::kButton: {
        auto* button = new QPushButton(control.text, this);
        if (control.kind() == layout::Kind::kBrowseButton) {
          QPalette face = button->palette();
          face.setColor(QPalette::Button, fixed_look::Rgb(layout::kBrowseFaceRgb));
          button->setPalette(face);
          button->setAutoFillBackground(true);
        }
        const layout::Role role = control.role;
        connect(button, &QPushButton::clicked, this, [this, role] { form_.Click(role); });
        // Only the default button takes Return from the focus; the others pass it on to the
        // window, which presses the default button.
        button->setAutoDefault(false);
        if (role == layout::kDefaultButton) {
          button->setDefault(true);
          default_button_ = button;
        }
        button->setStyle(focus_style);
        widget = button;
        break;
      }
    }
    widget->setObjectName(control.name);
    // A screen reader reads a button's text, which "..." does not say, and no box's.
    if (control.accessible_name) widget->setAccessibleName(control.accessible_name);
    widget->setGeometry(px(control.left), px(control.top), px(control.width), px(control.height));
    controls_.push_back({&control, widget});
  }
  // Each label names its box: the "labelled by" that a screen reader reads with the box.
  for (const Shown& shown : controls_) {
    auto* label = qobject_cast<QLabel*>(shown.widget);
    if (!label || shown.design->labels == layout::Role::kStatic) continue;
    for (const Shown& box : controls_)
      if (box.design->role == shown.design->labels) label->setBuddy(box.widget);
  }
}

void MainWindow::Start() {
  form_.Load();
  timer2_->start();
  if (QScreen* screen = this->screen()) {
    QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
  showMinimized();
  tray_->Start();
}

void MainWindow::BringToFront() {
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
  // An open folder picker stays in front of the window it belongs to.
  if (QWidget* modal = QApplication::activeModalWidget()) {
    modal->raise();
    modal->activateWindow();
  }
}

void MainWindow::ShowRestore() {
  if (!restore_) restore_ = new RestoreWindow(form_, fs_, clock_, this);
  restore_->Open();
}

void MainWindow::Wake() {
  // From the form's other threads: a queued call, run by the window's thread's event loop,
  // also inside the folder picker's.
  QMetaObject::invokeMethod(
      this, [this] { form_.HandleEvents(); }, Qt::QueuedConnection);
}

std::string MainWindow::BrowseForFolder(const std::string& title) {
  QString start = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  QString chosen = QFileDialog::getExistingDirectory(this, QString::fromStdString(title), start,
                                                     QFileDialog::ShowDirsOnly);
  return QFile::encodeName(chosen).toStdString();
}

void MainWindow::EndProgram() {
  // A thread left in a call on a drive that hangs keeps the process, and with it the
  // connection to the X server, until the drive answers: the window would stay on the screen,
  // frozen. The server is asked to drop this client now, which takes its windows with it.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 && x11->connection()) {
    xcb_kill_client(x11->connection(), static_cast<xcb_window_t>(winId()));
    xcb_flush(x11->connection());
  }
  std::_Exit(0);
}

void MainWindow::Refresh() {
  for (const Shown& shown : controls_) {
    if (shown.design->role == layout::Role::kStatic) continue;
    QString text = QFile::decodeName(QByteArray::fromStdString(form_.Text(shown.design->role)));
    if (auto* box = qobject_cast<QLineEdit*>(shown.widget)) {
      if (box->text() != text) {
        box->setText(text);
        // A path too long for the box shows its start, as a Windows text box does; the
        // tooltip has the rest.
        box->setCursorPosition(0);
      }
    } else if (auto* label = qobject_cast<QLabel*>(shown.widget)) {
      if (label->text() != text) label->setText(text);
    } else if (auto* button = qobject_cast<QPushButton*>(shown.widget)) {
      if (button->text() != text) button->setText(text);
      if (button->isEnabled() != form_.Enabled(shown.design->role))
        button->setEnabled(form_.Enabled(shown.design->role));
    }
    const QString tip = shown.design->tooltip_is_text
                            ? text
                            : QString::fromStdString(form_.Tooltip(shown.design->role));
    if (shown.widget->toolTip() != tip) shown.widget->setToolTip(tip);
    if (shown.design->fits_text) {
      // Takes the width of its text, keeping its right edge where it was designed.
      int right = shown.widget->geometry().right();
      int width = shown.widget->sizeHint().width();
      shown.widget->setGeometry(right + 1 - width, shown.widget->y(), width,
                                shown.widget->height());
    }
  }
  setWindowTitle(QString::fromStdString(form_.Caption()));
  if (form_.Timer1Enabled() != timer1_->isActive()) {
    if (form_.Timer1Enabled())
      timer1_->start();
    else
      timer1_->stop();
  }
  if (tray_) tray_->Refresh();
}

void MainWindow::Notify(const Notice& notice) {
  notifier_->Send(notice);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  form_.QueryUnload();
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && default_button_ &&
      default_button_->isEnabled()) {
    default_button_->click();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}
