#pragma once
// The media-table upgrade (cVantorServer::tblMidiasUpgrade): media rows of
// earlier versions, which repeat their holder's data on every credential,
// are linked to the persons (tblpessoas) and vehicles (tblveiculos) of their
// unit, and each person's scattered notes, documents and groups are merged
// into all of that person's media rows (version 6).
//
// Four steps, run in this order by the driver, each a loop of batches that
// ends when its selection comes back empty: a row the step has handled
// leaves its selection, so the data itself is the progress and a failed run
// is taken up by the next. Each returns 0 when nothing is left, 40 when a
// statement failed (what was done before stays), and the consolidation 7
// when a selected row names no person.
//
// Names and plates read from rows reach statements as escaped literals made
// on the step's connection; column values go through the reader's setters,
// which store a single quote as a blank, so a look-up of a text the step
// wrote compares with that stored form.
#include <memory>
#include <string>

class cBD;
class cVantorServer;
namespace ZAVT {
class DataReader;
}

// The steps. With `lender` every statement runs on its connection, which is
// neither closed nor reopened; null: on one connection of the step's own.
//
// Persons: the media rows of a unit that carry no plate are grouped by name
// (trimmed, upper-cased), one tblpessoas row per name, and linked (`mpid`);
// rows without a name go to a person named after the unit. Media of unit 0
// that no hub holds are deleted first; those a hub holds are sent to removal.
int tblMidiasUpgrade_Criar_MPID(cVantorServer* server, cBD* lender = nullptr);
// Vehicles: plates are normalised, one tblveiculos row per plate of a unit,
// each plate's media rows linked (`mveicid`) and named after the vehicle; a
// holder's name on a vehicle row is kept first as a registration-only row.
int tblMidiasUpgrade_Criar_MVeicID(cVantorServer* server, cBD* lender = nullptr);
// Vehicle names: the rows of vehicles linked before the upgrade get the
// vehicle's name and go out to the hubs again.
int tblMidiasUpgrade_Veic_Formatar_Nome(cVantorServer* server, cBD* lender = nullptr);
// Version 6: each person's notes, documents, relationship and groups merged
// into every one of the person's rows, which are then stamped `versao` 6.
int tblMidiasUpgrade_CheckVersion_6(cVantorServer* server, cBD* lender = nullptr);

// The connection of one step: the lender's, or one the step opens (lazily,
// at its first statement) and closes at its end. Every reader of the step
// works on it.
class MediaUpgradeConnection {
 public:
  MediaUpgradeConnection(cVantorServer& server, cBD* lender, const char* step);
  ~MediaUpgradeConnection();
  MediaUpgradeConnection(const MediaUpgradeConnection&) = delete;
  MediaUpgradeConnection& operator=(const MediaUpgradeConnection&) = delete;
  void Connect(ZAVT::DataReader& reader);

 private:
  std::unique_ptr<cBD> own_;
  cBD* db_;
};

// The SQL expression of the code a medium takes when the upgrade changes
// what the hub holds of it (its person or vehicle, its groups): to send
// again, unless the row is on its way off the hub or off it
// (SINC_LEFT_THE_HUB_CODES: a revoked card must stay off), was refused by
// the hub for its content (it waits for someone to edit it), or its owner
// has left the hub (such a medium is never written to the hub, and a '0'
// it can never leave would hide that).
extern const std::string kMediaUpgradeResendCode;

// Writes `writer`'s column set (filled after InsertOrUpdateInit) into the
// rows of `table` that meet `condition`: how many rows it changed, or -1
// with `writer.error` set. A step counts what it changed, so a batch that
// changes nothing ends the step instead of being selected again forever.
int MediaUpgradeUpdate(ZAVT::DataReader& writer, const char* table, const std::string& condition);

// The form the reader's setters store a text in: every single quote a blank.
std::string MediaUpgradeStoredText(const std::string& text);

// The condition "`column` equals `text`" as the step compares a text it
// may have written itself: as given, or in its stored form. Made on
// `reader`'s connection; false with `reader.error` set.
bool MediaUpgradeTextEquals(ZAVT::DataReader& reader, const char* column, const std::string& text,
                            std::string* condition);

// A progress record {ret 3, date, func, line, desc} in the "task" channel.
void MediaUpgradeRecord(cVantorServer& server, const char* func, int line, const std::string& desc);
// The upgrade's road in the server's outage report: start-up and the task
// runner call it again after every failure, so a failure is told once while
// its reason lasts, and the run that goes through ends the outage.
inline constexpr const char* kMediaUpgradeRoad = "tblMidiasUpgrade";

// A failure: the record {ret, date, func, line, desc, "err": "ERRO: <func>
// <reason>"}, "<func>: <reason>" on the upgrade's road (kMediaUpgradeRoad,
// at error), and the retry pause. Returns `ret`.
int MediaUpgradeFailure(cVantorServer& server, int ret, const char* func, int line,
                        const std::string& desc, const std::string& reason);
