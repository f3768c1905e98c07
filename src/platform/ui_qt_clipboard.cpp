// The desktop's clipboard through Qt, plain text: what the program copies
// becomes the desktop's, and what other programs copied is read back.
#include <QClipboard>
#include <QGuiApplication>
#include <QString>

#include "platform/ui_backend_internal.h"

namespace qv::ui::detail {

bool setDesktopClipboardText(const std::string& text) {
  QClipboard* c = QGuiApplication::clipboard();
  const QString q = QString::fromStdString(text);
  c->setText(q, QClipboard::Clipboard);
  // Qt reports no failure; a clipboard that did not take the text does not
  // give it back.
  return c->text(QClipboard::Clipboard) == q;
}

std::string desktopClipboardText() { return QGuiApplication::clipboard()->text(QClipboard::Clipboard).toStdString(); }

}  // namespace qv::ui::detail
