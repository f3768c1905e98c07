// Cut rules: words of an ad keyword list of the form "cp:" begin marker,
// optionally "|" and end marker ("+" standing for a blank), that name the
// comments around a part of a page the scanner blanks out.
#pragma once

#include <cstddef>
#include <string_view>

#include "filter/ad_keywords.h"  // kCutRulePrefix, shared with the ad test that passes over cut rules

namespace qv::filter {

// Comments longer than this never open or close a region.
inline constexpr size_t kCutCommentMax = 256;

// 1 when some cut rule of `words` opens a region at this comment (the whole
// comment from "<!--" to "-->"): its begin marker is empty or the comment
// contains it, ignoring case. 0 otherwise, and for comments longer than 256.
int isCutBegin(std::string_view words, const char* comment, size_t length);

// 1 when some cut rule closes a region at this comment: the rule has no "|",
// its end marker is empty, or the comment contains the end marker.
int isCutEnd(std::string_view words, const char* comment, size_t length);

}  // namespace qv::filter
