#pragma once
// The client library's start-up and the configuration object of one client.
//
// The configuration comes from the installation's settings (zavt/settings.h):
//   client_id, client_name   the installation's client
//   db_conninfo              main database connection text (a secret)
//   db_conninfo_report       report connection text (a secret; the main one
//                            when unset)
//   hub_address              address of the client's hub
//   server_mode              "local", "nuvem1" or "nuvem2": the server type
//                            of the installation and the client's server mode
//   set_clock                whether the clock check may set the system clock
//
// Connection texts carry the database password: they are handed to the
// database layer and never put into JSON, status records, logs or prints.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zavt/log.h"

// The hub handle of the SDK; the configuration object only keeps it.
class cKORDEX_CMD;

// Readies the library under `name`: checks the settings above (a bad value
// ends start-up with exit code 78 and a line naming the setting) and starts
// the timer tick. 0 when ready, 1 when the timer tick could not be started.
int ZAVT_VANTOR_Init(const char* name);

// The check ZAVT_VANTOR_Init makes: true when the settings are usable,
// otherwise false with the setting's key and what is wrong with it.
bool ZAVT_VANTOR_CheckSettings(std::string* key, std::string* problem);

namespace ZAVT {

class zavt_vantor {
 public:
  // `load`: fill the object from the installation's settings; false leaves
  // everything but the client id empty.
  zavt_vantor(int clientId, bool load);
  zavt_vantor(const zavt_vantor&) = delete;
  zavt_vantor& operator=(const zavt_vantor&) = delete;

  int ClientId() const { return clientId_; }
  const std::string& ClientName() const { return clientName_; }
  // Connection texts for libpq (secrets).
  const std::string& ConnInfo() const { return connInfo_; }
  const std::string& ConnInfoReport() const { return connInfoReport_; }
  // Host and database name of the main connection text ("" when it names
  // none and the libpq environment gives none).
  const std::string& DatabaseHost() const { return databaseHost_; }
  const std::string& DatabaseName() const { return databaseName_; }
  // "local", "nuvem1" or "nuvem2".
  const std::string& ServerMode() const { return serverMode_; }
  // True when the clock check may set the system clock.
  bool SetClockAllowed() const { return setClock_; }

  // The hub address; the server may replace it (devices service lookup).
  std::string HubAddress() const;
  void SetHubAddress(const std::string& address);

  // The hub handle the server created for this client (null before).
  cKORDEX_CMD* HubHandle() const { return hub_.load(); }
  void SetHubHandle(cKORDEX_CMD* hub) { hub_.store(hub); }

  // Access-group directives ------------------------------------------------
  // A directive is a name and a text the client keeps for one access group
  // (groups are numbered by one byte); a group is known by its directive's
  // name. The store holds one JSON file per group,
  // <data_dir>/vantor-server/diretivas/<client id>/<group>.json, with the
  // group's "number", "name", "text" (or "text_base64" for a text that is
  // not UTF-8) and "mode". File names come from the group number alone.
  // A store folder not made yet is an empty store.
  enum DirectiveResult : int {
    kDirectiveFound = 0,
    // The data folder is missing, the store cannot be read, or a file in it
    // is not a directive: nothing can be said about the group.
    kDirectiveUnavailable = 1,
    kDirectiveNone = 6,  // no directive for the group, no group of that name
  };
  // The directive of `group` into `name` and `text`; both are emptied first.
  int DIRETIVA_Carregar(unsigned char group, std::string* name, std::string* text) const;
  // Stores the directive of `group` (null texts store ""), replacing the one
  // it had; a reader meets the old file or the new one, never a mix.
  // kDirectiveFound when stored, kDirectiveUnavailable otherwise.
  int DIRETIVA_Salvar(unsigned char group, const char* name, const char* text, int mode) const;
  // The lowest-numbered group whose directive bears `name`, compared as
  // DirectiveGroupKey forms both: kDirectiveFound with `group` set, or
  // kDirectiveNone. While any file cannot be read and no other matches,
  // kDirectiveUnavailable: a group the store cannot show is not said to be
  // missing.
  int DIRETIVA_Nome_Grupo(const char* name, int* group) const;
  // An access group's name as the store compares it, and as the per-group
  // login modules carry it: blanks trimmed at both ends, upper-cased
  // (utils_strupr).
  static std::string DirectiveGroupKey(const char* name);

  // Access-group lists ------------------------------------------------------
  // The text form of a list of access groups, as a media row keeps it in
  // `grupos` and the synchronisation reads it: group numbers (0 to 255)
  // separated by ';', "0;5;7". A hub user record holds at most
  // kGroupListMax groups, so the form holds no more: the reader takes the
  // first kGroupListMax fields of a longer text, and the writer writes the
  // first kGroupListMax numbers of a longer list.
  static constexpr int kGroupListMax = 20;
  // The groups of `text` into `groups` (emptied first), in their order. A
  // field that is not a group number (empty, "x", "300") is skipped. Returns
  // how many were read.
  static int GROUP_String2Vector(const char* text, std::vector<int>& groups);
  // The text of `groups`; numbers that are no group are left out.
  static std::string GROUP_Vector2String(const std::vector<int>& groups);

  // Backups -----------------------------------------------------------------
  // The path, without extension, of a new backup of this client's database
  // in `folder`: "<folder>/<database>-<client id>-YYYYMMDD-HHMMSS" (local
  // time; the database name with anything but letters, digits, '-' and '_'
  // written as '_'), with "-2", "-3", ... added while a file of that name,
  // or of that name and an extension, is in the folder.
  std::string VANTOR_BackupGerarNome(const std::string& folder) const;

  // The client's system configuration, without connection texts or any
  // other secret.
  nlohmann::json Sysconfig_GetJson() const;
  // Writes the configuration (no secrets) to the log at `level` (info at
  // start; the synchronisation pass, which prints it on every pass, asks for
  // debug), and to standard output while the console debug switch is on.
  void PrintInfo(vantor::log::Level level = vantor::log::Level::info) const;

 private:
  // Passes `result` through, logging the store's warning (with `why`) when it
  // starts failing and a line when it works again.
  int directiveOutcome(int result, const std::string& why) const;

  // Constant after construction.
  int clientId_;
  std::string clientName_;
  std::string connInfo_;
  std::string connInfoReport_;
  std::string databaseHost_;
  std::string databaseName_;
  std::string reportHost_;
  std::string reportDatabaseName_;
  std::string serverMode_;
  bool setClock_ = false;

  mutable std::mutex mutex_;
  std::string hubAddress_;  // guarded by mutex_
  // Whether the directive store failed at its last use: its warning is
  // logged when it starts failing, its recovery when it works again.
  mutable std::atomic<bool> directivesFailing_{false};
  std::atomic<cKORDEX_CMD*> hub_{nullptr};
};

}  // namespace ZAVT
