// The split of a query string into name=value pairs and the look-up of a
// name among them.
#include <strings.h>

#include <cstring>

#include "fcgi/fcgi_json.h"
#include "zavt/text_utils.h"

int u_QUERY_SPLIT(char* query, tpQUERY_FIELDS* fields) {
  if (fields == nullptr) return 0;
  fields->count = 0;
  if (query == nullptr) return 0;
  fields->count = u_split_string_safed(query, '&', fields->names, kQueryFieldsMax);
  for (int i = 0; i < fields->count; ++i) {
    char* part = fields->names[i];
    const size_t length = std::strlen(part);
    // The part's own terminator: an empty value inside the split text.
    fields->values[i] = part + length;
    if (length < 2) continue;
    const size_t at = 1 + std::strcspn(part + 1, "=&?");
    if (part[at] == '=') {
      part[at] = '\0';
      fields->values[i] = part + at + 1;
    }
  }
  return 0;
}

int u_QUERY_GET(const char* name, std::string& value, const tpQUERY_FIELDS* fields) {
  if (name == nullptr || fields == nullptr) return kQueryNameAbsent;
  for (int i = 0; i < fields->count; ++i) {
    if (strcasecmp(fields->names[i], name) == 0) {
      value = fields->values[i];
      return 0;
    }
  }
  return kQueryNameAbsent;
}
