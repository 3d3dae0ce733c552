/*
 * Prepares texts about single rows for the log and the database. Notes on substituted characters
 * are collected per user and pass through a process-wide set, so repeated passes over the same row
 * do not repeat the line.
 */
#include "vantor-server/sync/sinc_row_notes.h"

#include <mutex>
#include <set>
#include <tuple>

#include "hub-sdk/kordex_hub_text.h"
#include "vantor-server/sync/sinc_report.h"
#include "zavt/log.h"
#include "zavt/u_string.h"

namespace {

constexpr const char* kShownText = "texto com ?";

// Adds `column` to the list ("nome, sobrenome") when its text goes with '?'.
void addColumn(std::string& columns, const char* column, const char* text) {
  if (KORDEX_ShownHubTextSubstitutes(text) == 0) return;
  if (!columns.empty()) columns += ", ";
  columns += column;
}

}  // namespace

// The insertion is both test and mark: a true result uses up the note for this client, table, row
// and topic until the process restarts. Null names count as empty ones.
bool SincFirstNoteOfRow(int clientId, const char* table, uint32_t rowId, const char* topic) {
  using Key = std::tuple<int, std::string, uint32_t, std::string>;
  // Rows noted since the process started; it grows only by rows that had
  // something worth noting.
  static std::mutex mutex;
  static std::set<Key> noted;
  std::lock_guard lock(mutex);
  return noted.emplace(clientId, table != nullptr ? table : "", rowId, topic != nullptr ? topic : "")
      .second;
}

void SincNoteShownTextSubstitutes(int clientId, uint32_t userId,
                                  const tpKORDEX_SDK_VANTOR_USER& user) {
  // The columns of tblusuarios the record's texts come from.
  static constexpr const char* kFieldColumns[8] = {"cargo",      "depto",      "divisao",
                                                   "localidade", "veic_placa", "veic_marca",
                                                   "veic_modelo", "veic_cor"};
  std::string columns;
  addColumn(columns, "nome", user.name);
  addColumn(columns, "sobrenome", user.surname);
  // Names pair with fields by index, so field[4] is reported as veic_placa; both orders must
  // change together.
  for (int k = 0; k < 8; ++k) addColumn(columns, kFieldColumns[k], user.field[k]);
  addColumn(columns, "telefone", user.phone);
  addColumn(columns, "doc", user.document);
  // The empty check comes first so that a user without substitutions is not marked as noted, and a
  // later edit that needs '?' is still logged.
  if (columns.empty() || !SincFirstNoteOfRow(clientId, "tblusuarios", userId, kShownText)) return;
  SincLog(vantor::log::Level::info, clientId, "SincData",
          "usuario " + std::to_string(userId) +
              ": enviado ao cKordex com '?' no lugar dos caracteres que o Latin-1 nao representa (" +
              columns + ")");
}

// The limit applies after the return to UTF-8, where one Latin-1 byte can take two: ten "é" are 10
// bytes before and 20 after.
std::string SincStorableReason(std::string_view reason, size_t maxBytes) {
  std::string latin1;
  Utf8ToLatin1Replacing(reason, latin1);
  u_string text(Latin1ToUtf8(latin1));
  text.truncate(maxBytes);
  return text;
}
