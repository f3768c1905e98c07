// The installer's hand-over switches: upgrade copies, the second stage of an
// uninstallation, the first start of a freshly installed copy and the
// uninstallation dialog. Installation is not built yet, so each says so
// plainly and does nothing.
#pragma once

#include <string>

namespace qv::install {

// "COPYTO=": copy this executable over the path, start it and exit.
// "DELETEDIR=": delete the program's files in the folder and exit.
// Both end the process; the return value is the exit code.
int handleCopyTo(const std::string& path);
int handleDeleteDir(const std::string& folder);
// "DELETEOLD=": delete the old copy; start-up goes on.
void handleDeleteOld(const std::string& path);
// "INSTALLING": the first start of an installed copy; start-up goes on.
void handleInstalling();
// "sysuninstall": ask for and run an uninstallation.
void runUninstallDialog();

}  // namespace qv::install
