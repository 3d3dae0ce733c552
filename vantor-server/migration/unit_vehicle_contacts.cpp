#include "vantor-server/migration/unit_vehicle_contacts.h"

#include <string>

#include "platform/debug_printer.h"
#include "platform/media_types.h"
#include "utils/cBD.h"
#include "utils/owner_types.h"
#include "utils/pg_result.h"
#include "utils/vantor_contact.h"
#include "vantor-server/migration/contacts_migration.h"
#include "zavt/critical_error.h"
#include "zavt/log.h"
#include "zavt/system.h"
#include "zavt/u_string.h"

namespace {

constexpr const char* kMove = "tblusuarios_veic_contatos";
// The source the critical-error record names, as the suite's support knows it.
constexpr const char* kMoveSource = "midia_upgrade";
constexpr int kCriticalExitCode = -1;

// tblmidias.tipo of a medium that is only registered, never sent to a hub,
// and tblmidias.tipocadastro of a car.
constexpr int kRegistrationOnlyMedium = TIPO_MIDIA_SOMENTE_CADASTRO;
constexpr int kRegisteredCar = REGISTERED_CAR;

// The unit's texts are moved through fields of these sizes: a longer value
// cannot be carried over whole.
constexpr size_t kVehicleTextField = 50;
constexpr size_t kContactTextField = 256;

// contatos.options of an e-mail contact: which notices go to it.
constexpr int kNoticeParcels = 1;
constexpr int kNoticeSystem = 2;

struct UnitColumns {
  std::string make, model, colour, plate, phone, email, name;
  int noticeSystem = 0;
  int noticeParcels = 0;
};

// The notice flags are read when the unit's table has them (older databases
// do; this build's schema does not), else they count as not set.
constexpr const char* kReadUnit =
    "SELECT TRIM(veic_marca),TRIM(veic_modelo),TRIM(veic_cor),TRIM(veic_placa),"
    "TRIM(telefone),TRIM(email),"
    "COALESCE((to_jsonb(u)->>'email_aviso_sistema')::integer,0),"
    "COALESCE((to_jsonb(u)->>'email_aviso_encomenda')::integer,0),"
    "trim(nome||' '||sobrenome) FROM tblusuarios u WHERE id=";

bool fits(const std::string& text, size_t field) { return text.size() < field; }

class UnitMove {
 public:
  UnitMove(ZAVT::zavt_vantor& config, cBD& db, unsigned int unit)
      : config_(config), db_(db), unit_(unit) {}

  int run();

 private:
  bool read(UnitColumns& u);
  void moveVehicle(const UnitColumns& u);
  // Adds the contact unless the unit has one of that text; false when the
  // text does not fit (nothing done).
  bool moveContact(const char* what, const std::string& text, int kind, int flags,
                   const std::string& name);
  std::string literal(const std::string& text, int line);
  void refuse(const char* what, size_t field);
  [[noreturn]] void critical(int line, const std::string& reason);

  ZAVT::zavt_vantor& config_;
  cBD& db_;
  const unsigned int unit_;
  std::string final_ = " ";
};

int UnitMove::run() {
  UnitColumns u;
  if (!read(u)) return 0;
  moveVehicle(u);

  std::string name = u.name;
  // The name only labels the contacts: one too long for them is cut at a
  // character's end, the unit keeps it whole.
  if (!fits(name, kContactTextField)) {
    u_string cut = name;
    cut.truncate(kContactTextField - 1);
    name = cut;
  }
  std::string clear;
  if (moveContact("telefone", u.phone, u.phone.starts_with('9')   ? kContactPhone
                                       : u.phone.starts_with('7') ? kContactSecondCellular
                                                                  : kContactResidentialPhone,
                  0, name))
    clear += "telefone=''";
  const int flags = (u.noticeParcels != 0 ? kNoticeParcels : 0) |
                    (u.noticeSystem != 0 ? kNoticeSystem : 0);
  if (moveContact("email", u.email, kContactEmail, flags, name))
    clear += std::string(clear.empty() ? "" : ",") + "email=''";
  if (!clear.empty())
    final_ += "UPDATE tblusuarios SET " + clear + " where id=" + std::to_string(unit_) + ";\r\n";

  // The vehicle's insert and every emptying in one request: all or nothing.
  if (final_.find_first_not_of(' ') != std::string::npos && db_.exec2(final_.c_str()) < 0)
    critical(__LINE__, db_.GetError());
  return 0;
}

bool UnitMove::read(UnitColumns& u) {
  vantor::db::PgResult r;
  const std::string sql = kReadUnit + std::to_string(unit_) + ";";
  const int rows = db_.exec2(sql.c_str(), r.slot());
  if (rows < 0)
    LOGE("clienteid: %d %s: unidade %u nao lida: %s", config_.ClientId(), kMove, unit_,
         vantor::log::Excerpt(db_.GetError()).c_str());
  if (rows <= 0) return false;
  db_.GetValue(r.get(), 0, 0, &u.make);
  db_.GetValue(r.get(), 0, 1, &u.model);
  db_.GetValue(r.get(), 0, 2, &u.colour);
  db_.GetValue(r.get(), 0, 3, &u.plate);
  db_.GetValue(r.get(), 0, 4, &u.phone);
  db_.GetValue(r.get(), 0, 5, &u.email);
  u.noticeSystem = db_.GetInt(r.get(), 0, 6);
  u.noticeParcels = db_.GetInt(r.get(), 0, 7);
  db_.GetValue(r.get(), 0, 8, &u.name);
  return true;
}

void UnitMove::moveVehicle(const UnitColumns& u) {
  if (u.plate.empty()) return;
  if (!fits(u.make, kVehicleTextField) || !fits(u.model, kVehicleTextField) ||
      !fits(u.colour, kVehicleTextField) || !fits(u.plate, kVehicleTextField)) {
    refuse("veiculo", kVehicleTextField);
    return;
  }
  const std::string plate = literal(u.plate, __LINE__);
  const std::string unit = std::to_string(unit_);
  const int found = db_.BD_ExecCountQuery(
      ("SELECT count(*) FROM tblmidias WHERE user_id=" + unit + " AND veic_placa=" + plate).c_str());
  if (found < 0) critical(__LINE__, db_.GetError());
  final_ = "UPDATE tblusuarios SET veic_marca='',veic_modelo='',veic_cor='',veic_placa='' "
           "WHERE id=" + unit + ";\r\n";
  if (found == 0)
    final_ += "INSERT INTO tblmidias (user_id,tipo,tipocadastro,veic_cor,veic_marca,veic_modelo,"
              "veic_placa) VALUES (" + unit + "," + std::to_string(kRegistrationOnlyMedium) + "," +
              std::to_string(kRegisteredCar) + "," + literal(u.colour, __LINE__) + "," +
              literal(u.make, __LINE__) + "," + literal(u.model, __LINE__) + "," + plate +
              ");\r\n";
}

bool UnitMove::moveContact(const char* what, const std::string& text, int kind, int flags,
                           const std::string& name) {
  if (text.empty()) return true;
  if (!fits(text, kContactTextField)) {
    refuse(what, kContactTextField);
    return false;
  }
  // A run that stopped after this contact was added finds it: one contact per
  // text, whatever kind an earlier run or a client gave it.
  const std::string stored = literal(text, __LINE__);
  const bool email = kind == kContactEmail;
  const std::string count = "SELECT count(*) FROM contatos WHERE vid=" + std::to_string(unit_) +
                            " AND vtipo=" + std::to_string(kContactOfUnit) + " AND " +
                            (email ? "LOWER(TRIM(contato))=LOWER(" + stored + ")"
                                   : "TRIM(contato)=" + stored);
  const int found = db_.BD_ExecCountQuery(count.c_str());
  if (found < 0) critical(__LINE__, db_.GetError());
  if (found > 0) return true;
  if (VANTOR_CONTACT_Add(config_, &db_, unit_, kContactOfUnit, kind, flags, name.c_str(),
                         text.c_str(), "") != 0)
    critical(__LINE__, db_.GetError());
  return true;
}

std::string UnitMove::literal(const std::string& text, int line) {
  std::string out;
  if (db_.SqlLiteral(text, out) != cBD::kOk) critical(line, db_.GetError());
  return out;
}

void UnitMove::refuse(const char* what, size_t field) {
  LOGE("clienteid: %d %s: unidade %u: %s com texto de %zu bytes ou mais, nao movido; a coluna "
       "o mantem",
       config_.ClientId(), kMove, unit_, what, field);
}

void UnitMove::critical(int line, const std::string& reason) {
  LOGE("clienteid: %d %s: unidade %u: %s", config_.ClientId(), kMove, unit_,
       vantor::log::Excerpt(reason).c_str());
  DEBUG_Printf(DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(), kMove, line);
  DEBUG_Printf("ERRO....");
  VANTOR_ErroCritico_LogarSair(kMoveSource, kMove, line, kMove);
  ZAVT::sSystem::Exit(kCriticalExitCode, kMove, false);
}

}  // namespace

int tblusuarios_veic_contatos(ZAVT::zavt_vantor& config, cBD* db, unsigned int unit) {
  if (db == nullptr) return 0;
  return UnitMove(config, *db, unit).run();
}
