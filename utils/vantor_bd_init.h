#pragma once
// The client's database initialiser: 0 once the client's database answers on
// its main connection text, 1 while it does not. It logs nothing: the caller
// tells the operator, once per outage (it asks about once a second while the
// database is down).
//
// It belongs with the client's configuration object, but that object lives
// in a layer below the database layer, so it is a free function here taking
// the object: callers write VANTOR_BD_Init(config) where the client library
// would have config.VANTOR_BD_Init().
#include <string>

#include "zavt/zavt_vantor.h"

class cBD;

// With `lender`, the database is asked on that object's connection (opened
// by it if it has none yet) instead of on one of its own. With `why`, the
// database's reason when it does not answer ("" when it does).
int VANTOR_BD_Init(ZAVT::zavt_vantor& config, cBD* lender = nullptr, std::string* why = nullptr);
