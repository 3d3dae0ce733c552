// cBD: the audit columns (who created and last edited a row, when, and on
// which computer), as builder puts, as SQL fragments, read back from a row
// and formatted for display.
#include <cstdio>
#include <cstring>

#include "utils/cBD.h"
#include "zavt/text_utils.h"

namespace {

// Copies `text` into a record field of N bytes: trimmed, cut to N - 1 bytes
// (never inside a UTF-8 sequence), terminated.
template <size_t N>
void setField(char (&field)[N], const char* text) {
  u_string v = text != nullptr ? text : "";
  v.trim();
  v.truncate(N - 1);
  std::memcpy(field, v.data(), v.size());
  field[v.size()] = '\0';
}

// A record field as text, even when a caller left it unterminated.
template <size_t N>
std::string_view fieldText(const char (&field)[N]) {
  return {field, strnlen(field, N)};
}

void setCreator(tpDBDadosPadrao& r, int id, const char* name, const char* terminal) {
  r.criado_por_id = static_cast<uint32_t>(id);
  setField(r.criado_por, name);
  setField(r.criado_em, terminal);
}

void setEditor(tpDBDadosPadrao& r, int id, const char* name, const char* terminal) {
  r.editado_por_id = static_cast<uint32_t>(id);
  setField(r.editado_por, name);
  setField(r.editado_em, terminal);
}

std::string timeText(const RTCTime& t) {
  char text[32];
  RTCTime copy = t;
  cBD::Time2String(&copy, text);
  return text;
}

// Login and terminal names come from the database and the configuration:
// inside the display texts they are shown, never taken as markup.
std::string htmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

constexpr const char* kNoCreation = "<b>Sem informações sobre a criação do registro.</b>";
constexpr const char* kNoEdit =
    "<b>Sem informações sobre edição.</b> Este registro parece nunca ter sido editado!";

// One half of the display: `format` with the terminal, the name and the time
// (day/month/year hour:minute:second), or `none` when no name was recorded.
int displayHalf(u_string& out, std::string_view name, std::string_view terminal, const RTCTime& t,
                const char* none, const char* format) {
  if (name.empty()) {
    out = none;
  } else {
    out.printf(format, htmlEscaped(terminal).c_str(), htmlEscaped(name).c_str(), t.day, t.month,
               t.year, t.hour, t.minute, t.second);
  }
  return cBD::kOk;
}

}  // namespace

// Filling the record ----------------------------------------------------------

void cBD::fillCreated(tpDBDadosPadrao& record) {
  // The database server's clock, so that rows written from several
  // computers order by one clock. Without a server the times stay.
  RTCTime now = record.data_criacao;
  if (Now(&now) == kOk) {
    record.data_criacao = now;
    record.data_edicao = now;
  }
  setCreator(record, id(), Nome(), TerminalNome());
  setEditor(record, id(), Nome(), TerminalNome());
}

void cBD::fillEdited(tpDBDadosPadrao& record) {
  RTCGetTime(&record.data_edicao);
  setEditor(record, id(), Nome(), TerminalNome());
}

void cBD::putCreated(tpDBDadosPadrao& record) {
  Query_PutValue("data_criacao", &record.data_criacao);
  Query_PutValue("criado_por_id", static_cast<int>(record.criado_por_id));
  Query_PutValue("criado_por", record.criado_por);
  Query_PutValue("criado_em", record.criado_em);
  putEdited(record);
}

void cBD::putEdited(tpDBDadosPadrao& record) {
  Query_PutValue("data_edicao", &record.data_edicao);
  Query_PutValue("editado_por_id", static_cast<int>(record.editado_por_id));
  Query_PutValue("editado_por", record.editado_por);
  Query_PutValue("editado_em", record.editado_em);
}

// Builder puts ----------------------------------------------------------------

// Without a record the puts fill a cleared one of their own.
int cBD::INSERT_DP() { return INSERT_DP(nullptr); }

int cBD::INSERT_DP(tpDBDadosPadrao* record) {
  tpDBDadosPadrao local{};
  tpDBDadosPadrao& r = record != nullptr ? *record : local;
  fillCreated(r);
  putCreated(r);
  return kOk;
}

int cBD::INSERT_DP(int id, const char* name, const char* terminal, tpDBDadosPadrao* record) {
  tpDBDadosPadrao local{};
  tpDBDadosPadrao& r = record != nullptr ? *record : local;
  RTCGetTime(&r.data_criacao);
  r.data_edicao = r.data_criacao;
  setCreator(r, id, name, terminal);
  setEditor(r, id, name, terminal);
  putCreated(r);
  return kOk;
}

int cBD::UPDATE_DP() { return UPDATE_DP(nullptr); }

int cBD::UPDATE_DP(tpDBDadosPadrao* record) {
  tpDBDadosPadrao local{};
  tpDBDadosPadrao& r = record != nullptr ? *record : local;
  fillEdited(r);
  putEdited(r);
  return kOk;
}

int cBD::UPDATE_DP(int id, const char* name, const char* terminal, tpDBDadosPadrao* record) {
  tpDBDadosPadrao local{};
  tpDBDadosPadrao& r = record != nullptr ? *record : local;
  RTCGetTime(&r.data_edicao);
  setEditor(r, id, name, terminal);
  putEdited(r);
  return kOk;
}

// SQL fragments -----------------------------------------------------------------

std::string cBD::literalOf(const char* text) {
  std::string literal;
  // Without a connection no literal can be made; the statement the fragment
  // belongs to cannot be sent either, so an empty text stands in.
  if (SqlLiteral(text != nullptr ? text : "", literal) != kOk) literal = "''";
  return literal;
}

int cBD::Inserir_NomeCampos_DadoPadrao_NovoRegistro(char* out) {
  if (out != nullptr) {
    std::strcat(out,
                "data_criacao,criado_por_id,criado_por,criado_em,data_edicao,editado_por_id,"
                "editado_por,editado_em");
  }
  return kOk;
}

int cBD::Inserir_DadoPadrao_NovoRegistro(char* out, tpDBDadosPadrao* record) {
  tpDBDadosPadrao local{};
  tpDBDadosPadrao& r = record != nullptr ? *record : local;
  fillCreated(r);
  if (out == nullptr) return kOk;
  std::string text =
      "'" + timeText(r.data_criacao) + "'," + std::to_string(static_cast<int>(r.criado_por_id)) +
      "," + literalOf(r.criado_por) + "," + literalOf(r.criado_em) + ",'" +
      timeText(r.data_edicao) + "'," + std::to_string(static_cast<int>(r.editado_por_id)) + "," +
      literalOf(r.editado_por) + "," + literalOf(r.editado_em);
  std::strcat(out, text.c_str());
  return kOk;
}

int cBD::Inserir_DadoPadrao_Atualizacao(char* out, tpDBDadosPadrao* record) {
  tpDBDadosPadrao local{};
  tpDBDadosPadrao& r = record != nullptr ? *record : local;
  fillEdited(r);
  if (out == nullptr) return kOk;
  std::string text = "data_edicao='" + timeText(r.data_edicao) +
                     "',editado_por_id=" + std::to_string(static_cast<int>(r.editado_por_id)) +
                     ",editado_por=" + literalOf(r.editado_por) +
                     ",editado_em=" + literalOf(r.editado_em) + " ";
  std::strcat(out, text.c_str());
  return kOk;
}

// Reading and display -----------------------------------------------------------

int cBD::Extrair_DadosPadrao(pg_result* r, tpDBDadosPadrao* record, int row) {
  if (record == nullptr) return kFail;
  *record = tpDBDadosPadrao{};
  ExtractDateTime(r, &record->data_criacao, "data_criacao", row);
  ExtractDateTime(r, &record->data_edicao, "data_edicao", row);
  record->criado_por_id =
      static_cast<uint32_t>(utils_atoi(GetString(r, row, "criado_por_id").c_str()));
  record->editado_por_id =
      static_cast<uint32_t>(utils_atoi(GetString(r, row, "editado_por_id").c_str()));
  // Longer values than the fields hold are cut, not refused: the row is
  // shown, whatever another client stored.
  const char* label = "Extrair_DadosPadrao";
  GetValue(r, row, "criado_por", record->criado_por, sizeof record->criado_por - 1, label, true);
  GetValue(r, row, "criado_em", record->criado_em, sizeof record->criado_em - 1, label, true);
  GetValue(r, row, "editado_por", record->editado_por, sizeof record->editado_por - 1, label, true);
  GetValue(r, row, "editado_em", record->editado_em, sizeof record->editado_em - 1, label, true);
  return kOk;
}

int cBD::DP_ExtrairStringDadosCriacao(const tpDBDadosPadrao* record, u_string& out) {
  if (record == nullptr) {
    out = kNoCreation;
    return kOk;
  }
  return displayHalf(out, fieldText(record->criado_por), fieldText(record->criado_em),
                     record->data_criacao, kNoCreation,
                     "<b>Criado em:</b> %s<br><b>Criado por:</b> %s<br><b>Data de criação:</b> "
                     "%02d/%02d/%04d %02d:%02d:%02d");
}

int cBD::DP_ExtrairStringDadosEdicao(const tpDBDadosPadrao* record, u_string& out) {
  if (record == nullptr) {
    out = kNoEdit;
    return kOk;
  }
  return displayHalf(out, fieldText(record->editado_por), fieldText(record->editado_em),
                     record->data_edicao, kNoEdit,
                     "<b>Editado em:</b> %s<br><b>Editado por:</b> %s<br><b>Data de edição:</b> "
                     "%02d/%02d/%04d %02d:%02d:%02d");
}
