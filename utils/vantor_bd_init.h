#pragma once
// The client's database initialiser: 0 once the client's database answers on
// its main connection text, 1 while it does not (the reason is logged when it
// changes).
//
// It belongs with the client's configuration object, but that object lives
// in a layer below the database layer, so it is a free function here taking
// the object: callers write VANTOR_BD_Init(config) where the client library
// would have config.VANTOR_BD_Init().
#include "zavt/zavt_vantor.h"

class cBD;

// With `lender`, the database is asked on that object's connection (opened
// by it if it has none yet) instead of on one of its own.
int VANTOR_BD_Init(ZAVT::zavt_vantor& config, cBD* lender = nullptr);
