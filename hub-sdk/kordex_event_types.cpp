/*
 * Sorts event codes into groups by fixed ranges and looks up their names. The group tests answer 0
 * for a member, so the bool helpers and EVENT_Group compare with 0 instead of using the result as
 * a truth value. The name table is filled in layers on first lookup: the unknown name everywhere,
 * then the listed names, then the reader names. After that it is only read.
 */
#include "hub-sdk/kordex_event_types.h"

#include <array>
#include <string>

namespace {

constexpr int kFirstCode = -6;
constexpr int kLastCode = 255;
constexpr int kReaders = 32;
constexpr const char* kUnknownEvent = "VANTOR_UNKNOW_EVENT";

bool inRange(int type, int low, int high) { return type >= low && type <= high; }

// Every code from -6 to 255 with its name, built once.
class NameTable {
 public:
  NameTable() {
    names_.fill(kUnknownEvent);
#define KORDEX_EVENT_NAME_(name, code) names_[slot(code)] = #name;
    KORDEX_EVENT_NAMES(KORDEX_EVENT_NAME_)
#undef KORDEX_EVENT_NAME_
    for (int n = 1; n <= kReaders; ++n) {
      // People through reader n: 109 + 2n entry, 110 + 2n exit; vehicles:
      // 173 + 2n entry, 174 + 2n exit.
      computed(109 + 2 * n, "VANTOR_EVT_MIDIA_ENTROU", n);
      computed(110 + 2 * n, "VANTOR_EVT_MIDIA_SAIU", n);
      computed(173 + 2 * n, "VANTOR_EVT_MIDIA_VEIC_ENTROU", n);
      computed(174 + 2 * n, "VANTOR_EVT_MIDIA_VEIC_SAIU", n);
    }
  }

  const char* name(int code) const {
    return inRange(code, kFirstCode, kLastCode) ? names_[slot(code)] : kUnknownEvent;
  }

 private:
  // Shifts a code to an array index: -6 gives 0 and 255 gives 261. There is no range check here,
  // so name() tests the code first.
  static size_t slot(int code) { return static_cast<size_t>(code - kFirstCode); }

  void computed(int code, const char* stem, int reader) {
    // The text is stored before its pointer is taken. The pointers refer to this object's own
    // strings, so a copied table would still point into the first one.
    texts_[slot(code)] = std::string(stem) + std::to_string(reader);
    names_[slot(code)] = texts_[slot(code)].c_str();
  }

  std::array<const char*, kLastCode - kFirstCode + 1> names_{};
  std::array<std::string, kLastCode - kFirstCode + 1> texts_{};
};

}  // namespace

int EVENT_GROUP_Access(int type) {
  const bool member = type == 1 || inRange(type, 6, 15) || type == 20 || inRange(type, 29, 33) ||
                      inRange(type, 104, 106) || type == 241;
  return member ? 0 : 1;
}

int EVENT_GROUP_Equipment(int type) {
  return inRange(type, 21, 26) || inRange(type, 99, 103) ? 0 : 1;
}

int EVENT_GROUP_System(int type) { return type == 2 ? 0 : 1; }

bool EVENT_StoreLooksUpCredential(int type) {
  return EVENT_GROUP_Access(type) == 0 && type != VANTOR_EVT_MIDIA_BAIXA_MANUAL &&
         type != VANTOR_EVT_MIDIA_NAO_EXISTE;
}

bool EVENT_LiveCountsCredential(int type) {
  switch (type) {
    case VANTOR_EVT_MBASIC_ERROR:
    case VANTOR_EVT_TIMEOUT_MIDIA:
    case VANTOR_EVT_MIDIA_NAO_EXISTE:
    case VANTOR_EVT_VANTOR_NEGADO:
    case VANTOR_EVT_FILE_NOT_FOUND:
      return false;
    // A type outside the access group, such as 18, ends here and is not counted either.
    default:
      return EVENT_GROUP_Access(type) == 0;
  }
}

// The three groups share no type, so the order of the tests does not change the result; type 4 is
// in none and gives VANTOR_EVT_UNKNOW.
int EVENT_Group(int type) {
  if (EVENT_GROUP_Equipment(type) == 0) return VANTOR_EVT_GROUP_EQUIP;
  if (EVENT_GROUP_Access(type) == 0) return VANTOR_EVT_GROUP_VANTOR;
  if (EVENT_GROUP_System(type) == 0) return VANTOR_EVT_GROUP_SYSTEM;
  return VANTOR_EVT_UNKNOW;
}

const char* KORDEX_SDK_VANTOR_EVT_Description(int code) {
  // Built on first use; C++ makes that thread-safe.
  static const NameTable table;
  return table.name(code);
}
