// The access-group directives of a client: one JSON file per group in the
// client's folder of the data folder.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "zavt/base64.h"
#include "zavt/json_member.h"
#include "zavt/log.h"
#include "zavt/s_file.h"
#include "zavt/system.h"
#include "zavt/text_utils.h"
#include "zavt/u_string.h"
#include "zavt/zavt_vantor.h"

namespace ZAVT {

namespace {

// Group numbers are one byte.
constexpr unsigned kGroupCount = 256;

// Two saves of one file would share its "<path>.part": saves take turns.
std::mutex saveLock;

std::string storeFolder(int clientId) {
  return sPath::GetAllUsersDataPathZAV("vantor-server/diretivas/" + std::to_string(clientId));
}

std::string groupFile(const std::string& folder, unsigned group) {
  return folder + "/" + std::to_string(group) + ".json";
}

enum class Look { kThere, kAbsent, kFailed };

// Whether a folder (`folder` true) or a regular file is at `path`; kFailed
// with `why` set when something else is there or the path cannot be looked
// at (a folder on the way that cannot be searched, or is a file).
Look look(const std::string& path, bool folder, std::string* why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Look::kAbsent;
    *why = path + ": " + std::strerror(errno);
    return Look::kFailed;
  }
  if (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) return Look::kThere;
  *why = path + (folder ? ": not a folder" : ": not a file");
  return Look::kFailed;
}

// The store's folder, once the data folder is known to be there: kDirectiveFound
// when the folder exists, kDirectiveNone when it was not made yet (an empty
// store), kDirectiveUnavailable with `why` otherwise.
int lookAtStore(const std::string& folder, std::string* why) {
  switch (look(u_AppDataPath(), true, why)) {
    case Look::kThere:
      break;
    case Look::kAbsent:
      *why = "the data folder " + u_AppDataPath() + " is missing";
      return zavt_vantor::kDirectiveUnavailable;
    case Look::kFailed:
      return zavt_vantor::kDirectiveUnavailable;
  }
  switch (look(folder, true, why)) {
    case Look::kThere:
      return zavt_vantor::kDirectiveFound;
    case Look::kAbsent:
      return zavt_vantor::kDirectiveNone;
    case Look::kFailed:
      break;
  }
  return zavt_vantor::kDirectiveUnavailable;
}

struct Directive {
  std::string name;
  std::string text;
};

// The directive file of `group`: kDirectiveFound with `out` filled,
// kDirectiveNone when there is none, kDirectiveUnavailable with `why`.
int readDirective(const std::string& folder, unsigned group, Directive* out, std::string* why) {
  const std::string path = groupFile(folder, group);
  switch (look(path, false, why)) {
    case Look::kThere:
      break;
    case Look::kAbsent:
      return zavt_vantor::kDirectiveNone;
    case Look::kFailed:
      return zavt_vantor::kDirectiveUnavailable;
  }
  std::string reason;
  const nlohmann::json doc = sFile::ReadJSON(path.c_str(), &reason);
  if (doc.is_discarded()) {
    *why = path + ": " + reason;
    return zavt_vantor::kDirectiveUnavailable;
  }
  const nlohmann::json* number = JsonMember(doc, "number");
  const nlohmann::json* name = JsonMember(doc, "name");
  const nlohmann::json* text = JsonMember(doc, "text");
  const nlohmann::json* text64 = JsonMember(doc, "text_base64");
  const bool numbered = number != nullptr && number->is_number_integer() &&
                        number->get<long long>() == static_cast<long long>(group);
  bool read = numbered && name != nullptr && name->is_string();
  if (read) {
    out->name = name->get<std::string>();
    if (text != nullptr && text->is_string()) {
      out->text = text->get<std::string>();
    } else if (text64 != nullptr && text64->is_string()) {
      const std::string& encoded = text64->get_ref<const std::string&>();
      size_t length = 0;
      unsigned char* bytes = crypto::Base64Decode(encoded, &length);
      read = bytes != nullptr || encoded.empty();
      out->text.assign(reinterpret_cast<const char*>(bytes), length);
      std::free(bytes);
    } else {
      read = false;
    }
  }
  if (read) return zavt_vantor::kDirectiveFound;
  *why = path + ": not the directive of group " + std::to_string(group);
  return zavt_vantor::kDirectiveUnavailable;
}

}  // namespace

int zavt_vantor::directiveOutcome(int result, const std::string& why) const {
  const bool failing = result == kDirectiveUnavailable;
  if (directivesFailing_.exchange(failing) != failing) {
    if (failing)
      LOGW("clienteid: %d diretivas dos grupos indisponíveis: %s", clientId_, why.c_str());
    else
      LOGI("clienteid: %d diretivas dos grupos disponíveis de novo", clientId_);
  }
  return result;
}

int zavt_vantor::DIRETIVA_Carregar(unsigned char group, std::string* name,
                                   std::string* text) const {
  name->clear();
  text->clear();
  const std::string folder = storeFolder(clientId_);
  std::string why;
  const int store = lookAtStore(folder, &why);
  if (store != kDirectiveFound) return directiveOutcome(store, why);
  Directive directive;
  const int result = readDirective(folder, group, &directive, &why);
  if (result == kDirectiveFound) {
    *name = std::move(directive.name);
    *text = std::move(directive.text);
  }
  return directiveOutcome(result, why);
}

int zavt_vantor::DIRETIVA_Salvar(unsigned char group, const char* name, const char* text,
                                 int mode) const {
  const std::string folder = storeFolder(clientId_);
  std::string why;
  const int store = lookAtStore(folder, &why);
  if (store == kDirectiveUnavailable) return directiveOutcome(store, why);
  if (store == kDirectiveNone && !sDirectory::CreateDirectory(folder, true))
    return directiveOutcome(kDirectiveUnavailable, folder + ": cannot be made");

  const std::string textValue = text != nullptr ? text : "";
  nlohmann::json doc = {{"number", group}, {"name", name != nullptr ? name : ""}, {"mode", mode}};
  // JSON carries UTF-8 only; other bytes are kept exactly in base64.
  if (u_string(textValue).is_utf8())
    doc["text"] = textValue;
  else
    doc["text_base64"] = crypto::Base64Encode(textValue.data(), textValue.size());
  const std::string path = groupFile(folder, group);
  std::lock_guard hold(saveLock);
  if (!sFile::Write(path.c_str(), doc, false))
    return directiveOutcome(kDirectiveUnavailable, path + ": cannot be written");
  return directiveOutcome(kDirectiveFound, "");
}

int zavt_vantor::DIRETIVA_Nome_Grupo(const char* name, int* group) const {
  const std::string key = DirectiveGroupKey(name);
  const std::string folder = storeFolder(clientId_);
  std::string why;
  const int store = lookAtStore(folder, &why);
  if (store != kDirectiveFound) return directiveOutcome(store, why);
  bool unreadable = false;
  for (unsigned g = 0; g < kGroupCount; ++g) {
    Directive directive;
    std::string fileWhy;
    const int result = readDirective(folder, g, &directive, &fileWhy);
    if (result == kDirectiveUnavailable && !unreadable) {
      unreadable = true;
      why = fileWhy;
    }
    if (result == kDirectiveFound && DirectiveGroupKey(directive.name.c_str()) == key) {
      if (group != nullptr) *group = static_cast<int>(g);
      // A match is an answer even beside a file that cannot be read.
      return directiveOutcome(kDirectiveFound, "");
    }
  }
  return directiveOutcome(unreadable ? kDirectiveUnavailable : kDirectiveNone, why);
}

std::string zavt_vantor::DirectiveGroupKey(const char* name) {
  std::string buffer = name != nullptr ? name : "";
  utils_trim(buffer.data());
  std::string key = u_trim2(buffer.data());
  utils_strupr(key.data());
  return key;
}

}  // namespace ZAVT
