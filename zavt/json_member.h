#pragma once
// Reading a JSON value from outside without trusting its shape: the member
// of an object, or null when the value is not an object or lacks the member.
// (operator[] on a const value with a missing key is undefined behaviour, and
// at() throws.)
#include <nlohmann/json.hpp>

namespace ZAVT {

inline const nlohmann::json* JsonMember(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace ZAVT
