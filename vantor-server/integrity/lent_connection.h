#pragma once
// The connections of a periodic check: with a lender (the caller's kept
// connection), every reader and database object of the check works on it,
// borrowed, never closed or reopened; without one each opens its own on the
// given connection text, as an operation of its own.
#include <string>

#include "utils/cBD.h"
#include "utils/data_reader.h"

inline void ConnectCheckReader(ZAVT::DataReader& reader, const std::string& connText,
                               cBD* lender) {
  if (lender != nullptr)
    reader.Connect(*lender);
  else
    reader.Connect(connText);
}

inline void BorrowForCheck(cBD& db, cBD* lender) {
  if (lender != nullptr) db.BorrowConnection(*lender);
}
