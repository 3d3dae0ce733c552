#pragma once
// cBD: one PostgreSQL connection for one database operation.
//
// Users create one object per operation, named after it, run statements
// through it and let it go at the end, which closes the connection. The
// connection opens lazily at the first statement; a connection found broken is
// replaced once, at the next statement. An object belongs to one thread at a
// time.
//
// Text in memory is UTF-8, and so is every database session: statements go
// out and results come back as they are, and the server converts for a
// database in another encoding (LATIN1 on the suite's installations). A
// statement holding a character the database cannot hold fails with the
// server's own error, for that statement only, and LastSqlState tells it
// apart (vantor::db::IsEncodingError); nothing is ever stored corrupted. The
// one substitution made here: U+FFFD is sent as '?' on every database.
//
// Text from outside the program goes into a statement only through
// SqlLiteral / SqlIdentifier, which escape it on the live connection.
//
// Results (`pg_result*`) handed out by the executors belong to the caller,
// who frees them with resClear.
#include <libpq-fe.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtc_time.h"
#include "utils/audit_record.h"
#include "utils/login_record.h"
#include "utils/pg_result.h"
#include "zavt/u_string.h"

class cBD {
 public:
  // Result codes of the whole class (the executors that count rows return the
  // count or -1 instead).
  enum : int {
    kOk = 0,
    kFail = 1,
    kNotFound = 6,      // no such row, value absent or not a number, key not found
    kBadDate = 7,       // date text of the wrong shape; query failed (Now)
    kNoConnection = 21, // Now
    kTooLong = 25,      // a bounded text reader met a value longer than allowed
  };
  static constexpr int kNoPhoto = 7;  // Image_Load: no such photo row
  // Image_Load's reason for a row without bytes (null or empty): no file,
  // and nothing went wrong.
  static constexpr const char* kEmptyPhoto = "Foto vazia";

  // The application name every connection of the server gives the database
  // (pg_stat_activity.application_name) unless its connection text names
  // another.
  static constexpr const char* kApplicationName = "vantor-server";

  // Construction and connection ------------------------------------------
  cBD();                                // no connection text (prints a warning)
  explicit cBD(const char* connText);
  cBD(const char* connText, int unused);
  // The second text names the creating operation; it is not kept.
  cBD(const char* connText, const char* creator);
  ~cBD();
  cBD(const cBD&) = delete;
  cBD& operator=(const cBD&) = delete;

  void startup();
  void SetStrConn(const char* connText);

  // The open connection or null (error text in GetError()). A non-zero
  // `fresh` closes the held connection and opens a new one; the second
  // argument is not used (callers pass 2).
  pg_conn* Connect(int fresh, int unused);
  // Adopts a connection opened elsewhere and checks it as Connect(0, 2) does.
  pg_conn* Connect(pg_conn* conn);
  void DBClose();
  void DBClose(pg_conn* conn);
  // The database sessions the objects of this process have opened so far
  // (each costs the database a TLS handshake, a login and a new backend).
  static uint64_t ConnectionsOpened();
  // The per-statement set-up text; empty in this system.
  void MontarDadosConexao(char* buffer);
  void SetarDadosConexao(pg_conn* conn);

  // Execution ---------------------------------------------------------------
  // One attempt; the result (null when nothing could be sent) is the
  // caller's. A non-zero `noPrefix` leaves out the set-up text.
  [[nodiscard]] pg_result* exec(const char* text, int noPrefix = 0);
  // Null without sending anything when the text is empty.
  [[nodiscard]] pg_result* exec(u_string& text);
  // Queued statements appended, then exec. Returns the row count (0 for a
  // command) or -1. With a slot the result is handed over on success and
  // freed (slot null) on failure; without one it is always freed.
  [[nodiscard]] int exec2(const char* text, pg_result** slot = nullptr);
  // exec2 tried up to `tries` times (at least once), 4 s apart.
  [[nodiscard]] int exec3(const char* text, pg_result** slot, int tries);
  // exec without the set-up text and without the queued statements.
  [[nodiscard]] int exec4(const char* text, pg_result** slot = nullptr);
  static void resClear(pg_result** result);
  // Runs `text`, whose values are its parameters $1, $2, ... (`values`:
  // UTF-8 texts the server reads as the types the statement gives them; no
  // value is ever part of the text), as the prepared statement `name` of the
  // connection: parsed and planned once per connection, not at every call.
  // One name stands for one text in the whole program. Returns the row
  // count (0 for a command) or -1, and hands the result over as exec2 does;
  // the queued statements are not sent with it.
  [[nodiscard]] int execPrepared(const char* name, const char* text,
                                 const std::vector<std::string>& values,
                                 pg_result** slot = nullptr);

  // One statement of a pipeline (execPipeline): the connection's prepared
  // statement `name` (prepared first where the connection does not have it)
  // run with `values` as its parameters $1, $2, ...; with an empty name,
  // `text` is sent with them and not kept. A call made by WriteCall is named
  // by the pipeline after its text.
  struct PipelineCall {
    std::string name;
    std::string text;
    std::vector<std::string> values;
    bool namedByText = false;
  };
  // `sql`, one INSERT, UPDATE or DELETE with its values written into it, as
  // a pipeline call: its values as parameters (utils/statement_parameters.h),
  // prepared under a name the connection keeps for its text, so that every
  // later row of the same shape skips parsing and planning. A text that
  // cannot be taken apart is sent as it is.
  static PipelineCall WriteCall(std::string_view sql);
  // Sends the calls together and then reads their results: one round trip
  // instead of one per statement. They run in order, in one transaction (the
  // one the session has open, else the server's implicit one), so when one
  // fails none of them changes anything. Returns -1 when every call ran, with
  // their results in `results` (when given), else the
  // index of the first call that failed (GetError and LastSqlState give its
  // error), with no results; the calls after it did not run.
  [[nodiscard]] int execPipeline(const std::vector<PipelineCall>& calls,
                                 std::vector<vantor::db::PgResult>* results);

  // Calls sent by sendPipeline whose results are not read yet. While they
  // are pending the connection stays in pipeline mode: the next use of it
  // must read them, by execPipeline with them as `before` or by
  // finishPipeline, on this object or another on the same connection.
  struct SentPipeline {
    bool pending() const { return conn != nullptr; }
    // Once read: -1 when every call ran, else the first that failed, with
    // its error and SQLSTATE.
    int failed = -1;
    std::string error;
    std::string sqlState;

    pg_conn* conn = nullptr;
    cBD* owner = nullptr;  // whose list of prepared statements they use
    std::vector<PipelineCall> calls;
    struct Sent {
      size_t call;
      std::string prepares;  // the name a preparation makes; empty for the call itself
    };
    std::vector<Sent> sent;
    bool queued = true;
    bool synced = false;
  };
  // Sends the calls as execPipeline does, in a transaction of their own,
  // without waiting for them: the database runs them while the caller goes
  // on. -1 when they were sent (`out` pending); else nothing is pending and
  // the index of the call that could not be sent (the connection broke),
  // its error in `out` and here.
  [[nodiscard]] int sendPipeline(std::vector<PipelineCall> calls, SentPipeline* out);
  // execPipeline behind calls sent before (`before`, pending): `calls` are
  // sent, then what became of `before` is read into it, then `calls` run as
  // execPipeline says, in a transaction of their own, after `before`'s.
  // When `before` has to be sent again (its session lost its prepared
  // statements), `calls` run again after it.
  [[nodiscard]] int execPipeline(const std::vector<PipelineCall>& calls,
                                 std::vector<vantor::db::PgResult>* results, SentPipeline* before);
  // Reads what became of calls sent before (`sent.failed`, and returned).
  [[nodiscard]] int finishPipeline(SentPipeline* sent);

  // Statements sent behind the text of the next exec2, each after a line
  // feed, and then forgotten.
  void QueueStatement(std::string statement);
  void ClearQueuedStatements();
  size_t QueuedStatementCount() const { return queued_.size(); }

  const char* GetError() const { return error_.c_str(); }
  // The SQLSTATE of the last statement this object sent, when the server
  // refused it ("42P01", ...; utils/sql_state.h tells the classes apart).
  // Empty after a statement that succeeded and when nothing was sent (no
  // connection).
  const std::string& LastSqlState() const { return sqlState_; }
  static const char* GetRetDescription(int status);

  // Safe forms for text from outside ----------------------------------------
  // `text` (UTF-8) as an escaped SQL string literal, quotes included, or as a
  // quoted identifier, made on the live connection (opened if needed).
  // 0 with `out` set; 1 with the error text set (no connection, a zero byte
  // inside the text).
  [[nodiscard]] int SqlLiteral(std::string_view text, std::string& out);
  [[nodiscard]] int SqlIdentifier(std::string_view text, std::string& out);

  // One-statement queries ----------------------------------------------------
  [[nodiscard]] int BD_ExecCountQuery(const char* query);
  [[nodiscard]] unsigned int BD_NextSequency(const char* sequence);
  [[nodiscard]] int Now(RTCTime* time);
  [[nodiscard]] int VersionNumber();
  [[nodiscard]] int TriggerExists(const char* name);

  // Cell readers -----------------------------------------------------------
  // Rows from 0; columns by number or by name. Numbers are read only when
  // the cell starts with a digit, '-' or '+'.
  int GetValue(pg_result* r, int row, int col, int* out);
  int GetValue(pg_result* r, int row, const char* col, int* out);
  int GetValue(pg_result* r, int row, int col, unsigned int* out);
  int GetValue(pg_result* r, int row, const char* col, unsigned int* out);
  int GetValue64(pg_result* r, int row, int col, unsigned long* out);
  int GetValue64(pg_result* r, int row, const char* col, unsigned long* out);
  int GetValue(pg_result* r, int row, int col, unsigned short* out);
  int GetValue(pg_result* r, int row, const char* col, unsigned short* out);
  int GetValue(pg_result* r, int row, int col, unsigned char* out);
  int GetValue(pg_result* r, int row, const char* col, unsigned char* out);
  int GetValueFloat(pg_result* r, int row, int col, float* out);
  int GetValueFloat(pg_result* r, int row, const char* col, float* out);
  int GetInt(pg_result* r, int row, const char* col);
  int GetInt(pg_result* r, int row, int col);

  // Text readers: trimmed UTF-8. 0; 6 no row; 7 no such column.
  int GetValue(pg_result* r, int row, int col, u_string& out);
  int GetValue(pg_result* r, int row, const char* col, u_string& out);
  int GetValue(pg_result* r, int row, const char* col, std::string* out);
  int GetValue(pg_result* r, int row, int col, std::string* out);
  u_string GetString(pg_result* r, int row, const char* col);
  u_string GetString(pg_result* r, int row, int col);

  // Bounded text readers into a character buffer. By name, `size` is the
  // largest number of bytes accepted (the buffer holds size + 1); by number,
  // `size` is the buffer size (at most size - 1 bytes are kept). A longer
  // value is cut when `cut` is true; otherwise the reader logs the mismatch
  // naming `label` and the column and returns 25 with an empty buffer, and
  // the caller decides what to do.
  int GetValue(pg_result* r, int row, const char* col, char* out, unsigned int size,
               const char* label, bool cut);
  int GetValue(pg_result* r, int row, int col, char* out, unsigned int size, const char* label,
               bool cut);

  // Date-time readers.
  int GetValue(pg_result* r, int row, int col, RTCTime* out);
  int GetValue(pg_result* r, int row, const char* col, RTCTime* out);
  int ExtractDateTime(pg_conn* conn, pg_result* r, RTCTime* out, int col, int row);
  int ExtractDateTime(pg_conn* conn, pg_result* r, RTCTime* out, const char* col, int row);
  // Has the server interpret a date-time text; closes the connection after.
  int ExtractDateTime(RTCTime* out, const char* text);
  // The same for the text of a named cell, on the open connection.
  int ExtractDateTime(pg_result* r, RTCTime* out, const char* col, int row);

  int GetLength(pg_result* r, int row, int col);
  static int Time2String(RTCTime* time, char* out);

  // Configuration table tblconfig ----------------------------------------
  // Sections and keys match by trimmed, case-insensitive equality.
  [[nodiscard]] int CheckTableConfig();
  // Creates the terminals table zavt_terminais (an id and its index) when a
  // probe of it fails, for the suite's programs that register their
  // terminals there. 0 when it is there or was made; 1 on failure.
  [[nodiscard]] int CheckTableTerminais();
  int ConfigRead(const char* section, const char* key, const char* def, char* out,
                 unsigned int size);
  int ConfigRead(const char* section, const char* key, int def, int* out);
  int ConfigRead(const char* section, const char* key, unsigned int def, unsigned int* out);
  int ConfigRead(const char* section, const char* key, unsigned short def, unsigned short* out);
  int ConfigRead(const char* section, const char* key, unsigned int def, unsigned char* out);
  int ConfigRead(const char* section, const char* key, float def, float* out);
  int ConfigRead(const char* section, const char* key, const char* def, u_string& out);
  u_string ConfigRead(const char* section, const char* key, u_string def);
  int ConfigRead(const char* section, const char* key, RTCTime* out);
  // 0, or the libpq status of the failed statement (7 for most failures).
  [[nodiscard]] int ConfigSave(const char* section, const char* key, const char* value);
  [[nodiscard]] int ConfigSave(const char* section, const char* key, int value);
  [[nodiscard]] int ConfigSave(const char* section, const char* key, unsigned int value);
  [[nodiscard]] int ConfigSave(const char* section, const char* key, unsigned short value);
  [[nodiscard]] int ConfigSave(const char* section, const char* key, unsigned char value);
  [[nodiscard]] int ConfigSave(const char* section, const char* key, float value);
  [[nodiscard]] int ConfigSave(const char* section, const char* key, RTCTime* value);
  // Removes every row of the key; 0 (also when there was none), or the
  // libpq status of the failed statement.
  [[nodiscard]] int ConfigDelete(const char* section, const char* key);
  void ExibirTelaConfiguracao() {}
  int Show() { return 1; }

  bool TraceOn() const { return trace_ != 0; }

  // Statement builder ----------------------------------------------------------
  // Columns are kept lower-cased and trimmed, in the order of their first
  // put; each value is held as ready SQL text. Text values are UTF-8 like
  // everything in memory and the session.
  int find_collum(const char* name);  // 1-based, 0 when absent
  void Query_Mount_Init();
  int Query_GetValue(const char* name, std::string* value);  // 0, or 6 with ""
  int Query_PutValueRAW(const char* name, const char* value);
  // Quoting puts: every single quote of the text becomes a blank.
  int Query_PutValue(const char* name, const char* value);
  int Query_PutValue(const char* name, u_string& value);
  int Query_PutValue(const char* name, std::string value);
  int Query_PutValue_MaxLength(const char* name, const char* value, int maxLength);
  int Query_PutValue(const char* name, int value);
  int Query_PutValue64(const char* name, unsigned long long value);
  int Query_PutValueFloat(const char* name, float value);
  int Query_PutValue(const char* name, RTCTime* value);  // 1 for a null record
  int Query_PutDateTimeNow(const char* name);            // 1 for a null name
  int Query_Mount_INSERT(const char* table, std::string* text);
  int Query_Mount_INSERT(const char* table, u_string& text);
  int Query_Mount_UPDATE(const char* table, std::string* text);
  int Query_Mount_UPDATE(const char* table, u_string& text);
  // 0 success, 1 failure (error text set). Both close the connection after
  // the statement; a borrowed connection is only let go, never closed.
  [[nodiscard]] int Exec_INSERT(const char* table, std::string* text, unsigned* id, int audit,
                                u_string sequence);
  [[nodiscard]] int Exec_UPDATE(const char* table, std::string* text, unsigned id, int audit);
  [[nodiscard]] int Exec_INSERT_OR_UPDATE(const char* table, unsigned* id, int audit);
  size_t QueryColumnCount() const { return queryColumns_.size(); }

  // Modes the data reader sets ------------------------------------------------
  // Statements are built but not sent; without terminator a captured INSERT
  // gets no ";" and line feed.
  void SetCaptureMode(bool capture, bool noTerminator);
  bool CaptureMode() const { return capture_ != 0; }
  void SetInsertFromSelect(bool on) { insertFromSelect_ = on ? 1 : 0; }
  void SetSkipSetup(bool on) { skipSetup_ = on ? 1 : 0; }
  // Uses the connection of `lender` (which must outlive this object) instead
  // of one of its own. The borrower never closes, replaces or reconnects it:
  // its closes only let go of the handle, and a broken lent connection is a
  // failure of the statement. A lender without an open connection opens its
  // own at the borrower's first statement.
  void BorrowConnection(cBD& lender);
  bool IsShared() const { return shared_ != 0; }
  // Whether the connection this object uses (the lender's, for a borrower)
  // is open and was not found broken by its last statement: after a failed
  // statement, false tells a database that went away from one that refused
  // the statement. Opens and replaces nothing.
  bool ConnectionUsable() const;

  // Login and terminal ---------------------------------------------------------
  // The login this object acts for (0 and an empty name until one is set)
  // and the computer it runs on (empty until set). The audit columns name
  // them as creator and editor.
  int id() const { return login_.id; }
  // With a buffer (at least 201 bytes): the name copied into it, cut to 200
  // bytes; without: the object's own text.
  const char* Nome(char* buffer = nullptr) const;
  // With a buffer (at least 51 bytes): the login text cut to 50 bytes.
  const char* login(char* buffer = nullptr) const;
  // With a buffer (at least 256 bytes): the name copied into it; without:
  // the object's own text.
  const char* TerminalNome(char* buffer = nullptr) const;
  // The local id of this computer: always 0.
  int TerminalLocalId() const { return 0; }
  // A copy of the whole login record (the plain password included).
  void Dados(tpLogin* out) const;
  void Limpar() { login_.id = 0; }
  // The object acts as the server itself: name "SISTEMA", description
  // "LOGIN DO SISTEMA", terminal "SERVIDOR/SISTEMA".
  void SetModoSistema();

  // Logins: tables zavt_login, zavt_login_grupos, zavt_login_modulos and
  // zavt_login_grupo_permissao ------------------------------------------------
  // The digest a login's password is stored as (senha2), which the suite's
  // clients compare: MD5, 32 lower-case hex digits and a terminator into
  // `out` (33 bytes). 0; 1 without a buffer.
  int CriptoSenha(const char* text, char* out);
  // The login check. 0: logged in (this object's login record and
  // permissions loaded); 6: wrong login or password (never which of the
  // two); 1: the database could not be asked. The administrator login
  // "admin" is created, once, by a check of "admin" with the password of the
  // setting admin_default_password while no "admin" exists. The third
  // argument is not used.
  [[nodiscard]] int Verifica(const char* loginText, const char* password, const char* unused);
  // Saves a login: an update of the row `record->id`, or a new row when the
  // id is 0. The password changes only when the record carries a plain
  // password, and only this object's own login or a login with every
  // permission may change another's. Needs a logged-in login, except for
  // the first "admin" with the default password. 0 saved; 1 refused or
  // failed (error text set).
  [[nodiscard]] int Salvar(tpLogin* record);
  // Loads a login by id (or, with id 0, by login text) into `record`, and
  // its groups and modules into this object's permission lists; this
  // object's login id becomes 0 unless `record` is its own record. 0; 6 no
  // such login; 1 no login text or a failed query. Closes the connection.
  [[nodiscard]] int Carregar(tpLogin* record);
  // Fills `record` from row 0 of a zavt_login result; the plain password is
  // cleared. 0; 1 without a row.
  int PassaDadosBdVariavel(tpLogin* record, pg_result* r);

  // Permissions of the loaded login (Carregar) --------------------------------
  // The module id: 0 granted (every permission, or the module in the
  // login's list), 1 not. The second argument is not used.
  [[nodiscard]] int Permissao(int module, int unused);
  // Whether the loaded login may use the module of that name: always 0
  // (granted); nothing is read. The second argument is not used.
  int Permissao(const char* module, int unused);
  int Permissao(u_string& module, int unused);
  // Loads login `loginId` on a connection of its own and answers the name
  // form there: always 0.
  int Permissao(const char* module, int unused, int loginId);
  // Lower-cases `group` in place; 0 when the login's groups text names it
  // (letter case ignored), else 1.
  int VerificaGrupo(char* group);
  // Grants the module to the group (both must exist): 0, or 1.
  [[nodiscard]] int Permissao_Salvar(int group, int module);
  // Takes every module from the group: 0, or 1 when the statement failed.
  [[nodiscard]] int Permissao_ApagarTudo(int group);
  bool TodasPermissoes() const { return allPermissions_ != 0; }
  const std::vector<int32_t>& GrupoIds() const { return groupIds_; }
  const std::vector<u_string>& GrupoNomes() const { return groupNames_; }
  const std::vector<int32_t>& ModuloIds() const { return moduleIds_; }
  const std::vector<u_string>& ModuloNomes() const { return moduleNames_; }

  // Group and module lookups: 0 found, 1 not found or the query failed
  // (output untouched). By name, a group matches ignoring letter case, a
  // module exactly.
  int Grupo(int id, u_string& name);
  int Grupo(int id, char* name, unsigned int size);
  int Grupo(int* id, const char* name);
  int Modulo(int id, u_string& name);
  int Modulo(int id, char* name, unsigned int size);
  int Modulo(int* id, const char* name);

  // Local files of the data folder: config.ini and log.txt ---------------------
  // Null: the ini and log paths become "config.ini" and "log.txt" in the
  // data folder (setting data_dir), 0. A file name is refused (1) and
  // changes nothing.
  int setIniFile(const char* name);
  const std::string& IniFile() const { return iniPath_; }
  const std::string& LogFile() const { return logPath_; }
  // Values of the ini file; a missing file or key gives the default. 0.
  int IniRead(const char* section, const char* key, const char* def, char* out,
              unsigned int size);
  int IniRead(const char* section, const char* key, const char* def, u_string& out);
  int IniRead(const char* section, const char* key, int def, int* out);
  int IniRead(const char* section, const char* key, unsigned short def, unsigned short* out);
  int IniRead(const char* section, const char* key, unsigned int def, unsigned int* out);
  // 0 written; 1 when the file cannot be written or a text holds a line
  // break (logged).
  int IniWrite(const char* section, const char* key, const char* value);
  int IniWrite(const char* section, const char* key, int value);
  // With the log switch on, appends one line "[dd/mm/yyyy hh:mm:ss-mmmm]
  // text" to the text log. 0 written or switch off; 1 when the log cannot
  // be opened or written (logged once until it works again).
  int LogAdd(const char* text);
  void LogEnable(int on) { logSwitch_ = on != 0 ? 1u : 0u; }

  // One file into another through zlib: the ZLIB_Result of zavt/zlib_file.h.
  int Compress(const char* source, const char* target);
  int Compress(u_string& source, u_string& target);
  int DeCompress(const char* source, const char* target);
  int DeCompress(u_string& source, u_string& target);

  // Audit columns -----------------------------------------------------------
  // As builder puts (each returns 0 and fills the record, when one is given,
  // with what it put). The INSERT forms put all eight columns, creator equal
  // to editor; the UPDATE forms only the four edit columns. Without
  // arguments: the object's login and terminal, the INSERT times from the
  // database server (left as the record held them when it cannot be asked),
  // the UPDATE time from the local clock. With an id, a name and a terminal:
  // those, and the local clock.
  int INSERT_DP();
  int INSERT_DP(tpDBDadosPadrao* record);
  int INSERT_DP(int id, const char* name, const char* terminal, tpDBDadosPadrao* record);
  int UPDATE_DP();
  int UPDATE_DP(tpDBDadosPadrao* record);
  int UPDATE_DP(int id, const char* name, const char* terminal, tpDBDadosPadrao* record);

  // As SQL fragments appended to `out` (each returns 0). The caller's buffer
  // must hold kDadoPadraoFragmentMax more bytes. The values are filled as
  // INSERT_DP(record) and UPDATE_DP(record) fill them; texts go in as
  // escaped literals.
  static constexpr size_t kDadoPadraoFragmentMax = 2048;
  // "data_criacao,criado_por_id,...,editado_em"
  int Inserir_NomeCampos_DadoPadrao_NovoRegistro(char* out);
  // The eight values in that order, separated by commas.
  int Inserir_DadoPadrao_NovoRegistro(char* out, tpDBDadosPadrao* record);
  // "data_edicao=...,editado_por_id=...,editado_por=...,editado_em=... "
  int Inserir_DadoPadrao_Atualizacao(char* out, tpDBDadosPadrao* record);

  // Reads the eight columns of `row` (by name) into the record: the times
  // as the server interprets them, names and terminals trimmed. A column the
  // result lacks leaves its field zero or empty. 0; 1 for a null record.
  int Extrair_DadosPadrao(pg_result* r, tpDBDadosPadrao* record, int row);
  // The creation or edit half as a short HTML text for display; names and
  // terminals are HTML-escaped. 0.
  int DP_ExtrairStringDadosCriacao(const tpDBDadosPadrao* record, u_string& out);
  int DP_ExtrairStringDadosEdicao(const tpDBDadosPadrao* record, u_string& out);

  // Dynamic field values: table tblcampos --------------------------------------
  // Lists of the values seen in free-text fields, one list per pair of keys.
  // Keys and values are lower-cased and trimmed before use; keys match the
  // stored ones trimmed and lower-cased.
  // The list, in ascending order: 0 with one value or more, 1 with none, or
  // the libpq status number of the failed query.
  int CAMPO_DINAMICO_Ler(const char* key1, const char* key2, std::vector<std::string>* values);
  // Removes the list. 0.
  int CAMPO_DINAMICO_Limpar(const char* key1, const char* key2);
  // Adds the value to the list unless the list holds it already (compared
  // trimmed and lower-cased). 0 for an empty or known value; otherwise the
  // libpq status number of the lookup: 2 when it found nothing and the value
  // was added; a failed lookup still adds it.
  int CAMPO_DINAMICO_Salvar(const char* key1, const char* key2, const char* value);

  // Photos: table tblfotos, with a folder of files as their cache -------------
  // Stores the file as a new photo row of owner `userId`, kind text `kind`
  // (null: a blank; at most 31 bytes) and owner kind and id vtipo and vid.
  // 0 with the new id; 1 with the reason in `error` (when given).
  int Image_Save(const char* path, unsigned int userId, const char* kind, unsigned int* newId,
                 u_string* error, int vtipo, int vid);
  // Writes the photo of row `id` (of kind `kind` when given) to `target`,
  // unless that file is there already. 0 present or written; 1 failure;
  // 7 (kNoPhoto) no such row.
  int Image_Load2(unsigned int id, const char* kind, u_string* error, const char* target);
  // The same into the file Imagem_MontaNome names.
  int Image_Load(unsigned int id, const char* kind, u_string* error, const char* folder,
                 int kindNumber);
  // The photo file of row `id` and kind number in `folder` (null: the data
  // folder's "fotos"), created when missing, into `out` (2048 bytes). 0; 1
  // when the path does not fit.
  int Imagem_MontaNome(unsigned int id, char* out, const char* folder, int kindNumber);
  // The file name alone, "<id>-<kind number>.jpg", into `out` (32 bytes).
  int Imagem_MontaNome(unsigned int id, char* out, int kindNumber);

 private:
  static constexpr size_t kConnTextMax = 1023;

  pg_conn* openConnection();
  bool pinSession(pg_conn* conn);
  void setErrorFrom(pg_conn* conn);
  int execCounted(pg_result* r, pg_result** slot);
  int readDateTimeText(const std::string& text, RTCTime* out);
  pg_conn* borrowedConnection();
  void mountInsert(const char* table, std::string& text);
  void mountUpdate(const char* table, std::string& text);
  bool interpretOnServer(std::string_view text, RTCTime* out);
  // Audit columns: fill a record from the login, put it into the builder.
  void fillCreated(tpDBDadosPadrao& record);
  void fillEdited(tpDBDadosPadrao& record);
  void putCreated(tpDBDadosPadrao& record);
  void putEdited(tpDBDadosPadrao& record);
  std::string literalOf(const char* text);
  // The two keys of a dynamic-field list as literals; false when they
  // cannot be made (no connection).
  bool camposKeys(const char* key1, const char* key2, std::string& literal1,
                  std::string& literal2);

  // Statement builder lists (filled by the put operations).
  std::vector<std::string> queryColumns_;
  std::vector<std::string> queryValues_;

  pg_conn* conn_ = nullptr;  // owned unless shared_
  std::string connText_;     // empty: not set
  u_string error_;           // UTF-8; cleared at the start of every Connect
  // Read in exec from the failed result itself: exec2 frees a failed result
  // before its caller could ask. Cleared with error_ and at every exec.
  std::string sqlState_;
  uint32_t trace_ = 0;       // "-dbg-db": SQL trace on the debug printer
  uint32_t shared_ = 0;      // the connection belongs to another object
  cBD* lender_ = nullptr;    // that object, while shared_
  uint8_t capture_ = 0;      // statements are built but not sent
  uint8_t captureNoTerminator_ = 0;
  uint32_t skipSetup_ = 0;   // a new connection does not run the set-up text
  uint8_t insertFromSelect_ = 0;
  // Taken while the connection is closed and forgotten, so that two closes
  // of one object never both finish it.
  std::mutex closeLock_;
  std::vector<std::string> queued_;
  // The statements prepared on `preparedOn_`, the connection this object
  // owns (a borrower uses its lender's list): forgotten when the connection
  // is another.
  pg_conn* preparedOn_ = nullptr;
  std::set<std::string> prepared_;
  // The most write statements a connection keeps prepared: the shapes of
  // the rows a program writes are few; beyond them a write is sent unnamed.
  static constexpr size_t kMaxWriteStatements = 128;
  // The names WriteCall's statements are prepared under, by text (kept with
  // the connection's prepared statements).
  std::map<std::string, std::string> writeNames_;
  // The owner of the prepared statements of `c`: this object or its lender,
  // whose lists are forgotten when `c` is another connection than theirs.
  cBD* preparedOwner(pg_conn* c);
  // The name a write call of `text` is prepared under; empty once the
  // connection holds as many as it keeps (then sent unnamed).
  std::string writeNameOf(const std::string& text);
  int runPipeline(pg_conn* c, cBD& owner, const std::vector<PipelineCall>& calls,
                  std::vector<pg_result*>& results);
  // The two halves of a pipeline: the calls queued with their
  // synchronisation point (false when one could not be queued), and their
  // results read up to it (-1, or the call that failed, its error set).
  bool sendCalls(pg_conn* c, cBD& owner, const std::vector<PipelineCall>& calls,
                 SentPipeline& sent);
  int readCalls(pg_conn* c, SentPipeline& sent, std::vector<pg_result*>& results);
  // What became of sent calls, from `failed` (as readCalls) and this
  // object's error; they are no longer pending.
  void recordOutcome(SentPipeline& sent, int failed);
  // Sends calls again, alone, when they failed because the session lost its
  // prepared statements (nothing of them ran), and records the outcome;
  // false when they did not fail so.
  bool resendUnprepared(SentPipeline& sent);
  // Leaves pipeline mode once nothing is pending; `failed` as readCalls.
  int leavePipeline(pg_conn* c, int failed, std::vector<pg_result*>& results);
  // The read results of `sent` into `results` (when given), else cleared.
  static void handResults(std::vector<pg_result*>& out,
                          std::vector<vantor::db::PgResult>* results);

  // Logins: the object's login record and the permission lists Carregar
  // loads.
  int loginSelect(const std::string& condition, vantor::db::PgResult& out);
  void clearPermissions();
  int loadPermissions(const tpLogin& record);
  int createDefaultAdmin(const char* digest);
  bool adminBootstrap(const tpLogin& record);
  // Group and module lookups: the first row of `sql`; false when it found
  // nothing or failed (logged).
  bool lookupRow(const std::string& sql, vantor::db::PgResult& r);
  int lookupName(const std::string& sql, u_string& name);
  int lookupName(const std::string& sql, char* name, unsigned int size, const char* label);
  int lookupId(const std::string& sql, int* id);
  int writePhoto(pg_result* r, const char* target, u_string* error);

  std::string iniPath_;
  std::string logPath_;
  std::string terminalName_;
  tpLogin login_;
  uint32_t logSwitch_ = 0;
  uint32_t allPermissions_ = 0;
  std::vector<int32_t> groupIds_;
  std::vector<u_string> groupNames_;
  std::vector<int32_t> moduleIds_;
  std::vector<u_string> moduleNames_;
};
