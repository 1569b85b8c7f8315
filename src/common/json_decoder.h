#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json_reader.h"

// Decoding JSON from outside (a reply, a file) into records while the reader parses it. Every
// reader of outside text goes by the same rule:
//  - members are applied in document order; a member matches the field whose key it equals,
//    else the first whose key it equals ignoring letter case (MatchFieldKey), and a later
//    member decodes over what an earlier one set: a scalar replaces it, an object is decoded
//    into the record the earlier one left, an array decodes element by element over the
//    earlier elements and then cuts the list to its own length;
//  - null leaves a scalar or a record as it is and empties an optional record, a list or a map;
//  - members that match no field are skipped, whatever they hold;
//  - the first value of a wrong type is remembered and fails the decoding once the whole text
//    has been read, so a syntax error anywhere wins over it.
namespace corvanta {

struct JSONRecord;

// What a member's value is decoded into.
struct JSONSlot {
  enum class Kind { kSkip, kString, kBool, kInt64, kRecord, kRecordList, kStringMap };
  Kind kind = Kind::kSkip;
  std::string* text = nullptr;
  bool* flag = nullptr;
  std::int64_t* number = nullptr;
  std::map<std::string, std::string>* strings = nullptr;  // a null member value is the empty text
  // kRecord: the record an object decodes into, made when there is none yet.
  std::function<JSONRecord()> record;
  // kRecordList: the record for element i, made when the list is shorter; the list's new length.
  std::function<JSONRecord(std::size_t)> element;
  std::function<void(std::size_t)> resize;
  // kRecord, kRecordList: what null does (nothing when unset).
  std::function<void()> null;

  [[nodiscard]] static JSONSlot String(std::string& field);
  [[nodiscard]] static JSONSlot Bool(bool& field);
  [[nodiscard]] static JSONSlot Int64(std::int64_t& field);
  [[nodiscard]] static JSONSlot StringMap(std::map<std::string, std::string>& field);

  template <class T>
  [[nodiscard]] static JSONSlot Record(T& field, JSONRecord (*fields)(T&)) {
    JSONSlot slot;
    slot.kind = Kind::kRecord;
    slot.record = [&field, fields] { return fields(field); };
    return slot;
  }
  template <class T>
  [[nodiscard]] static JSONSlot OptionalRecord(std::optional<T>& field, JSONRecord (*fields)(T&)) {
    JSONSlot slot;
    slot.kind = Kind::kRecord;
    slot.record = [&field, fields] { return fields(field ? *field : field.emplace()); };
    slot.null = [&field] { field.reset(); };
    return slot;
  }
  template <class T>
  [[nodiscard]] static JSONSlot RecordList(std::vector<T>& field, JSONRecord (*fields)(T&)) {
    JSONSlot slot;
    slot.kind = Kind::kRecordList;
    slot.element = [&field, fields](std::size_t i) {
      if (i >= field.size()) field.resize(i + 1);
      return fields(field[i]);
    };
    slot.resize = [&field](std::size_t n) { field.resize(n); };
    slot.null = [&field] { field.clear(); };
    return slot;
  }
};

// A record as JSON sees it: the keys of its fields, and the slot of the field with index i.
struct JSONRecord {
  std::span<const std::string_view> keys;
  std::function<JSONSlot(std::size_t field)> slot;
};

// Decodes the JSON value at the start of `text` into `top` by the rule above (ParseJSON's input
// rules). A value other than an object or null at the top is an error "cannot read <what>:
// expected an object, found …". Type errors name the field by its own key, never by the text.
[[nodiscard]] Status DecodeJSON(std::string_view text, TrailingText trailing, const JSONRecord& top,
                                std::string_view what, ErrorText errors = ErrorText::kQuoteInput);

}  // namespace corvanta
