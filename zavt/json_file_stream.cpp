#include "zavt/json_file_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <istream>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

#include "zavt/u_string.h"

namespace ZAVT {

namespace {

using nlohmann::json;
using Kind = json::value_t;

// The bytes of a file as the parser takes them, read in chunks; a file read
// as Latin-1 is turned into UTF-8 on the way.
class FileBytes : public std::streambuf {
 public:
  FileBytes(int fd, bool latin1) : fd_(fd), latin1_(latin1), raw_(kChunkBytes) {}
  // errno of a failed read; 0 when none failed.
  int error() const { return error_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    ssize_t n;
    do {
      n = ::read(fd_, raw_.data(), raw_.size());
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      if (n < 0) error_ = errno;
      return traits_type::eof();
    }
    char* begin = raw_.data();
    char* end = begin + n;
    if (latin1_) {
      utf8_ = Latin1ToUtf8(std::string_view(begin, static_cast<size_t>(n)));
      begin = utf8_.data();
      end = begin + utf8_.size();
    }
    setg(begin, begin, end);
    return traits_type::to_int_type(*gptr());
  }

 private:
  static constexpr size_t kChunkBytes = 64 * 1024;
  int fd_;
  bool latin1_;
  int error_ = 0;
  std::vector<char> raw_;
  std::string utf8_;
};

// One scalar as the parser hands it, made into a value only when it is
// built.
struct Scalar {
  Kind kind = Kind::null;
  std::string* text = nullptr;
  int64_t integer = 0;
  uint64_t unsignedInteger = 0;
  double real = 0;
  bool boolean = false;

  json make() const {
    switch (kind) {
      case Kind::string: return json(std::move(*text));
      case Kind::boolean: return json(boolean);
      case Kind::number_integer: return json(integer);
      case Kind::number_unsigned: return json(unsignedInteger);
      case Kind::number_float: return json(real);
      default: return json(nullptr);
    }
  }
};

std::string tooDeepText(size_t maxDepth) {
  return "nested deeper than " + std::to_string(maxDepth) + " levels";
}
std::string tooLargeText(uint64_t maxValues) {
  return "more than " + std::to_string(maxValues) + " values";
}

// Builds one value within bounds, as the parser's events come.
class ValueBuilder {
 public:
  explicit ValueBuilder(const JsonFileBounds& bounds) : bounds_(bounds) {}

  // A scalar, or a container opened (`kind` object or array); false once a
  // bound is passed (`failure` says which), and nothing more is built.
  bool add(const Scalar& scalar) { return count() && place(scalar.make()) != nullptr; }
  bool open(Kind kind) {
    if (!count()) return false;
    stack_.push_back(place(json(kind)));
    if (stack_.size() > bounds_.maxDepth) return fail(JsonFileResult::tooDeep);
    return true;
  }
  void close() { stack_.pop_back(); }
  void key(std::string& name) { key_ = std::move(name); }

  JsonFileResult failure = JsonFileResult::read;
  std::string reason() const {
    return failure == JsonFileResult::tooDeep ? tooDeepText(bounds_.maxDepth)
                                              : tooLargeText(bounds_.maxValues);
  }
  json value;

 private:
  bool fail(JsonFileResult why) {
    failure = why;
    return false;
  }
  bool count() {
    if (++values_ > bounds_.maxValues) return fail(JsonFileResult::tooLarge);
    return true;
  }
  // Where the next value goes: the root, the next element of the open array,
  // or the member of the open object named by the last key (a name given
  // twice keeps its last value).
  json* place(json&& v) {
    if (stack_.empty()) {
      value = std::move(v);
      return &value;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }

  const JsonFileBounds& bounds_;
  // The open containers; each stays where it is while it is open.
  std::vector<json*> stack_;
  std::string key_;
  uint64_t values_ = 0;
};

// The parser's events as values opening (at `depth_`, the containers open
// around them), containers closing and keys.
class Events : public nlohmann::json_sax<json> {
 public:
  bool parseFailed = false;

  bool null() override { return scalar({Kind::null}); }
  bool boolean(bool b) override {
    Scalar s{Kind::boolean};
    s.boolean = b;
    return scalar(s);
  }
  bool number_integer(number_integer_t n) override {
    Scalar s{Kind::number_integer};
    s.integer = n;
    return scalar(s);
  }
  bool number_unsigned(number_unsigned_t n) override {
    Scalar s{Kind::number_unsigned};
    s.unsignedInteger = n;
    return scalar(s);
  }
  bool number_float(number_float_t n, const string_t&) override {
    Scalar s{Kind::number_float};
    s.real = n;
    return scalar(s);
  }
  bool string(string_t& text) override {
    Scalar s{Kind::string};
    s.text = &text;
    return scalar(s);
  }
  bool binary(binary_t&) override { return scalar({Kind::null}); }
  bool start_object(std::size_t) override { return container(Kind::object); }
  bool start_array(std::size_t) override { return container(Kind::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    parseFailed = true;
    return false;
  }

 protected:
  virtual bool scalar(const Scalar& s) = 0;
  virtual bool container(Kind kind) = 0;
  virtual bool close() = 0;
  size_t depth_ = 0;
};

// ReadJsonFile's events: everything is built.
class WholeDocument : public Events {
 public:
  explicit WholeDocument(const JsonFileBounds& bounds) : builder(bounds) {}
  bool key(string_t& name) override {
    builder.key(name);
    return true;
  }
  ValueBuilder builder;

 private:
  bool scalar(const Scalar& s) override { return builder.add(s); }
  bool container(Kind kind) override { return builder.open(kind); }
  bool close() override {
    builder.close();
    return true;
  }
};

// ScanJsonFile's events: the kinds of the top value and of the members asked
// for, nothing built (so nothing to bound: the parser keeps its own stack).
class Shape : public Events {
 public:
  explicit Shape(const std::vector<std::string>& names) : names_(names) {}
  bool key(string_t& name) override {
    if (depth_ == 1) key_ = name;
    return true;
  }
  JsonFileShape shape;

 private:
  void note(Kind kind) {
    if (depth_ == 0) shape.top = kind;
    if (depth_ != 1 || shape.top != Kind::object) return;
    const size_t position = position_++;
    for (const std::string& name : names_)
      if (name == key_) shape.members[name] = {kind, position};
  }
  bool scalar(const Scalar& s) override {
    note(s.kind);
    return true;
  }
  bool container(Kind kind) override {
    note(kind);
    ++depth_;
    return true;
  }
  bool close() override {
    --depth_;
    return true;
  }

  const std::vector<std::string>& names_;
  std::string key_;
  size_t position_ = 0;
};

// ForEachJsonArrayElement's events: the elements of the target array, each
// built on its own; nothing else.
class Elements : public Events {
 public:
  using Each = std::function<bool(json& element, const std::string& refused)>;
  Elements(size_t position, const JsonFileBounds& bounds, const Each& each)
      : position_(position), bounds_(bounds), each_(each) {}
  bool key(string_t& name) override {
    if (element_ && element_->failure == JsonFileResult::read) element_->key(name);
    return true;
  }
  // The array ended, or `each` stopped: nothing more to read.
  bool finished = false;

 private:
  // A value opening at depth_: true when it belongs to an element.
  bool inElement() {
    if (depth_ == 1 && !inTarget_) {
      target_ = members_++ == position_;
      return false;
    }
    if (!inTarget_ || depth_ < 2) return false;
    if (depth_ == 2) element_.emplace(bounds_);
    return true;
  }
  bool scalar(const Scalar& s) override {
    if (!inElement()) return true;
    if (element_->failure == JsonFileResult::read) element_->add(s);
    return depth_ == 2 ? deliver() : true;
  }
  bool container(Kind kind) override {
    const bool element = inElement();
    if (depth_ == 1 && target_ && kind == Kind::array) inTarget_ = true;
    ++depth_;
    if (element && element_->failure == JsonFileResult::read) element_->open(kind);
    return true;
  }
  bool close() override {
    --depth_;
    if (!inTarget_) return true;
    if (depth_ == 1) {
      finished = true;
      return false;
    }
    if (element_->failure == JsonFileResult::read) element_->close();
    return depth_ == 2 ? deliver() : true;
  }
  // The element that just ended, to `each`.
  bool deliver() {
    bool more;
    if (element_->failure == JsonFileResult::read) {
      more = each_(element_->value, "");
    } else {
      json refused(Kind::discarded);
      more = each_(refused, element_->reason());
    }
    element_.reset();
    if (!more) finished = true;
    return more;
  }

  size_t position_;
  const JsonFileBounds& bounds_;
  const Each& each_;
  size_t members_ = 0;
  bool target_ = false;
  bool inTarget_ = false;
  std::optional<ValueBuilder> element_;
};

enum class Pass { completed, stopped, notJson, unreadable };

// One parse of the file with `events`; `error` gets errno when it could not
// be read.
Pass parseFile(const char* path, bool latin1, Events& events, int* error) {
  const int fd = path != nullptr ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) {
    *error = path != nullptr ? errno : EINVAL;
    return Pass::unreadable;
  }
  bool completed;
  int readError;
  {
    FileBytes bytes(fd, latin1);
    std::istream in(&bytes);
    completed = json::sax_parse(in, &events, json::input_format_t::json, true, false);
    readError = bytes.error();
  }
  ::close(fd);
  if (readError != 0) {
    *error = readError;
    return Pass::unreadable;
  }
  if (completed) return Pass::completed;
  return events.parseFailed ? Pass::notJson : Pass::stopped;
}

// Parses the file as UTF-8, and again as Latin-1 when it is not JSON that
// way; `events` is left as the parse that counts made it.
template <class E, class... Args>
Pass parseEither(const char* path, std::unique_ptr<E>& events, bool* latin1, int* error,
                 const Args&... args) {
  events = std::make_unique<E>(args...);
  *latin1 = false;
  const Pass first = parseFile(path, false, *events, error);
  if (first != Pass::notJson) return first;
  auto again = std::make_unique<E>(args...);
  const Pass second = parseFile(path, true, *again, error);
  if (second == Pass::notJson || second == Pass::unreadable) return first;
  events = std::move(again);
  *latin1 = true;
  return second;
}

JsonFileResult failed(JsonFileResult result, const std::string& text, std::string* why) {
  if (why != nullptr) *why = text;
  return result;
}

JsonFileResult unreadable(int error, std::string* why) {
  return failed(JsonFileResult::unreadable,
                std::string("cannot read the file: ") + std::strerror(error), why);
}

}  // namespace

JsonFileResult ReadJsonFile(const char* path, const JsonFileBounds& bounds, json* out,
                            std::string* why) {
  *out = json(Kind::discarded);
  std::unique_ptr<WholeDocument> events;
  bool latin1 = false;
  int error = 0;
  switch (parseEither(path, events, &latin1, &error, bounds)) {
    case Pass::unreadable: return unreadable(error, why);
    case Pass::notJson: return failed(JsonFileResult::notJson, "not JSON", why);
    case Pass::stopped:
      return failed(events->builder.failure, events->builder.reason(), why);
    case Pass::completed: break;
  }
  *out = std::move(events->builder.value);
  return JsonFileResult::read;
}

const JsonFileShape::Member* JsonFileShape::member(const std::string& name,
                                                   bool (*test)(json::value_t kind)) const {
  const auto it = members.find(name);
  return it != members.end() && test(it->second.kind) ? &it->second : nullptr;
}

bool IsJsonNumber(json::value_t kind) {
  return kind == Kind::number_integer || kind == Kind::number_unsigned ||
         kind == Kind::number_float;
}
bool IsJsonText(json::value_t kind) { return kind == Kind::string; }
bool IsJsonArray(json::value_t kind) { return kind == Kind::array; }

JsonFileResult ScanJsonFile(const char* path, const std::vector<std::string>& names,
                            JsonFileShape* shape, std::string* why) {
  *shape = JsonFileShape{};
  std::unique_ptr<Shape> events;
  bool latin1 = false;
  int error = 0;
  switch (parseEither(path, events, &latin1, &error, names)) {
    case Pass::unreadable: return unreadable(error, why);
    case Pass::notJson: return failed(JsonFileResult::notJson, "not JSON", why);
    case Pass::stopped:  // the scan never stops a parse
    case Pass::completed: break;
  }
  *shape = std::move(events->shape);
  shape->latin1 = latin1;
  return JsonFileResult::read;
}

JsonFileResult ForEachJsonArrayElement(
    const char* path, bool latin1, size_t position, const JsonFileBounds& bounds,
    const std::function<bool(json& element, const std::string& refused)>& each,
    std::string* why) {
  Elements events(position, bounds, each);
  int error = 0;
  switch (parseFile(path, latin1, events, &error)) {
    case Pass::unreadable: return unreadable(error, why);
    case Pass::notJson: return failed(JsonFileResult::notJson, "not JSON", why);
    case Pass::stopped:
    case Pass::completed: break;
  }
  return JsonFileResult::read;
}

}  // namespace ZAVT
