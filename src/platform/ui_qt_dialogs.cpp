// Dialog templates on the desktop: the controls laid out in their order with
// Qt's layouts (tab pages, framed groups, radio choices, a row of buttons),
// each widget named "control-<id>", run modally; what the user left in them
// goes back into the dialog's controls.
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMoveEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/debug.h"
#include "platform/ui_backend_internal.h"

namespace qv::ui::detail {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Where the next control goes as the template is read.
struct Placing {
  QVBoxLayout* top = nullptr;      // the dialog's own column
  QTabWidget* tabs = nullptr;
  QVBoxLayout* page = nullptr;     // the open tab page, if any
  QVBoxLayout* group = nullptr;    // the open group frame, if any
  QButtonGroup* radios = nullptr;  // the radio choice being made, if any
  QHBoxLayout* buttons = nullptr;  // the row of buttons at the bottom
  QVBoxLayout* here() const { return group ? group : page ? page : top; }
};

// The widget of each control, by template index (null for none).
using Widgets = std::vector<QWidget*>;

// What a button does: ends a modal dialog, tells a modeless one's handler.
using OnButton = std::function<void(int id)>;

QWidget* place(QDialog& d, Placing& p, const Control& c, const OnButton& onButton) {
  if (c.kind != ControlKind::Radio) p.radios = nullptr;
  switch (c.kind) {
    case ControlKind::Tab: {
      if (!p.tabs) {
        p.tabs = new QTabWidget;
        p.top->addWidget(p.tabs);
      }
      auto* pageWidget = new QWidget;
      p.page = new QVBoxLayout(pageWidget);
      p.tabs->addTab(pageWidget, qs(c.text));
      p.group = nullptr;
      return pageWidget;
    }
    case ControlKind::Group: {
      auto* box = new QGroupBox(qs(c.text));
      p.group = nullptr;
      p.here()->addWidget(box);
      p.group = new QVBoxLayout(box);
      return box;
    }
    case ControlKind::Button:
    case ControlKind::DefaultButton: {
      auto* b = new QPushButton(qs(c.text));
      b->setDefault(c.kind == ControlKind::DefaultButton);
      b->setAutoDefault(c.kind == ControlKind::DefaultButton);
      const int id = c.id;
      QObject::connect(b, &QPushButton::clicked, &d, [onButton, id] { onButton(id); });
      p.buttons->addWidget(b);
      p.page = p.group = nullptr;  // a button ends the pages and groups
      return b;
    }
    case ControlKind::Static: {
      auto* l = new QLabel(qs(c.text));
      l->setTextFormat(Qt::PlainText);  // a program's text, never markup
      l->setWordWrap(true);
      p.here()->addWidget(l);
      return l;
    }
    case ControlKind::CheckBox: {
      auto* b = new QCheckBox(qs(c.text));
      b->setChecked(c.checked);
      p.here()->addWidget(b);
      return b;
    }
    case ControlKind::Radio: {
      auto* b = new QRadioButton(qs(c.text));
      if (!p.radios) p.radios = new QButtonGroup(&d);
      p.radios->addButton(b);
      b->setChecked(c.checked);
      p.here()->addWidget(b);
      return b;
    }
    case ControlKind::Edit: {
      if (c.multiLine) {
        auto* e = new QPlainTextEdit(qs(c.text));
        e->setReadOnly(c.readOnly);
        e->setLineWrapMode(QPlainTextEdit::NoWrap);  // both scroll bars, as needed
        p.here()->addWidget(e, 1);                   // it takes the height left over
        return e;
      }
      auto* e = new QLineEdit(qs(c.text));
      e->setReadOnly(c.readOnly);
      p.here()->addWidget(e);
      return e;
    }
    case ControlKind::ListBox: {
      auto* l = new QListWidget;
      for (const std::string& item : c.items) l->addItem(qs(item));
      l->setCurrentRow(c.value);
      p.here()->addWidget(l);
      return l;
    }
    case ControlKind::ComboBox: {
      auto* b = new QComboBox;
      for (const std::string& item : c.items) b->addItem(qs(item));
      b->setCurrentIndex(c.value);
      if (c.editable) {
        b->setEditable(true);
        b->setInsertPolicy(QComboBox::NoInsert);  // the program decides what joins the list
        b->setEditText(qs(c.text));
      }
      p.here()->addWidget(b);
      return b;
    }
    case ControlKind::Slider: {
      auto* s = new QSlider(Qt::Horizontal);
      s->setRange(c.minimum, c.maximum);
      s->setValue(c.value);
      if (c.text.empty()) {
        p.here()->addWidget(s);
      } else {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(qs(c.text)));
        row->addWidget(s, 1);
        p.here()->addLayout(row);
      }
      return s;
    }
  }
  return nullptr;
}

// What the user left in a control's widget, into the control.
void takeBack(Control& c, QWidget* w) {
  if (auto* b = qobject_cast<QCheckBox*>(w)) c.checked = b->isChecked();
  else if (auto* r = qobject_cast<QRadioButton*>(w)) c.checked = r->isChecked();
  else if (auto* e = qobject_cast<QLineEdit*>(w)) c.text = e->text().toStdString();
  else if (auto* t = qobject_cast<QPlainTextEdit*>(w)) c.text = t->toPlainText().toStdString();
  else if (auto* l = qobject_cast<QListWidget*>(w)) c.value = l->currentRow();
  else if (auto* b = qobject_cast<QComboBox*>(w)) {
    c.value = b->currentIndex();
    if (b->isEditable()) c.text = b->currentText().toStdString();
  } else if (auto* s = qobject_cast<QSlider*>(w)) c.value = s->value();
}

// A modeless dialog's control brought up to date from the model: what the
// program set (texts, checks, items, the choice, whether it can be used).
// Nothing here is reported back to the handler as the user's doing.
void refreshModeless(const Control& c, QWidget* w) {
  if (!w) return;
  const QSignalBlocker quiet(w);
  if (w->isEnabled() != c.enabled) w->setEnabled(c.enabled);
  const QString text = qs(c.text);
  if (auto* b = qobject_cast<QCheckBox*>(w)) {
    if (b->isChecked() != c.checked) b->setChecked(c.checked);
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    if (e->text() != text) e->setText(text);
  } else if (auto* l = qobject_cast<QListWidget*>(w)) {
    bool same = l->count() == static_cast<int>(c.items.size());
    for (int i = 0; same && i < l->count(); ++i) same = l->item(i)->text() == qs(c.items[static_cast<size_t>(i)]);
    if (!same) {
      l->clear();
      for (const std::string& item : c.items) l->addItem(qs(item));
    }
    if (l->currentRow() != c.value) l->setCurrentRow(c.value);
  } else if (auto* b = qobject_cast<QComboBox*>(w)) {
    bool same = b->count() == static_cast<int>(c.items.size());
    for (int i = 0; same && i < b->count(); ++i) same = b->itemText(i) == qs(c.items[static_cast<size_t>(i)]);
    if (!same) {
      b->clear();
      for (const std::string& item : c.items) b->addItem(qs(item));
    }
    if (b->currentIndex() != c.value) b->setCurrentIndex(c.value);
    if (b->isEditable()) {
      const QSignalBlocker quietEdit(b->lineEdit());
      if (b->currentText() != text) b->setEditText(text);
    }
  }
}

// What the user does to a modeless dialog's controls goes into the model at
// once and, where the handler acts on it, is told to it as kMsgCommand with
// the control id and a notification: a check box clicked, an item chosen,
// text typed into an editable combo box. An edit field's text is only taken.
void watchModeless(WindowId w, const std::vector<int>& ids, const Widgets& widgets) {
  for (size_t i = 0; i < widgets.size() && i < ids.size(); ++i) {
    QWidget* widget = widgets[i];
    const int id = ids[i];
    // The model's control, found again each time: the dialog may be gone.
    auto model = [w, i]() -> Control* {
      Dialog* d = dialogOf(w);
      return d && i < d->controls().size() ? &d->controls()[i] : nullptr;
    };
    auto tell = [w, id](uint32_t notify) { post(w, kMsgCommand, commandWParam(id, notify)); };
    if (auto* b = qobject_cast<QCheckBox*>(widget)) {
      QObject::connect(b, &QCheckBox::clicked, b, [model, tell](bool on) {
        if (Control* c = model()) c->checked = on;
        tell(kNotifyClicked);
      });
    } else if (auto* e = qobject_cast<QLineEdit*>(widget)) {
      QObject::connect(e, &QLineEdit::textEdited, e, [model](const QString& t) {
        if (Control* c = model()) c->text = t.toStdString();
      });
    } else if (auto* l = qobject_cast<QListWidget*>(widget)) {
      QObject::connect(l, &QListWidget::currentRowChanged, l, [model, tell](int row) {
        if (Control* c = model()) c->value = row;
        tell(kNotifySelChange);
      });
    } else if (auto* b = qobject_cast<QComboBox*>(widget)) {
      QObject::connect(b, QOverload<int>::of(&QComboBox::activated), b, [b, model, tell](int index) {
        if (Control* c = model()) {
          c->value = index;
          if (b->isEditable()) c->text = b->itemText(index).toStdString();
        }
        tell(kNotifySelChange);
      });
      if (b->isEditable()) {
        QObject::connect(b->lineEdit(), &QLineEdit::textEdited, b, [model, tell](const QString& t) {
          if (Control* c = model()) c->text = t.toStdString();
          tell(kNotifyEditChange);
        });
      }
    }
  }
}

// A text the program changes and the user cannot (a label, a read-only
// edit field), brought up to date from the model.
void refreshText(const Control& c, QWidget* w) {
  const QString text = qs(c.text);
  if (auto* l = qobject_cast<QLabel*>(w); l && c.kind == ControlKind::Static) {
    if (l->text() != text) l->setText(text);
  } else if (auto* t = qobject_cast<QPlainTextEdit*>(w); t && c.readOnly) {
    if (t->toPlainText() != text) t->setPlainText(text);
  } else if (auto* e = qobject_cast<QLineEdit*>(w); e && c.readOnly) {
    if (e->text() != text) e->setText(text);
  }
}

// The template's controls laid out in d; the widget of each, by index.
Widgets layOut(QDialog& d, const Dialog& dlg, const OnButton& onButton) {
  d.setObjectName(qs(dlg.tmpl().name));
  d.setWindowTitle(qs(dlg.tmpl().title));
  if (dlg.tmpl().topmost) d.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  if (dlg.tmpl().width > 0 && dlg.tmpl().height > 0) d.resize(dlg.tmpl().width, dlg.tmpl().height);
  Placing p;
  p.top = new QVBoxLayout(&d);
  p.buttons = new QHBoxLayout;
  Widgets widgets;
  for (const Control& c : dlg.tmpl().controls) {
    QWidget* w = place(d, p, c, onButton);
    if (w) w->setObjectName(QStringLiteral("control-%1").arg(c.id));
    if (w && !c.enabled) w->setEnabled(false);
    widgets.push_back(w);
  }
  p.buttons->insertStretch(0, 1);
  p.top->addLayout(p.buttons);
  if (dlg.tmpl().centred) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      d.adjustSize();
      QRect r = d.frameGeometry();
      r.moveCenter(screen->availableGeometry().center());
      d.move(r.topLeft());
    }
  }
  return widgets;
}

// A modeless dialog: its buttons, Esc and its close are told to its handler,
// which decides; so is each move (kMsgMove with the frame's top left corner),
// for dialogs that remember their place. It goes when the dialog window is
// destroyed.
class Modeless final : public QDialog {
 public:
  explicit Modeless(WindowId w) : w_(w) {}
  void reject() override { post(w_, kMsgCommand, static_cast<uintptr_t>(kIdCancel)); }

 protected:
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    post(w_, kMsgClose);
  }
  void moveEvent(QMoveEvent* e) override {
    QDialog::moveEvent(e);
    // Before it shows, the window has no place of its own yet.
    if (isVisible()) post(w_, kMsgMove, 0, mouseLParam(x(), y()));
  }

 private:
  WindowId w_;
};

struct Shown {
  std::unique_ptr<Modeless> dialog;
  std::vector<int> ids;  // the control id of each widget
  Widgets widgets;
  Shift moved;  // how much of the dialog's shift its window has made
};

std::map<WindowId, Shown>& modeless() {
  static auto* m = new std::map<WindowId, Shown>;  // UI thread only
  return *m;
}

}  // namespace

void showDesktopDialog(WindowId w) {
  const Dialog* dlg = dialogOf(w);
  if (!dlg) return;
  Shown& s = modeless()[w];
  if (!s.dialog) {
    s.dialog = std::make_unique<Modeless>(w);
    s.widgets = layOut(*s.dialog, *dlg, [w](int id) { post(w, kMsgCommand, static_cast<uintptr_t>(id)); });
    for (const Control& c : dlg->tmpl().controls) s.ids.push_back(c.id);
    watchModeless(w, s.ids, s.widgets);
  }
  for (size_t i = 0; i < s.widgets.size(); ++i)
    if (s.widgets[i]) s.widgets[i]->setVisible(controlVisible(w, s.ids[i]));
  // The caption and the texts the program changed since.
  s.dialog->setWindowTitle(qs(windowTitle(w)));
  const std::vector<Control>& controls = dlg->tmpl().controls;
  for (size_t i = 0; i < s.widgets.size() && i < controls.size(); ++i) {
    refreshText(controls[i], s.widgets[i]);
    refreshModeless(controls[i], s.widgets[i]);
  }
  const Size size = dialogSize(w);
  if (size.width > 0 && size.height > 0) s.dialog->resize(size.width, size.height);
  // Changing the flag hides the window: show() below brings it back.
  bool topmost = false;
  if (detail::dialogTopmost(w, &topmost) && s.dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != topmost)
    s.dialog->setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
  s.dialog->show();
  const Shift shift = dialogShift(w);
  if (!(shift == s.moved)) {
    s.dialog->move(s.dialog->pos() + QPoint(shift.dx - s.moved.dx, shift.dy - s.moved.dy));
    s.moved = shift;
  }
}

void dropDesktopDialog(WindowId w) {
  auto it = modeless().find(w);
  if (it == modeless().end()) return;
  // Destroyed from its own handler, maybe inside one of its events.
  QDialog* d = it->second.dialog.release();
  modeless().erase(it);
  d->hide();
  d->deleteLater();
}

void dropAllDesktopDialogs() { modeless().clear(); }

int runDesktopDialog(Dialog& dlg) {
  QDialog d;
  const Widgets widgets = layOut(d, dlg, [&d](int id) { d.done(id); });
  debug::out("ui: dialog %s shown\n", dlg.tmpl().name.c_str());
  std::vector<Control>& controls = dlg.controls();
  const int ended = d.exec();
  for (size_t i = 0; i < controls.size(); ++i) takeBack(controls[i], widgets[i]);
  // Closed without a button (Esc, the window's close): as Cancel.
  return ended == QDialog::Rejected ? kIdCancel : ended;
}

}  // namespace qv::ui::detail
