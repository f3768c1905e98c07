// The form builder's five states: 0 no form, 1 action taken, 2 a field
// appended, 3 a "next" button seen, 4 complete. A form that ends in state 2
// had no "next" button and lets the next form be tried; 4 is final.
#include "filter/next_page_form.h"

#include <cstring>
#include <string>

#include "common/fixed_text.h"
#include "common/html_entities.h"
#include "common/text_search.h"
#include "filter/form_encode.h"
#include "filter/tag_attributes.h"

namespace qv::filter {
namespace {

constexpr size_t kMethodSize = 20;
constexpr size_t kTypeSize = 512;

// The attribute's value by the limited rule; false when it is absent.
bool limited(std::string_view tag, std::string_view name, char* out, size_t n) {
  out[0] = '\0';
  const size_t v = attributeValue(tag, name);
  if (v == npos) return false;
  limitedValue(tag, v, out, n);
  return true;
}

// Appends "?" (before the first field) or "&" and then `text`, while the
// form URL stays below 511 characters. false when it would not.
bool appendQuery(FormBuilder& f, std::string_view text) {
  const size_t len = textOf(f.formUrl).size();
  if (len + 1 + text.size() >= kFormUrlMax) return false;
  appendText(f.formUrl, f.fieldAppended ? "&" : "?");
  appendText(f.formUrl, text);
  f.fieldAppended = true;
  if (f.formState == 1) f.formState = 2;
  return true;
}

bool appendField(FormBuilder& f, std::string_view name, std::string_view value) {
  std::string field;
  field.reserve(name.size() + 1 + value.size());
  field.append(name).append("=").append(value);
  return appendQuery(f, field);
}

}  // namespace

void formStart(PAGESTATE& st, std::string_view tag) {
  FormBuilder& f = st.form;
  if (f.formState != 0) return;
  const std::string_view t = tagInner(tag);
  char method[kMethodSize];
  if (limited(t, "method", method, sizeof method) && method[0] != 'g' && method[0] != 'G') return;
  f = FormBuilder{};
  copyText(f.formUrl, textOf(st.baseHost));
  char action[kFormUrlSize];
  const size_t v = attributeValue(t, "action");
  if (v == npos) return;
  limitedValue(t, v, action, sizeof action);
  appendText(f.formUrl, textOf(action));
  f.formState = 1;
}

void textareaStart(PAGESTATE& st, std::string_view tag) {
  if (!formBuilding(st)) return;
  char name[kFormFieldNameSize];
  if (!limited(tagInner(tag), "name", name, sizeof name)) return;
  if (appendField(st.form, textOf(name), "")) st.form.textareaCollecting = true;
}

void textareaEnd(PAGESTATE& st) { st.form.textareaCollecting = false; }

void appendTextareaChar(PAGESTATE& st, char c) {
  FormBuilder& f = st.form;
  if (!f.textareaCollecting) return;
  const size_t len = textOf(f.formUrl).size();
  if (len > kTextareaMax) return;
  char enc[3];
  const size_t k = formEncodeChar(enc, c);
  appendText(f.formUrl, std::string_view(enc, k));
}

void selectStart(PAGESTATE& st, std::string_view tag) {
  if (!formBuilding(st)) return;
  FormBuilder& f = st.form;
  char name[kFormFieldNameSize];
  if (!limited(tagInner(tag), "name", name, sizeof name)) return;
  copyText(f.selectName, textOf(name));
  f.optionValue[0] = '\0';
  f.inSelect = true;
}

void optionTag(PAGESTATE& st, std::string_view tag) {
  FormBuilder& f = st.form;
  if (!formBuilding(st) || !f.inSelect) return;
  const std::string_view t = tagInner(tag);
  if (findNoCase(t, "selected") == npos) return;
  if (!limited(t, "value", f.optionValue, sizeof f.optionValue)) {
    // A selected option without a value closes the select.
    f.inSelect = false;
    f.selectName[0] = f.optionValue[0] = '\0';
  }
}

void selectEnd(PAGESTATE& st) {
  FormBuilder& f = st.form;
  if (!formBuilding(st)) return;
  if (f.inSelect && f.selectName[0] && f.optionValue[0]) appendField(f, textOf(f.selectName), textOf(f.optionValue));
  f.inSelect = false;
  f.selectName[0] = f.optionValue[0] = '\0';
}

void inputTag(PAGESTATE& st, std::string_view tag) {
  if (!formBuilding(st)) return;
  FormBuilder& f = st.form;
  const std::string_view t = tagInner(tag);
  char type[kTypeSize];
  limited(t, "type", type, sizeof type);
  const bool image = equalsNoCase(textOf(type), "image");
  const bool submit = equalsNoCase(textOf(type), "submit");
  const bool checkbox = equalsNoCase(textOf(type), "checkbox");
  if (checkbox && findNoCase(t, "checked") == npos) return;
  char name[kFormValueSize];
  const bool named = limited(t, "name", name, sizeof name);
  if (!named && !submit) return;
  char value[kFormValueSize];
  if (!limited(t, "value", value, sizeof value)) return;
  decodeEntities(value, sizeof value);
  const bool next = findNoCase(textOf(value), kNextWord) != npos && f.formState != 3;
  formEncode(value, sizeof value);

  if (image) {
    if (next) {
      f.imageSubmit = true;
      if (textOf(name).size() < kFormFieldNameSize) copyText(f.imageSubmitName, textOf(name));
    }
    return;
  }
  if (submit && !next) return;  // another button: not what the next page is asked with
  if (name[0]) appendField(f, textOf(name), textOf(value));
  // A "next" button has been seen, whether or not a field came before it.
  if (submit) f.formState = 3;
}

void formEnd(PAGESTATE& st) {
  FormBuilder& f = st.form;
  if (f.formState != 2 && f.formState != 3) return;
  if (f.imageSubmit) {
    const std::string_view n = textOf(f.imageSubmitName);
    std::string xy = n.empty() ? std::string("x=1&y=1") : std::string(n) + ".x=1&" + std::string(n) + ".y=1";
    appendQuery(f, xy);
    ++f.formState;
  }
  f.formState = f.formState == 2 ? 0 : 4;
  f.textareaCollecting = false;
  f.inSelect = false;
}

}  // namespace qv::filter
