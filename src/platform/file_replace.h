// Replacing a file whole: the new contents go to a temporary file beside it,
// which is then renamed over it, so a reader or a crash sees the old file or
// the new one and never a mixture. One routine for every file the program
// rewrites (registry hives, profiles, history, page flags, pictures).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qv::files {

// The prefix of the temporary files replaceFile leaves only when it is
// interrupted: "<file name>.tmp".
std::string temporaryPrefix(const std::filesystem::path& file);

// Writes `bytes` as the new contents of `file` in its existing folder (an
// existing file keeps its permissions; a new one gets the umask's). When
// `file` is a symbolic link, the file it points at is replaced and the link
// stays. `durable` also flushes the data and the rename to the disk before
// returning. false, with the old file untouched and `*error` (when given)
// saying why, on any failure.
bool replaceFile(const std::filesystem::path& file, std::string_view bytes, bool durable = false,
                 std::string* error = nullptr);

// The same for a file only its owner may read (platform/private_files.h):
// the new contents are 0600 whatever the umask, from the moment the
// temporary file exists; an existing file's rights beyond 0600 are dropped.
bool replacePrivateFile(const std::filesystem::path& file, std::string_view bytes, bool durable = false,
                        std::string* error = nullptr);

// Removes temporary files an interrupted replaceFile left beside `file`.
void removeLeftovers(const std::filesystem::path& file);

}  // namespace qv::files
