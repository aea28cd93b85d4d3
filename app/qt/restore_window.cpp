/*
 * Draws a restore form as a non-modal dialog and leaves the decisions to the form. Button clicks,
 * list selections and requests to close go to form_; Refresh copies the form's rows, selection,
 * status text and enabled states back into the widgets. BuildControls has to run before the first
 * Refresh, which uses list_ and finds the other widgets by the names given there. shown_rows_
 * remembers what the list holds, so that it is refilled only after a change.
 */
#include "app/qt/restore_window.h"

#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>

#include "app/layout.h"
#include "app/qt/fixed_look.h"

namespace {

using restore_layout::Role;

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Order counts, and only the three shown columns are compared: a field of Row added to the list
// must be added here too, or its changes would not reach the screen.
bool SameRows(const std::vector<FrmRestore::Row>& a, const std::vector<FrmRestore::Row>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].when != b[i].when || a[i].size != b[i].size || a[i].check != b[i].check) return false;
  return true;
}

}  // namespace

RestoreWindow::RestoreWindow(FrmMain& form, FileSystem& fs, Clock& clock, QWidget* owner)
    : QDialog(owner), form_(*this, form, fs, clock) {
  setObjectName(restore_layout::kFormName);
  setWindowTitle(restore_layout::kCaption);
  // Not modal: the main window and the icon's menu go on working while it is open.
  setModal(false);
  // The main window's grey and the text colours that go with it, whatever the theme.
  setPalette(fixed_look::Palette(palette()));
  setAutoFillBackground(true);
  if (owner) {
    setFont(owner->font());
    setWindowIcon(owner->windowIcon());
  }
  BuildControls();
}

void RestoreWindow::BuildControls() {
  const int dpi = screen() ? static_cast<int>(screen()->logicalDotsPerInch() + 0.5) : 96;
  auto px = [dpi](int twips) { return layout::ToPixels(twips, dpi); };
  setFixedSize(px(restore_layout::kClientWidth), px(restore_layout::kClientHeight));
  auto* focus_style = new fixed_look::FocusOutlineStyle;
  // setStyle does not take ownership, so the window is made the parent of the one style its
  // buttons share.
  focus_style->setParent(this);
  for (const restore_layout::Control& control : restore_layout::kControls) {
    QWidget* widget = nullptr;
    switch (control.kind()) {
      case restore_layout::Kind::kList: {
        list_ = new QTreeWidget(this);
        list_->setRootIsDecorated(false);
        list_->setUniformRowHeights(true);
        list_->setSelectionMode(QAbstractItemView::SingleSelection);
        list_->setSelectionBehavior(QAbstractItemView::SelectRows);
        list_->setColumnCount(static_cast<int>(std::size(restore_layout::kColumns)));
        QStringList titles;
        for (const restore_layout::Column& column : restore_layout::kColumns)
          titles << column.title;
        list_->setHeaderLabels(titles);
        list_->header()->setStretchLastSection(true);
        for (int i = 0; i < static_cast<int>(std::size(restore_layout::kColumns)); ++i)
          list_->setColumnWidth(i, px(restore_layout::kColumns[i].width));
        // A white list on the grey window, as a Windows list view is, with the owner's dark
        // text and its selection colours.
        QPalette white = list_->palette();
        white.setColor(QPalette::Base, Qt::white);
        list_->setPalette(white);
        // This signal also comes when code changes the selection, which is why Refresh blocks it.
        connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { TakeSelection(); });
        widget = list_;
        break;
      }
      case restore_layout::Kind::kLabel:
        status_ = new QLabel(this);
        status_->setWordWrap(true);
        status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget = status_;
        break;
      case restore_layout::Kind::kButton: {
        auto* button = new QPushButton(control.text, this);
        const Role role = control.role;
        connect(button, &QPushButton::clicked, this, [this, role] { form_.Click(role); });
        // Buttons in a QDialog are auto-default unless told otherwise, and a focused one would
        // then take Return from the default button.
        button->setAutoDefault(false);
        button->setStyle(focus_style);
        if (role == restore_layout::kDefaultButton) {
          button->setDefault(true);
          restore_ = button;
        }
        widget = button;
        break;
      }
    }
    widget->setObjectName(control.name);
    widget->setGeometry(px(control.left), px(control.top), px(control.width), px(control.height));
  }
}

void RestoreWindow::Open() {
  // Only a hidden window is centred; one already open stays where the user moved it. On a free
  // area of 1920 x 1040 at 0,0, a 600 x 400 window goes to 959 - 300, 519 - 200, that is 659,319.
  if (!isVisible() && parentWidget()) {
    // Over the main window's place on the screen, as a dialog opens over its owner.
    if (QScreen* screen = parentWidget()->screen()) {
      const QRect area = screen->availableGeometry();
      move(area.center() - QPoint(width() / 2, height() / 2));
    }
  }
  show();
  raise();
  activateWindow();
  form_.Load();
}

void RestoreWindow::TakeSelection() {
  const QList<QTreeWidgetItem*> chosen = list_->selectedItems();
  if (chosen.isEmpty()) {
    form_.Select(std::nullopt);
    return;
  }
  // The item's position serves as the row's index, as Refresh adds the items in the order of
  // form_.Rows().
  form_.Select(static_cast<std::size_t>(list_->indexOfTopLevelItem(chosen.first())));
}

bool RestoreWindow::Confirm(const std::string& question) {
  // No is the default, so Return pressed at once, or Escape, declines. The call returns only when
  // answered, while an event loop of its own keeps timers and queued calls running.
  return QMessageBox::question(this, restore_layout::kCaption, FromUtf8(question),
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

void RestoreWindow::Refresh() {
  // Without this, clear() and setCurrentItem() would call TakeSelection, and the form's selection
  // would be overwritten halfway through showing it.
  const QSignalBlocker quiet(list_);
  if (!SameRows(shown_rows_, form_.Rows())) {
    list_->clear();
    for (const FrmRestore::Row& row : form_.Rows())
      list_->addTopLevelItem(new QTreeWidgetItem(
          QStringList{FromUtf8(row.when), FromUtf8(row.size), FromUtf8(row.check)}));
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
      list_->topLevelItem(i)->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    shown_rows_ = form_.Rows();
  }
  const std::optional<std::size_t> selected = form_.Selected();
  // topLevelItem gives nullptr for an index past the last row, which is then shown as no
  // selection.
  QTreeWidgetItem* item = selected ? list_->topLevelItem(static_cast<int>(*selected)) : nullptr;
  // Qt keeps the current item and the selected one apart: a row can be current yet not
  // highlighted, so both are tested.
  if (item != list_->currentItem() || (item && !item->isSelected())) {
    list_->clearSelection();
    if (item) {
      list_->setCurrentItem(item);
      item->setSelected(true);
    }
  }
  for (const restore_layout::Control& control : restore_layout::kControls) {
    QWidget* widget = findChild<QWidget*>(control.name);
    if (!widget) continue;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      const QString text = FromUtf8(form_.Text(control.role));
      if (label->text() != text) label->setText(text);
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
      if (button->isEnabled() != form_.Enabled(control.role))
        button->setEnabled(form_.Enabled(control.role));
    }
  }
}

void RestoreWindow::Hide() {
  hide();
}

// QDialog calls this for Escape and for the title bar's close button. Both count as a click on the
// cancel button, and the window stays open until the form calls Hide.
void RestoreWindow::reject() {
  form_.Click(restore_layout::kCancelButton);
}
