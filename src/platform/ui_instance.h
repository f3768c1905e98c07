// Which home the windows published for other processes belong to (see
// setInstanceFolder, publishWindow and findWindow in platform/ui.h). Windows
// of one home find each other and no others: a socket is named by a hash of
// the home and the window's class, so a home path of any length gives an
// address that fits.
#pragma once

#include <filesystem>
#include <string>

namespace qv::ui {

// Publishes and finds the windows of `home` from now on, with their sockets
// in a short folder of this user's: $XDG_RUNTIME_DIR (as it is set now) when
// the names fit there, else /tmp/quorvanta-<uid>. An empty home publishes
// and finds none. setInstanceFolder afterwards moves the sockets elsewhere.
void setInstanceHome(const std::filesystem::path& home);
// The socket a window of that class is published at (empty when there is
// no instance folder).
std::filesystem::path instanceSocketPath(const std::string& className);

}  // namespace qv::ui
