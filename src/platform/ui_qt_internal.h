// What the desktop back end's files (ui_qt*.cpp) share that names a Qt type,
// kept out of the Qt-free back-end interface. Not for use elsewhere.
#pragma once

#include "platform/ui.h"

class QWidget;

namespace qv::ui::detail {

// The widget on the screen showing a self-drawn window: null while it has
// none or is hidden. Provided by ui_qt_windows.cpp.
QWidget* shownDesktopWidget(WindowId w);

}  // namespace qv::ui::detail
