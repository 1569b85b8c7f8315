/*
 * Decodes JSON text straight into C++ fields through slots, without building a document in
 * between. DecodeJSON runs the reader with a RecordDecoder, which keeps a stack of frames, one for
 * each object or array still open. For each value, Current() looks at the top frame to find where
 * the value goes; scalars are stored at once, while an opening bracket pushes a frame that the
 * matching end event pops. A value of the wrong type is noted in typeError_ and parsing goes on,
 * so DecodeJSON looks at that error only after the reader has finished.
 */
#include "common/json_decoder.h"

#include <utility>

namespace corvanta {

// The slot holds just the field's address, so the field has to outlive the slot; the other
// factories here work the same way.
JSONSlot JSONSlot::String(std::string& field) {
  JSONSlot slot;
  slot.kind = Kind::kString;
  slot.text = &field;
  return slot;
}

JSONSlot JSONSlot::Bool(bool& field) {
  JSONSlot slot;
  slot.kind = Kind::kBool;
  slot.flag = &field;
  return slot;
}

JSONSlot JSONSlot::Int64(std::int64_t& field) {
  JSONSlot slot;
  slot.kind = Kind::kInt64;
  slot.number = &field;
  return slot;
}

JSONSlot JSONSlot::StringMap(std::map<std::string, std::string>& field) {
  JSONSlot slot;
  slot.kind = Kind::kStringMap;
  slot.strings = &field;
  return slot;
}

namespace {

// Applies the reader's events to the records as they come.
class RecordDecoder final : public JSONSax {
 public:
  RecordDecoder(const JSONRecord& top, std::string_view what, ErrorText errors)
      : top_(top), what_(what), errors_(errors) {}

  std::optional<Error>& typeError() { return typeError_; }

  bool null() override {
    Target t = Current();
    switch (t.where) {
      case Where::kField:
        // A plain Record slot has no null callback, and calling an empty std::function would
        // throw, so it is tested first.
        if ((t.slot.kind == JSONSlot::Kind::kRecord || t.slot.kind == JSONSlot::Kind::kRecordList) && t.slot.null) {
          t.slot.null();
        } else if (t.slot.kind == JSONSlot::Kind::kStringMap) {
          t.slot.strings->clear();
        }
        break;  // a scalar keeps its value
      // Null still takes an index: in [null, {}] the object is element 1, not 0.
      case Where::kElement:
        (void)NextElement();  // the element is there, as it was
        break;
      case Where::kMapValue: {
        Frame& map = frames_.back();
        // A repeated member replaces the earlier value. mapKey is moved from here and filled again
        // by the next key().
        map.strings->insert_or_assign(std::move(map.mapKey), std::string());
        break;
      }
      case Where::kTop:
      case Where::kSkip:
        break;
    }
    return true;
  }

  bool boolean(bool v) override {
    Target t = Current();
    if (t.where == Where::kField && t.slot.kind == JSONSlot::Kind::kBool) {
      *t.slot.flag = v;
      return true;
    }
    return Mismatch(t, JSON(v));
  }

  // The library sends negative integers here and the others to number_unsigned, so an Int64 field
  // needs both handlers.
  bool number_integer(number_integer_t v) override {
    Target t = Current();
    if (t.where == Where::kField && t.slot.kind == JSONSlot::Kind::kInt64) {
      *t.slot.number = v;
      return true;
    }
    return Mismatch(t, JSON(v));
  }

  bool number_unsigned(number_unsigned_t v) override {
    Target t = Current();
    if (t.where == Where::kField && t.slot.kind == JSONSlot::Kind::kInt64) {
      // 9223372036854775807 still fits; 9223372036854775808 takes one of the error branches and
      // leaves the field as it was.
      if (v <= static_cast<number_unsigned_t>(INT64_MAX)) {
        *t.slot.number = static_cast<std::int64_t>(v);
      } else if (errors_ == ErrorText::kQuoteInput) {
        // v is already known to be too large, so this call is made for ReadInt64's error text,
        // which quotes the number. The other branch words the error without it.
        if (auto read = ReadInt64(JSON(v), t.key, *t.slot.number); !read) Remember(std::move(read.error()));
      } else {
        Remember(Error("cannot read \"" + std::string(t.key) + "\": the number does not fit in a 64-bit integer",
                       ErrorDomain::kJSON));
      }
      return true;
    }
    return Mismatch(t, JSON(v));
  }

  // No slot kind takes a float, so even 1.0 for an Int64 field is a mismatch.
  bool number_float(number_float_t v, const string_t&) override { return Mismatch(Current(), JSON(v)); }

  bool string(string_t& v) override {
    Target t = Current();
    if (t.where == Where::kField && t.slot.kind == JSONSlot::Kind::kString) {
      *t.slot.text = std::move(v);
      return true;
    }
    if (t.where == Where::kMapValue) {
      Frame& map = frames_.back();
      map.strings->insert_or_assign(std::move(map.mapKey), std::move(v));
      return true;
    }
    // An empty JSON string is enough to name the type found; the text itself is not needed.
    return Mismatch(t, JSON(JSON::value_t::string));
  }

  // Binary values come from binary formats only, never from JSON text.
  bool binary(binary_t&) override { return Mismatch(Current(), JSON(JSON::value_t::binary)); }

  bool start_object(std::size_t) override {
    Target t = Current();
    switch (t.where) {
      case Where::kTop:
        frames_.push_back(Frame{Frame::Type::kRecord, top_});
        return true;
      case Where::kElement:
        // The record is made before the push, while the list frame is still on top, which
        // NextElement() relies on.
        frames_.push_back(Frame{Frame::Type::kRecord, NextElement()});
        return true;
      case Where::kField:
        if (t.slot.kind == JSONSlot::Kind::kRecord) {
          frames_.push_back(Frame{Frame::Type::kRecord, t.slot.record()});
          return true;
        }
        // The map is not cleared first: when the field appears twice, {"a":"1"} followed by
        // {"b":"2"} leaves both entries.
        if (t.slot.kind == JSONSlot::Kind::kStringMap) {
          Frame map{Frame::Type::kMap};
          map.key = t.key;
          map.strings = t.slot.strings;
          frames_.push_back(std::move(map));
          return true;
        }
        break;
      case Where::kMapValue:
      case Where::kSkip:
        break;
    }
    Mismatch(t, JSON(JSON::value_t::object));
    // Values inside the refused or unmatched object find this frame and are dropped, so it gives
    // one error at most. It also gives the matching end_object() something to pop.
    frames_.push_back(Frame{Frame::Type::kSkip});
    return true;
  }

  bool start_array(std::size_t) override {
    Target t = Current();
    if (t.where == Where::kField && t.slot.kind == JSONSlot::Kind::kRecordList) {
      Frame list{Frame::Type::kList};
      list.key = t.key;
      // The frame takes over the slot because its element and resize callbacks are needed until
      // the array ends.
      list.list = std::move(t.slot);
      frames_.push_back(std::move(list));
      return true;
    }
    // This has to come before the push: for a list element Mismatch() advances the count of the
    // top frame, which must still be the list.
    Mismatch(t, JSON(JSON::value_t::array));
    frames_.push_back(Frame{Frame::Type::kSkip});
    return true;
  }

  bool key(string_t& k) override {
    Frame& f = frames_.back();
    if (f.type == Frame::Type::kRecord) {
      const int field = MatchFieldKey(k, f.record.keys);
      f.field = field < 0 ? kNoField : static_cast<std::size_t>(field);
    } else if (f.type == Frame::Type::kMap) {
      f.mapKey = std::move(k);
    }
    return true;
  }

  bool end_object() override {
    frames_.pop_back();
    return true;
  }

  bool end_array() override {
    Frame& f = frames_.back();
    // With three old elements and an array of two, count is 2 and the third is dropped; an empty
    // array empties the list.
    if (f.type == Frame::Type::kList) f.list.resize(f.count);  // a shorter array wins
    frames_.pop_back();
    return true;
  }

  // ForwardingSax keeps syntax errors itself and does not pass them on, so this just completes the
  // interface.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  static constexpr std::size_t kNoField = static_cast<std::size_t>(-1);

  // One open object or array. The type says which members are in use; the others keep their
  // defaults.
  struct Frame {
    enum class Type { kRecord, kList, kMap, kSkip };
    Type type;
    JSONRecord record = {};                                 // kRecord
    std::size_t field = kNoField;                           // kRecord: the field whose value comes next
    std::string_view key = {};                              // kList, kMap: the field's own key
    JSONSlot list = {};                                     // kList
    std::size_t count = 0;                                  // kList: elements so far
    std::map<std::string, std::string>* strings = nullptr;  // kMap
    std::string mapKey = {};                                // kMap: the member whose value comes next
  };

  enum class Where { kTop, kField, kElement, kMapValue, kSkip };
  struct Target {
    Where where;
    std::string_view key = {};  // the field's own key, for error texts
    JSONSlot slot = {};         // kField
  };

  // Where the next value goes.
  Target Current() {
    if (frames_.empty()) return {Where::kTop};
    Frame& f = frames_.back();
    switch (f.type) {
      case Frame::Type::kRecord:
        if (f.field != kNoField) {
          Target t{Where::kField, f.record.keys[f.field], f.record.slot(f.field)};
          // A field whose slot is kSkip is treated like an unmatched member: its value is dropped
          // without an error.
          if (t.slot.kind != JSONSlot::Kind::kSkip) return t;
        }
        break;
      case Frame::Type::kList:
        return {Where::kElement, f.key};
      case Frame::Type::kMap:
        return {Where::kMapValue, f.key};
      case Frame::Type::kSkip:
        break;
    }
    return {Where::kSkip};
  }

  // The record of the next element of the innermost list.
  JSONRecord NextElement() {
    Frame& f = frames_.back();
    // Growing the list can move its elements in memory, so a record made here is used only until
    // its own object ends, before the next one is asked for.
    return f.list.element(f.count++);
  }

  // Returns true in every case, so a handler can return the result directly and parsing goes on.
  bool Mismatch(const Target& t, const JSON& found) {
    switch (t.where) {
      case Where::kSkip:
        break;
      case Where::kTop: {
        std::string m = "cannot read " + std::string(what_) + ": expected an object, found ";
        m += found.is_number_float() ? "a number"
                                     : std::string(found.is_array() ? "an " : "a ") + std::string(JSONTypeName(found));
        Remember(Error(std::move(m), ErrorDomain::kJSON));
        break;
      }
      // A wrong element uses up an index too: [5, {}] puts the object at index 1, and end_array()
      // sizes the list to 2.
      case Where::kElement:
        (void)NextElement();
        Remember(JSONTypeError(t.key, "an array of objects", found));
        break;
      case Where::kMapValue:
        Remember(JSONTypeError(t.key, "a string", found));
        break;
      case Where::kField:
        Remember(JSONTypeError(t.key, Expected(t.slot.kind), found));
        break;
    }
    return true;
  }

  static std::string_view Expected(JSONSlot::Kind kind) {
    switch (kind) {
      case JSONSlot::Kind::kString:
        return "a string";
      case JSONSlot::Kind::kBool:
        return "a boolean";
      case JSONSlot::Kind::kInt64:
        return "an integer";
      case JSONSlot::Kind::kRecord:
      case JSONSlot::Kind::kStringMap:
        return "an object";
      case JSONSlot::Kind::kRecordList:
        return "an array";
      case JSONSlot::Kind::kSkip:
        break;  // skipped values are never a mismatch
    }
    return "a value";
  }

  void Remember(Error e) {
    if (!typeError_) typeError_ = std::move(e);
  }

  // A reference and a view, not copies: the decoder must not outlive DecodeJSON's arguments.
  const JSONRecord& top_;
  std::string_view what_;
  ErrorText errors_;
  std::vector<Frame> frames_;
  std::optional<Error> typeError_;
};

}  // namespace

// Fields are written while the text is read and a failure undoes none of it, so after an error the
// records behind top may be partly changed.
Status DecodeJSON(std::string_view text, TrailingText trailing, const JSONRecord& top, std::string_view what,
                  ErrorText errors) {
  RecordDecoder decoder(top, what, errors);
  if (auto parsed = ParseJSONSax(text, trailing, decoder, errors); !parsed) return parsed;
  if (decoder.typeError()) return Fail(std::move(*decoder.typeError()));
  return {};
}

}  // namespace corvanta
