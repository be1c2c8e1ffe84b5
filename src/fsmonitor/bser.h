#pragma once

// Watchman's binary encoding (BSER), read into a plain tree. The monitor asks Watchman to answer
// in it rather than in JSON because its strings are the file system's own bytes: a name that is
// not UTF-8 comes through exactly, where Watchman 4.9 cannot put it into JSON at all and fails
// the whole answer. Only what Watchman's answers to the monitor's commands hold is read: no
// templates (compact arrays of objects), which it uses only for queries of several fields.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"

namespace bser {

struct Value {
  enum class Kind { Array, Object, String, Integer, Real, Boolean, Null };
  Kind kind = Kind::Null;
  std::string text;  // String
  int64_t integer = 0;
  double real = 0;
  bool boolean = false;
  std::vector<Value> items;       // the elements of an Array, the values of an Object
  std::vector<std::string> keys;  // the keys of an Object, in the order of `items`

  // The value of `key` in an Object; nullptr when it has none or is no Object.
  const Value* find(std::string_view key) const;
};

struct DecodeResult {
  Value value;
  Failure err;
};
// Reads one whole message ("\0\1" or "\0\2" header, its length, one value) that fills `data`.
DecodeResult decode(std::string_view data);

}  // namespace bser
