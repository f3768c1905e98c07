// Invariants of a page's scan record (PAGESTATE) that hold after any tag or
// text the scanner or the link and form rules took: every fixed text is
// terminated inside its field, every link record names two texts inside the
// text buffer, counts and states stay in their ranges. Shared by the targets
// that drive the scanner whole and the link and form rules on their own.
#pragma once

#include <cstring>
#include <string_view>

#include "filter/next_page_form.h"
#include "filter/page_state.h"
#include "fuzz_support.h"

namespace qv::fuzz {

template <size_t N>
bool terminatedIn(const char (&field)[N]) {
  return strnlen(field, N) < N;
}

inline void checkPageState(const qv::filter::PAGESTATE& st) {
  using namespace qv::filter;
  QV_FUZZ_CHECK(terminatedIn(st.baseHost) && terminatedIn(st.basePath) && terminatedIn(st.mapName));
  QV_FUZZ_CHECK(terminatedIn(st.linkUrl) && terminatedIn(st.title) && terminatedIn(st.siteAdWords));
  QV_FUZZ_CHECK(terminatedIn(st.ignoreUser));
  QV_FUZZ_CHECK(st.titleLength >= 0 && st.titleLength < static_cast<int32_t>(kTitleSize));
  QV_FUZZ_CHECK(std::strlen(st.title) <= static_cast<size_t>(st.titleLength));

  const TextBuffer& text = st.text;
  QV_FUZZ_CHECK(text.pos() >= 0 && static_cast<size_t>(text.pos()) <= text.capacity());
  QV_FUZZ_CHECK(st.linkOpen() == (st.linkTextStart >= 0));
  if (st.linkOpen()) QV_FUZZ_CHECK(st.linkTextStart <= text.pos());

  QV_FUZZ_CHECK(st.linkCount >= 0 && st.linkCount <= kMaxLinks);
  for (int i = 0; i < st.linkCount; ++i) {
    const LinkRecord& r = st.links[i];
    // Both texts lie in the written part of the buffer and end there.
    QV_FUZZ_CHECK(r.text >= 0 && r.text < text.pos() && r.url >= 0 && r.url < text.pos());
    const std::string_view url = st.linkURL(i), shown = st.linkText(i);
    QV_FUZZ_CHECK(static_cast<size_t>(r.url) + url.size() < static_cast<size_t>(text.pos()));
    QV_FUZZ_CHECK(static_cast<size_t>(r.text) + shown.size() < static_cast<size_t>(text.pos()));
    consume(url);
    consume(shown);
  }

  const FormBuilder& f = st.form;
  QV_FUZZ_CHECK(f.formState >= 0 && f.formState <= 4);
  QV_FUZZ_CHECK(terminatedIn(f.formUrl) && terminatedIn(f.selectName) && terminatedIn(f.optionValue));
  QV_FUZZ_CHECK(terminatedIn(f.imageSubmitName));
  QV_FUZZ_CHECK(!f.textareaCollecting || formBuilding(st));
}

}  // namespace qv::fuzz
