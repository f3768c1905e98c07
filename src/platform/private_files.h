// Files and folders that hold what the program keeps for its user (the
// registry hives, the logs, history.dat, the page flags): created readable by
// their owner only, whatever the umask. Every such file and folder is created
// through here or through replacePrivateFile (platform/file_replace.h).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace qv::files {

inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateDirMode = 0700;

// Makes `dir` a folder: it and every missing folder above it are created with
// mode 0700; folders that exist keep their modes. true when `dir` is a folder
// afterwards; otherwise `*reason` (when given) says why it could not be made.
bool makePrivateDirs(const std::filesystem::path& dir, std::string* reason = nullptr);

// Opens `file` for appending, and for reading too when `readable`. A missing
// file is created with mode 0600; an existing one keeps its mode. nullptr
// when it cannot be opened.
std::FILE* openPrivateAppend(const std::filesystem::path& file, bool readable);

}  // namespace qv::files
