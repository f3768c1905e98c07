// Profile (ini) files: sections of "key=value" lines, names case-insensitive.
// Every call reads the file afresh and every write rewrites it atomically,
// keeping all other lines, comments and their order as they stand.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::profile {

// The value of key in section, or `def` when either is missing; the result is
// cut to at most maxLen - 1 characters when maxLen > 0 (as a fixed buffer would).
std::string getString(const std::filesystem::path& file, const std::string& section,
                      const std::string& key, const std::string& def, size_t maxLen = 0);

// Writes key=value into section, creating the file and the section as needed.
// With no value the key is removed; returns false when the file cannot be written.
bool writeString(const std::filesystem::path& file, const std::string& section,
                 const std::string& key, const std::optional<std::string>& value);

// Removes a whole section.
bool deleteSection(const std::filesystem::path& file, const std::string& section);

// The keys of a section in file order (empty when there is none).
std::vector<std::string> sectionKeys(const std::filesystem::path& file, const std::string& section);

}  // namespace qv::profile
