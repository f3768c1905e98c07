// Until installation exists these switches are recognised and answered with
// a plain statement instead of being ignored or half done.
#include "install/handover.h"

#include <cstdio>

namespace qv::install {
namespace {

void notBuilt(const char* what, const std::string& arg) {
  std::fprintf(stderr, "quorvanta: %s%s: installation is not built yet; nothing was done.\n", what, arg.c_str());
}

}  // namespace

int handleCopyTo(const std::string& path) {
  notBuilt("COPYTO=", path);
  return 1;
}

int handleDeleteDir(const std::string& folder) {
  notBuilt("DELETEDIR=", folder);
  return 1;
}

void handleDeleteOld(const std::string& path) { notBuilt("DELETEOLD=", path); }

void handleInstalling() { notBuilt("INSTALLING", ""); }

void runUninstallDialog() { notBuilt("sysuninstall", ""); }

}  // namespace qv::install
