#include "platform/util/json_check.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace os2::util {
namespace {

using json = nlohmann::json;

// A first pass over the document that keeps nothing but the path to where
// the parser stands, so that the faults the parser meets inside a value (a
// field given twice, a number it cannot hold) are named by their path, as
// the faults found later are. Syntax errors are kept for the caller, with
// the byte where parsing stopped.
class DocumentCheck final : public nlohmann::json_sax<json> {
 public:
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    frames_.push_back(Frame{false, 0, {}, {}});
    return true;
  }
  bool key(string_t& key) override {
    Frame& f = frames_.back();
    f.key = key;
    if (!f.keys.insert(key).second) throw JsonFault(place(), "duplicate field");
    return true;
  }
  bool end_object() override { return end(); }
  bool start_array(std::size_t) override {
    frames_.push_back(Frame{true, 0, {}, {}});
    return true;
  }
  bool end_array() override { return end(); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& e) override {
    std::string what = e.what();
    if (e.id == 406) {
      // A number out of the parser's range (1e400): its place is a path.
      if (const size_t p = what.find("] "); p != std::string::npos) what = what.substr(p + 2);
      throw JsonFault(place(), what);
    }
    if (const size_t p = what.find(": "); p != std::string::npos && what.rfind("[json", 0) == 0) {
      what = what.substr(p + 2);
    }
    syntaxError = "invalid JSON: " + what;
    syntaxErrorAt = position;
    return false;
  }

  std::optional<std::string> syntaxError;
  size_t syntaxErrorAt = 0;

 private:
  struct Frame {
    bool array;
    size_t index;
    std::string key;
    std::set<std::string> keys;
  };
  bool value() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
    return true;
  }
  bool end() {
    frames_.pop_back();
    return value();
  }
  std::string place() const {
    std::string p;
    for (const Frame& f : frames_) {
      if (f.array) {
        p += "[" + std::to_string(f.index) + "]";
      } else if (!f.keys.empty()) {
        p += (p.empty() ? "" : ".") + f.key;
      }
    }
    return p.empty() ? "top level" : p;
  }
  std::vector<Frame> frames_;
};

}  // namespace

const char* jsonTypeName(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "an integer";
    case json::value_t::number_float:
      return "a number with a fraction";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    default:
      return "something else";
  }
}

void checkJsonDocument(const std::string& source) {
  DocumentCheck check;
  json::sax_parse(source, &check);
  if (!check.syntaxError) return;
  // Line and column of the byte where parsing stopped.
  size_t line = 1, column = 1;
  for (size_t i = 0; i + 1 < check.syntaxErrorAt && i < source.size(); ++i) {
    if (source[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  throw JsonFault(std::to_string(line) + ":" + std::to_string(column), *check.syntaxError);
}

}  // namespace os2::util
