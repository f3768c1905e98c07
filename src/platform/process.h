// The running process: its executable's path and id.
#pragma once

#include <filesystem>

namespace qv::process {

std::filesystem::path executablePath();  // resolved /proc/self/exe
std::filesystem::path executableDir();
int currentPid();

}  // namespace qv::process
