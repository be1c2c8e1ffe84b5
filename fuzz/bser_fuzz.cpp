// Properties of the reader of Watchman's binary answers: any input is read or refused with a
// reason, within the memory and stack the input's size allows, and what is read holds no more
// bytes of text than the input did.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fsmonitor/bser.h"

namespace {

void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

// The bytes of text in a value, with its keys; and the number of values in it.
void measure(const bser::Value& value, size_t& text, size_t& count) {
  ++count;
  text += value.text.size();
  for (const std::string& key : value.keys) {
    text += key.size();
  }
  check(value.kind != bser::Value::Kind::Object || value.keys.size() == value.items.size());
  for (const bser::Value& item : value.items) {
    measure(item, text, count);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const bser::DecodeResult result = bser::decode(input);
  if (result.err) {
    check(!result.err.description().empty());
    return 0;
  }
  size_t text = 0;
  size_t count = 0;
  measure(result.value, text, count);
  check(text < size);
  check(count < size);
  return 0;
}
