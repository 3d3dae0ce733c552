// ZAVT::DataReader: statements queued behind the next one, and capture mode,
// in which statements are built and kept instead of run.
#include <cstdarg>

#include "utils/cBD.h"
#include "utils/data_reader.h"
#include "utils/data_reader_controller.h"
#include "utils/db_format.h"

namespace ZAVT {

void DataReader::appendf(const char* format, ...) {
  u_string text;
  bool ok = false;
  VANTOR_DB_FORMAT_ARGS(text, format, ok);
  if (!ok) return;
  if (cBD* d = db()) {
    d->QueueStatement(std::move(text));
  } else {
    error = "Conecte primeiro";
  }
}

void DataReader::setModeQueryString(bool capture, bool noTerminator) {
  ctl_->capture = capture ? 1 : 0;
  if (cBD* d = db()) d->SetCaptureMode(capture, noTerminator);
}

u_string DataReader::getQueryString() { return ctl_->captured; }

}  // namespace ZAVT
