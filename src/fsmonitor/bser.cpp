/*
 * Parses Watchman's BSER messages into a bser::Value tree. decode checks the two-byte header and
 * skips the version 2 capabilities. It then requires the declared length to equal the bytes that
 * remain, and has a Reader parse exactly one value from them. Reader walks a cursor forward, and
 * each method returns false on failure. The first failure is recorded with its byte offset and
 * later ones do not overwrite it, so a caller reads err() once a call returns false. Containers
 * recurse with a depth count, and every count is checked against the remaining bytes before any
 * vector is sized.
 */
#include "fsmonitor/bser.h"

#include <cstring>

namespace bser {

namespace {

// Deeper than any answer of Watchman's; keeps a hostile input from exhausting the stack.
constexpr int kMaxDepth = 32;

// The tag byte that precedes each encoded value.
enum : uint8_t {
  kArray = 0x00,
  kObject = 0x01,
  kBytes = 0x02,
  kInt8 = 0x03,
  kInt16 = 0x04,
  kInt32 = 0x05,
  kInt64 = 0x06,
  kReal = 0x07,
  kTrue = 0x08,
  kFalse = 0x09,
  kNull = 0x0a,
  kUtf8 = 0x0d,
};

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  bool atEnd() const { return at_ == data_.size(); }
  size_t left() const { return data_.size() - at_; }
  const Failure& err() const { return err_; }

  // Always returns false, so callers can `return fail(...)`. The offset is relative to the bytes
  // after the two-byte header.
  bool fail(std::string why) {
    if (!err_) {
      err_ = Failure::of(std::move(why) + " at byte " + std::to_string(at_));
    }
    return false;
  }

  bool byte(uint8_t& out) {
    if (at_ >= data_.size()) {
      return fail("unexpected end");
    }
    out = static_cast<uint8_t>(data_[at_++]);
    return true;
  }

  // An integer of the width its tag gives, in the machine's own byte order (Watchman and its
  // client run on the same machine).
  bool integerOf(uint8_t tag, int64_t& out) {
    // A width of 0 means the tag is not an integer tag. This is also how integer() rejects strings
    // or containers in a length position.
    size_t width = tag == kInt8 ? 1 : tag == kInt16 ? 2 : tag == kInt32 ? 4 : tag == kInt64 ? 8 : 0;
    if (width == 0) {
      return fail("expected an integer");
    }
    if (left() < width) {
      return fail("unexpected end");
    }
    const char* p = data_.data() + at_;
    // The cursor advances before the copy; `p` already holds the start of the integer.
    at_ += width;
    switch (width) {
      case 1: {
        int8_t v;
        std::memcpy(&v, p, 1);
        // Assigning to int64_t sign-extends, so the 8-bit value 0xFF reads as -1.
        out = v;
        break;
      }
      case 2: {
        int16_t v;
        std::memcpy(&v, p, 2);
        out = v;
        break;
      }
      case 4: {
        int32_t v;
        std::memcpy(&v, p, 4);
        out = v;
        break;
      }
      default:
        std::memcpy(&out, p, 8);
    }
    return true;
  }

  bool integer(int64_t& out) {
    uint8_t tag = 0;
    return byte(tag) && integerOf(tag, out);
  }

  // A count of elements or bytes that follow, each taking at least one byte.
  bool count(int64_t& out) {
    if (!integer(out)) {
      return false;
    }
    // Each element or byte takes at least one byte, so a count larger than what is left cannot
    // fit. Example: an array claiming 1000 items with 10 bytes left fails here, before resize
    // tries to allocate a thousand Values.
    if (out < 0 || static_cast<uint64_t>(out) > left()) {
      return fail("count " + std::to_string(out) + " past the end");
    }
    return true;
  }

  bool stringBody(std::string& out) {
    int64_t size = 0;
    if (!count(size)) {
      return false;
    }
    // count() has already bounded `size` by left(), so the assign stays inside `data_`.
    out.assign(data_.data() + at_, static_cast<size_t>(size));
    at_ += static_cast<size_t>(size);
    return true;
  }

  bool string(std::string& out) {
    uint8_t tag = 0;
    if (!byte(tag)) {
      return false;
    }
    if (tag != kBytes && tag != kUtf8) {
      return fail("expected a string");
    }
    return stringBody(out);
  }

  bool value(Value& out, int depth) {
    if (depth > kMaxDepth) {
      return fail("nested too deeply");
    }
    uint8_t tag = 0;
    if (!byte(tag)) {
      return false;
    }
    switch (tag) {
      case kArray: {
        out.kind = Value::Kind::Array;
        int64_t n = 0;
        if (!count(n)) {
          return false;
        }
        // The items are sized up front and filled in place. On failure the partly filled tree is
        // left in `out`.
        out.items.resize(static_cast<size_t>(n));
        for (Value& item : out.items) {
          if (!value(item, depth + 1)) {
            return false;
          }
        }
        return true;
      }
      case kObject: {
        out.kind = Value::Kind::Object;
        int64_t n = 0;
        if (!count(n)) {
          return false;
        }
        // The keys and items are sized alike, so keys[i] always pairs with items[i].
        out.keys.resize(static_cast<size_t>(n));
        out.items.resize(static_cast<size_t>(n));
        for (size_t i = 0; i < out.items.size(); ++i) {
          // A key must carry a string tag; any other tag fails in string().
          if (!string(out.keys[i]) || !value(out.items[i], depth + 1)) {
            return false;
          }
        }
        return true;
      }
      case kBytes:
      case kUtf8:
        out.kind = Value::Kind::String;
        return stringBody(out.text);
      case kInt8:
      case kInt16:
      case kInt32:
      case kInt64:
        out.kind = Value::Kind::Integer;
        return integerOf(tag, out.integer);
      case kReal:
        out.kind = Value::Kind::Real;
        // A real is 8 raw bytes in the machine's byte order, like the integers.
        if (left() < sizeof out.real) {
          return fail("unexpected end");
        }
        std::memcpy(&out.real, data_.data() + at_, sizeof out.real);
        at_ += sizeof out.real;
        return true;
      case kTrue:
      case kFalse:
        out.kind = Value::Kind::Boolean;
        out.boolean = tag == kTrue;
        return true;
      case kNull:
        out.kind = Value::Kind::Null;
        return true;
      default:
        // The cursor steps back so the reported offset points at the unknown tag itself.
        at_ -= 1;
        return fail("unknown type " + std::to_string(tag));
    }
  }

 private:
  std::string_view data_;
  size_t at_ = 0;
  Failure err_;
};

}  // namespace

// A linear scan that returns the first matching key; a duplicate key's later value is never found.
const Value* Value::find(std::string_view key) const {
  if (kind != Kind::Object) {
    return nullptr;
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) {
      return &items[i];
    }
  }
  return nullptr;
}

DecodeResult decode(std::string_view data) {
  DecodeResult result;
  // Version 1 and version 2 are both accepted; anything shorter than 2 bytes is refused.
  if (data.size() < 2 || data[0] != '\0' || (data[1] != '\1' && data[1] != '\2')) {
    result.err = Failure::of("not BSER");
    return result;
  }
  Reader reader(data.substr(2));
  if (data[1] == '\2') {
    // Version 2 carries a 32-bit field of capabilities before the length.
    int64_t capabilities = 0;
    // The capabilities are read only to move past them, and their value is discarded.
    if (!reader.integerOf(kInt32, capabilities)) {
      result.err = reader.err();
      return result;
    }
  }
  int64_t length = 0;
  if (!reader.integer(length)) {
    result.err = reader.err();
    return result;
  }
  // The length must match the remaining bytes exactly, so both truncated and padded messages are
  // refused before any parsing.
  if (length < 0 || static_cast<uint64_t>(length) != reader.left()) {
    result.err = Failure::of("length " + std::to_string(length) + " but " +
                             std::to_string(reader.left()) + " bytes follow");
    return result;
  }
  if (!reader.value(result.value, 0)) {
    result.err = reader.err();
  } else if (!reader.atEnd()) {
    // A valid value followed by extra bytes still fails the whole message.
    reader.fail("bytes after the value");
    result.err = reader.err();
  }
  return result;
}

}  // namespace bser
