#include "vantor-server/events/history_replies.h"

#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// The events of a document with the depth they happen at: depth 0 is the
// top value, 1 the members of the top object, and so on. A member whose
// name appears twice counts as its last value, as a parsed document keeps
// it.
class DepthSax : public nlohmann::json_sax<json> {
 public:
  bool null() override { return scalar(Kind::other); }
  bool boolean(bool) override { return scalar(Kind::other); }
  bool number_integer(number_integer_t) override { return scalar(Kind::number); }
  bool number_unsigned(number_unsigned_t) override { return scalar(Kind::number); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::number); }
  bool string(string_t& text) override {
    value(Kind::text, &text);
    return true;
  }
  bool binary(binary_t&) override { return scalar(Kind::other); }
  bool start_object(std::size_t) override {
    value(Kind::object, nullptr);
    ++depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    value(Kind::array, nullptr);
    ++depth_;
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth_ < kKeptDepths) keys_[depth_] = name;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 protected:
  enum class Kind { object, array, number, text, other };
  // A value starts at depth_ (a container's members follow at depth_ + 1);
  // `text` is set for a text. The member name it belongs to, down to
  // depth 3, is key(depth).
  virtual void value(Kind kind, std::string* text) = 0;
  // A container that started at depth_ ends.
  virtual void closed() {}
  const std::string& key(size_t depth) const { return keys_[depth]; }
  size_t depth_ = 0;

 private:
  bool scalar(Kind kind) {
    value(kind, nullptr);
    return true;
  }
  bool close() {
    --depth_;
    closed();
    return true;
  }
  static constexpr size_t kKeptDepths = 4;
  std::string keys_[kKeptDepths];
};

class ListSax : public DepthSax {
 public:
  explicit ListSax(HubFileList& list) : list_(list) {}
  bool topObject = false;
  bool retNumber = false;
  bool countNumber = false;
  bool dataArray = false;

 private:
  void value(Kind kind, std::string* text) override {
    if (depth_ == 0) {
      topObject = kind == Kind::object;
    } else if (depth_ == 1) {
      const std::string& member = key(1);
      if (member == "ret") retNumber = kind == Kind::number;
      if (member == "count") countNumber = kind == Kind::number;
      if (member == "data") {
        // A later "data" replaces an earlier one.
        dataArray = kind == Kind::array;
        inData_ = dataArray;
        list_.names.clear();
        list_.elements = 0;
      }
    } else if (depth_ == 2 && inData_) {
      // A new element: its name is "" until a text "fname" says otherwise.
      ++list_.elements;
      keeping_ = list_.names.size() < HubFileList::kMaxFilesPerPass;
      if (keeping_) list_.names.emplace_back();
      inElement_ = kind == Kind::object;
    } else if (depth_ == 3 && inData_ && inElement_ && keeping_ && key(3) == "fname") {
      list_.names.back() = kind == Kind::text ? std::move(*text) : std::string();
    }
  }
  void closed() override {
    if (depth_ == 1) inData_ = false;
    if (depth_ == 2) inElement_ = false;
  }

  HubFileList& list_;
  bool inData_ = false;
  bool inElement_ = false;
  bool keeping_ = false;
};

class DtsendSax : public DepthSax {
 public:
  bool topObject = false;
  bool dtsendText = false;

 private:
  void value(Kind kind, std::string*) override {
    if (depth_ == 0) topObject = kind == Kind::object;
    if (depth_ == 1 && key(1) == "dtsend") dtsendText = kind == Kind::text;
  }
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string ReadHubFileList(std::string_view body, HubFileList* list) {
  *list = HubFileList{};
  ListSax sax(*list);
  if (!json::sax_parse(body.begin(), body.end(), &sax) || !sax.topObject)
    return "o hub não respondeu com JSON";
  if (!sax.retNumber) return "sem \"ret\" numérico";
  if (!sax.countNumber) return "sem \"count\" numérico";
  if (!sax.dataArray) return "sem a lista \"data\"";
  return "";
}

bool EnvelopeFileHasDtsend(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  DtsendSax sax;
  return json::sax_parse(file.get(), &sax) && sax.topObject && sax.dtsendText;
}
