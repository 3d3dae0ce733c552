// The vehicles step of the media-table upgrade: the media rows that carry a
// plate get one vehicle per plate of their unit (tblveiculos), are linked to
// it and named after it; a holder's name on such a row is first kept as a
// registration-only row of its own, which the persons step then links.
#include <string>

#include "platform/media_types.h"
#include "utils/data_reader.h"
#include "utils/owner_types.h"
#include "vantor-server/migration/media_upgrade.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"

namespace {

constexpr const char* kVehiclesFunc = "tblMidiasUpgrade_Criar_MVeicID";
constexpr const char* kVehiclesDesc = "Verificando cadastros, agrupando ve\uFFFDculos";
constexpr const char* kVehiclesSplitDesc =
    "Verificando cadastros, agrupando ve\uFFFDculos: Erro separando cadastro pessoa e de "
    "ve\uFFFDculo";

// Fixed identifiers of the step's records.
constexpr int kVehiclesStartLine = 3221;
constexpr int kVehiclesPlatesLine = 3231;
constexpr int kVehiclesBatchLine = 3241;
constexpr int kVehiclesRowsLine = 3251;
constexpr int kVehiclesPersonLine = 3261;
constexpr int kVehiclesSplitLine = 3271;
constexpr int kVehiclesVehicleLine = 3281;
constexpr int kVehiclesLinkLine = 3291;
constexpr int kVehiclesStuckLine = 3295;

// tblmidias.tipocadastro of the holder kept from a vehicle row (a person),
// and of a vehicle of no kind of its own (a car).
constexpr int kHolderKind = REGISTERED_PERSON;
constexpr int kDefaultVehicleKind = REGISTERED_CAR;

// Plates of 7 or more characters are stored upper-cased, trimmed and without
// dashes, once; the rows already linked to a vehicle (1) are named by the
// vehicle-names step.
constexpr const char* kVehiclesNormalisePlates =
    "UPDATE tblmidias SET veic_placa=REPLACE(TRIM(UPPER(veic_placa)),'-',''),veicplatefmtok=1 "
    "WHERE length(veic_placa)>6 AND (veicplatefmtok!=1 AND veicplatefmtok!=2);";

// Up to 100 (plate, unit) pairs with rows not linked to a vehicle. Media of
// no unit are left out: the persons step sends them off the hub and deletes
// them. Linked rows leave the selection, so each batch starts at what is
// still to link.
// The last column is the plate as stored, as an SQL literal made by the
// database: the reader trims the texts it reads.
constexpr const char* kVehiclesBatch =
    "SELECT DISTINCT(veic_placa),user_id,quote_literal(veic_placa) FROM tblmidias WHERE "
    "length(veic_placa)>6 AND (mveicid=0 OR mveicid ISNULL) AND COALESCE(user_id,0)<>0 LIMIT "
    "100;";

// A vehicle's registration kind: car, motorcycle and the other vehicle
// kinds the clients may have stored stay; any other becomes car.
int vehicleKind(int kind) {
  // Kinds older clients stored for vehicles, which the kinds table does
  // not name.
  constexpr int kOtherVehicleKinds[] = {5, 6, 11};
  if (kind == REGISTERED_CAR || kind == REGISTERED_MOTORCYCLE) return kind;
  for (int vehicle : kOtherVehicleKinds)
    if (kind == vehicle) return kind;
  return kDefaultVehicleKind;
}

// Make, model and colour as a vehicle keeps them.
u_string vehicleText(u_string text) {
  text.toupper();
  text.trim_entire();
  return text;
}

class VehiclesStep {
 public:
  VehiclesStep(cVantorServer& server, cBD* lender)
      : server_(server), connection_(server, lender, kVehiclesFunc) {
    connection_.Connect(batch_);
    connection_.Connect(rows_);
    connection_.Connect(writer_);
  }

  int Run();

 private:
  int fail(int line, const char* desc, const std::string& reason) {
    return MediaUpgradeFailure(server_, kStatusDatabaseFailure, kVehiclesFunc, line, desc, reason);
  }
  // Links the row at `rows_`'s cursor to the vehicle of plate `plate` and
  // unit `unit`: 0 with `*linked` counting the row, or the step's result.
  int linkRow(const u_string& plate, int unit, int* linked);
  // Keeps the holder's name of the current row as a registration-only row,
  // unless the unit has a row without a plate of that name: 0, or the
  // step's result.
  int keepPerson(int unit);

  cVantorServer& server_;
  MediaUpgradeConnection connection_;
  ZAVT::DataReader batch_{kVehiclesFunc};
  ZAVT::DataReader rows_{kVehiclesFunc};
  ZAVT::DataReader writer_{kVehiclesFunc};
};

int VehiclesStep::keepPerson(int unit) {
  const u_string name = rows_.GetString("nome");
  // A row without a name carries no one to keep. A row this step named
  // already (linked and named) carries the vehicle's name, not a person's:
  // it is read again when its unit gets another medium of the same plate.
  u_string trimmed = name;
  if (trimmed.trim().empty()) return 0;
  if (rows_.GetString("mveicid").ToInt() > 0 && rows_.GetInt("veicplatefmtok") == 2) return 0;

  std::string sameName;
  if (!MediaUpgradeTextEquals(writer_, "nome", name, &sameName))
    return fail(kVehiclesPersonLine, kVehiclesDesc, writer_.error);
  const int found = writer_.execFmt(
      "SELECT id FROM tblmidias WHERE user_id=%d AND %s AND COALESCE(veic_placa,'')='' LIMIT 1",
      unit, sameName.c_str());
  if (found < 0) return fail(kVehiclesPersonLine, kVehiclesDesc, writer_.error);
  if (found > 0) return 0;

  // The whole row, but as a registration-only row of a person, with no
  // vehicle, number or hub record.
  rows_.InsertOrUpdate_ReadedRowToAnotherDataReader(writer_, true);
  for (const char* text : {"veic_placa", "veic_modelo", "veic_marca", "veic_cor", "digitado",
                           "descricao", "tipo_desc"})
    writer_.set(text, u_string());
  for (const char* number : {"mveicid", "mpid", "ns32_0", "ns32_1", "ns32_0c", "ns32_1c", "ns26c"})
    writer_.set(number, 0L);
  writer_.set("tipodet", 0);
  writer_.set("id_controladora", 0);
  writer_.set("tipo", static_cast<int>(TIPO_MIDIA_SOMENTE_CADASTRO));
  writer_.set("tipocadastro", kHolderKind);
  const int id = writer_.Insert("tblmidias");
  if (id <= 0)
    return fail(kVehiclesSplitLine, kVehiclesSplitDesc,
                writer_.error.empty() ? "id negativo" : writer_.error);
  LOGD("clienteid: %d %s: midia %d da pessoa de %d", server_.clientId, kVehiclesFunc, id,
       rows_.GetInt("id"));
  return 0;
}

int VehiclesStep::linkRow(const u_string& plate, int unit, int* linked) {
  const int id = rows_.GetInt("id");
  const int kind = vehicleKind(rows_.GetInt("tipocadastro"));
  const u_string make = vehicleText(rows_.GetString("veic_marca"));
  const u_string model = vehicleText(rows_.GetString("veic_modelo"));
  const u_string colour = vehicleText(rows_.GetString("veic_cor"));

  if (const int r = keepPerson(unit); r != 0) return r;

  // The vehicle of the plate as the group gave it; the first row of a new
  // one gives it its make, model and colour.
  std::string samePlate;
  if (!MediaUpgradeTextEquals(writer_, "placa", plate, &samePlate))
    return fail(kVehiclesVehicleLine, kVehiclesSplitDesc, writer_.error);
  int vehicle =
      writer_.execFmtGetId("SELECT id FROM tblveiculos WHERE uid=%d AND %s ORDER BY id LIMIT 1",
                           unit, samePlate.c_str());
  if (vehicle == 0) {
    writer_.InsertOrUpdateInit();
    writer_.set("uid", static_cast<long>(unit));
    writer_.set("placa", plate);
    writer_.set("marca", make);
    writer_.set("modelo", model);
    writer_.set("cor", colour);
    writer_.set("tipocadastro", kind);
    writer_.setNow("dtcriacao");
    vehicle = writer_.Insert("tblveiculos");
  }
  if (vehicle <= 0)
    return fail(kVehiclesVehicleLine, kVehiclesSplitDesc,
                writer_.error.empty() ? "id negativo" : writer_.error);

  u_string normalised = plate;
  normalised.trim_entire();
  normalised.toupper();
  normalised.replace("-", "");
  u_string name;
  name.printf("Ve\uFFFDculo: %s %s %s %s", normalised.c_str(), make.c_str(), model.c_str(),
              colour.c_str());
  writer_.InsertOrUpdateInit();
  writer_.set("nome", name);
  writer_.set("mveicid", static_cast<long>(vehicle));
  writer_.set("veicplatefmtok", 2);
  writer_.set("veic_placa", normalised);
  writer_.set("veic_modelo", model);
  writer_.set("veic_marca", make);
  writer_.set("veic_cor", colour);
  writer_.set("mpid", 0L);
  writer_.set("tipocadastro", kind);
  // The hub files a medium under its person or its vehicle: a row that
  // changes hands goes to the hub again (one this step linked before, read
  // again for a new medium of its plate, stays as it is).
  writer_.setRaw("sinc", "CASE WHEN COALESCE(tblmidias.mpid,0)<>0 OR "
                         "COALESCE(tblmidias.mveicid,0)<>" +
                             std::to_string(vehicle) + " THEN " + kMediaUpgradeResendCode +
                             " ELSE tblmidias.sinc END");
  const int changed = MediaUpgradeUpdate(writer_, "tblmidias", "id=" + std::to_string(id));
  if (changed < 0) return fail(kVehiclesLinkLine, kVehiclesSplitDesc, writer_.error);
  *linked += changed;
  return 0;
}

int VehiclesStep::Run() {
  MediaUpgradeRecord(server_, kVehiclesFunc, kVehiclesStartLine, kVehiclesDesc);
  if (writer_.exec(kVehiclesNormalisePlates) < 0)
    return fail(kVehiclesPlatesLine, kVehiclesDesc, writer_.error);

  for (;;) {
    const int groups = batch_.exec(kVehiclesBatch);
    if (groups < 0) return fail(kVehiclesBatchLine, kVehiclesDesc, batch_.error);
    if (groups == 0) return 0;
    LOGD("clienteid: %d %s: %d placas", server_.clientId, kVehiclesFunc, groups);

    int linked = 0;
    std::string first;
    while (batch_.Read()) {
      const u_string plate = batch_.GetString(0);
      const int unit = batch_.GetInt(1);
      if (first.empty()) first = "UID: [" + std::to_string(unit) + "] PLACA: " + plate;
      // The rows by the plate as stored, so a plate with a blank or a tab
      // at its end finds its rows.
      if (rows_.execFmt("SELECT * FROM tblmidias WHERE user_id=%d AND veic_placa=%s ORDER BY id",
                        unit, batch_.GetString(2).c_str()) < 0)
        return fail(kVehiclesRowsLine, kVehiclesDesc, rows_.error);
      while (rows_.Read())
        if (const int r = linkRow(plate, unit, &linked); r != 0) return r;
    }
    // Every pair of a batch has a row to link, unless something keeps it
    // from changing: the same pairs would come back forever.
    if (linked == 0)
      return fail(kVehiclesStuckLine, kVehiclesDesc,
                  "nenhuma m\u00EDdia ligada a ve\u00EDculo, " + first);
  }
}

}  // namespace

int tblMidiasUpgrade_Criar_MVeicID(cVantorServer* server, cBD* lender) {
  VehiclesStep step(*server, lender);
  return step.Run();
}
