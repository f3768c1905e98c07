// The next-page form: from the first GET form of a page that has a "next"
// submit or image button, the URL that pressing it would request (base host,
// action and the query of its fields). The prefetcher takes it once the
// form state is 4 (complete).
#pragma once

#include <string_view>

#include "filter/page_state.h"

namespace qv::filter {

inline constexpr size_t kFormUrlMax = 511;    // a field goes in only while the URL stays below this
inline constexpr size_t kTextareaMax = 500;   // textarea text is added while the URL is at most this long
inline constexpr std::string_view kNextWord = "next";

// Each takes the complete tag text, from "<" to ">".
void formStart(PAGESTATE& st, std::string_view tag);     // "form" and white space
void textareaStart(PAGESTATE& st, std::string_view tag); // "textarea"
void textareaEnd(PAGESTATE& st);                         // "/textarea"
void selectStart(PAGESTATE& st, std::string_view tag);   // "select"
void optionTag(PAGESTATE& st, std::string_view tag);     // "option"
void selectEnd(PAGESTATE& st);                           // "/select"
void inputTag(PAGESTATE& st, std::string_view tag);      // "input"
void formEnd(PAGESTATE& st);                             // "/form"
// A text character inside a collected textarea, form-encoded into the URL.
void appendTextareaChar(PAGESTATE& st, char c);

// Whether the builder takes fields now (form state 1, 2 or 3).
inline bool formBuilding(const PAGESTATE& st) { return st.form.formState >= 1 && st.form.formState <= 3; }

}  // namespace qv::filter
