/*
 * Tests whether the client's database answers by connecting a temporary cBD, which uses the
 * lender's connection when there is one.
 */
#include "utils/vantor_bd_init.h"

#include <string>

#include "utils/cBD.h"

int VANTOR_BD_Init(ZAVT::zavt_vantor& config, cBD* lender, std::string* why) {
  cBD db(config.ConnInfo().c_str(), "VANTOR_BD_Init");
  if (lender != nullptr) db.BorrowConnection(*lender);
  const bool up = db.Connect(0, 2) != nullptr;
  if (why != nullptr) *why = up ? "" : db.GetError();
  return up ? 0 : 1;
}
