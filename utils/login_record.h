#pragma once
// tpLogin: one login of the suite's desktop and web clients (a row of
// zavt_login), as a cBD carries the login it acts for.
#include <cstdint>
#include <string>

#include "zavt/rtc_time_record.h"

// The byte that separates the group names in a login's `grupos` text.
constexpr char kLoginGroupSeparator = '\x02';

struct tpLogin {
  int32_t id = 0;          // id
  std::string name;        // nome
  std::string login;       // login
  // The plain password, in memory only: given to a login check or to a save,
  // never stored in clear, never logged. Empty after a load.
  std::string password;
  std::string digest;      // senha2: the password's digest (cBD::CriptoSenha)
  std::string email;       // email
  std::string telephone;   // telefone
  std::string description; // descricao
  std::string groups;      // grupos: group names separated by kLoginGroupSeparator
  RTCTime lastLogin{};     // dt_last_login
};
