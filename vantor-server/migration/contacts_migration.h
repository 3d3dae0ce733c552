#pragma once
// What the steps of the contacts migration share: the owner and contact
// kinds of contatos, the creator text, their readers' connection, the
// duplicate test and insertion of a contact, and their status records and
// failures.
//
// A contact is owned by a unit, a medium or a person (`vtipo`, with the
// owner's id in `vid`); the migration writes phones and e-mails only. Names
// and texts read from rows reach statements as escaped literals.
#include <string>

class cBD;
class cVantorServer;
namespace ZAVT {
class DataReader;
}

// Owner kinds (contatos.vtipo).
enum ContactOwner : int {
  kContactOfUnit = 0,    // vid = tblusuarios.id
  kContactOfMedium = 1,  // vid = tblmidias.id
  kContactOfPerson = 2,  // vid = the person id media hold in tblmidias.mpid
};

// Contact kinds (contatos.tipo, codes of contatos_tipo).
enum ContactKind : int {
  kContactResidentialPhone = 1,  // 'TELEFONE RESIDENCIAL'
  kContactPhone = 3,             // 'TELEFONE CELULAR'
  kContactSecondCellular = 4,    // the second cellular kind the table seeds
  kContactEmail = 5,             // 'EMAIL'
};

// The creator (criado_por) of every contact the migration inserts. Its three
// U+FFFD reach the database as '?', as cBD sends that character.
extern const char* const kContactsCreator;

// Connects `reader` to `lender`'s connection, or (null) to a connection of
// its own on the client's database.
void ContactsConnect(ZAVT::DataReader& reader, cVantorServer& server, cBD* lender);

// The phone (trimmed and upper-cased) and the e-mail (trimmed and
// lower-cased) of the columns "telefone" and "email" of the reader's row.
struct ContactTexts {
  std::string phone;
  std::string email;
};
ContactTexts ContactTextsOf(ZAVT::DataReader& reader);

// How to tell a contact already there from a new one.
struct ContactMatch {
  int owner;    // vid
  int ownerKind;
  int kind;
  std::string name;
  std::string contact;
  // Names compared without accents (the media's), else as they are.
  bool unaccented = false;
};

// How many contacts equal `m` (name and contact in the form the writer's
// setters store them, compared trimmed; the contact upper-cased for a
// phone, lower-cased for an e-mail): 0 or more, -1 with `writer.error` set.
int ContactCount(ZAVT::DataReader& writer, const ContactMatch& m);

// Inserts the contact `m` describes, created by kContactsCreator now: its
// id, -1 with `writer.error` set.
int ContactInsert(ZAVT::DataReader& writer, const ContactMatch& m);

// The record {ret, date, func, line, desc} in the "task" channel, with
// `errKey` (when given) set to `err`.
void ContactsRecord(cVantorServer& server, int ret, const char* func, int line,
                    const std::string& desc, const char* errKey = nullptr,
                    const std::string& err = std::string());

// The migration's road in the server's outage report: start-up and the task
// runner run it again and again, so a failure is told once while its reason
// lasts, and a whole run without one ends the outage.
inline constexpr const char* kContactsRoad = "VANTOR_CheckTable_contacts";

// A failure: its record (as ContactsRecord), and "<func>: <reason>" on the
// migration's road (kContactsRoad, at error), with the caller's line as its
// source.
void ContactsFailure(cVantorServer& server, int ret, const char* func, int line,
                     const std::string& desc, const char* errKey, const std::string& reason,
                     int sourceLine = __builtin_LINE());

// A failure that writes no record (the orphan removal's): the log line only.
void ContactsFailureLog(cVantorServer& server, const char* func, const std::string& reason,
                        int line = __builtin_LINE());
