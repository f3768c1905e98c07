// The standard choosers on the desktop: Qt's file, folder, colour and font
// dialogs (the platform's own where it has them), over the owner's window
// when it shows; cancelling one answers nothing.
#include <QColor>
#include <QColorDialog>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QFontDialog>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cmath>

#include "platform/debug.h"
#include "platform/ui_backend_internal.h"
#include "platform/ui_qt_internal.h"

namespace qv::ui::detail {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// One entry of the filter list as Qt reads it, "Label (*.a *.b)": Qt takes
// the patterns from the parenthesised list at the end only, split at
// spaces. So the entry's patterns (split at ';') replace a list the label
// brings along ("Log Files (*.txt,*.log)" would not filter as written);
// without patterns, the label's own list (split at ',', ';' or blanks),
// else every file.
QString qtFilter(const FileFilter& f) {
  static const QRegularExpression ownList(QStringLiteral("\\s*\\(([^()]*)\\)\\s*$"));
  static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
  QString label = qs(f.label).trimmed();
  const QRegularExpressionMatch own = ownList.match(label);
  QStringList patterns;
  for (const QString& p : qs(f.patterns).split(u';'))
    if (!p.trimmed().isEmpty()) patterns << p.trimmed();
  if (patterns.isEmpty() && own.hasMatch()) patterns = own.captured(1).split(separators, Qt::SkipEmptyParts);
  if (patterns.isEmpty()) patterns << QStringLiteral("*");
  if (own.hasMatch()) label.truncate(own.capturedStart());
  const QString list = patterns.join(u' ');
  return label.isEmpty() ? list : label + QStringLiteral(" (") + list + u')';
}

QString qtFilters(const std::vector<FileFilter>& filters) {
  QStringList entries;
  for (const FileFilter& f : filters) entries << qtFilter(f);
  return entries.join(QStringLiteral(";;"));
}

QFont qtFont(const FontChoice& c) {
  QFont f;
  if (!c.family.empty()) f.setFamily(qs(c.family));
  if (c.pointSize > 0) f.setPointSize(c.pointSize);
  f.setBold(c.bold);
  f.setItalic(c.italic);
  return f;
}

FontChoice fontChoice(const QFont& f, const FontChoice& initial) {
  FontChoice c;
  c.family = f.family().toStdString();
  // A font sized in pixels has no point size: the one asked for stands.
  c.pointSize = f.pointSizeF() > 0 ? static_cast<int>(std::lround(f.pointSizeF())) : initial.pointSize;
  c.bold = f.bold();
  c.italic = f.italic();
  return c;
}

const char* kindName(ChooserKind k) {
  switch (k) {
    case ChooserKind::OpenFile: return "file to open";
    case ChooserKind::SaveFile: return "file to save";
    case ChooserKind::Folder: return "folder";
    case ChooserKind::Colour: return "colour";
    case ChooserKind::Font: return "font";
  }
  return "?";
}

}  // namespace

std::optional<ChooserAnswer> runDesktopChooser(const ChooserRequest& req) {
  QWidget* parent = shownDesktopWidget(req.owner);
  const QString title = qs(req.title);
  const QString start = QFile::decodeName(req.initial.string().c_str());
  debug::out("ui: chooser of a %s shown: %s\n", kindName(req.kind), req.title.c_str());
  ChooserAnswer a;
  QString path;
  switch (req.kind) {
    case ChooserKind::OpenFile: path = QFileDialog::getOpenFileName(parent, title, start, qtFilters(req.filters)); break;
    case ChooserKind::SaveFile: path = QFileDialog::getSaveFileName(parent, title, start, qtFilters(req.filters)); break;
    case ChooserKind::Folder: path = QFileDialog::getExistingDirectory(parent, title, start); break;
    case ChooserKind::Colour: {
      const gdi::Colour c = req.initialColour;
      const QColor chosen = QColorDialog::getColor(QColor(gdi::redOf(c), gdi::greenOf(c), gdi::blueOf(c)), parent, title);
      if (!chosen.isValid()) return std::nullopt;
      a.colour = gdi::rgb(chosen.red(), chosen.green(), chosen.blue());
      return a;
    }
    case ChooserKind::Font: {
      bool ok = false;
      const QFont chosen = QFontDialog::getFont(&ok, qtFont(req.initialFont), parent, title);
      if (!ok) return std::nullopt;
      a.font = fontChoice(chosen, req.initialFont);
      return a;
    }
  }
  if (path.isEmpty()) return std::nullopt;
  a.path = std::filesystem::path(QFile::encodeName(path).toStdString());
  return a;
}

}  // namespace qv::ui::detail
