/*
 * Builds one escaped line about a critical error, sends it to the process log and then to standard
 * error, and returns to the caller.
 */
#include "zavt/critical_error.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <string>

#include "zavt/log.h"

namespace {

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

void VANTOR_ErroCritico_LogarSair(const char* source, const char* function, int line,
                                  const char* text) {
  using vantor::log::EscapeControl;
  using vantor::log::Excerpt;
  const std::string where = EscapeControl(Excerpt(orEmpty(source))) + ":" + std::to_string(line);
  const std::string routine = EscapeControl(Excerpt(orEmpty(function)));
  const std::string reason = EscapeControl(Excerpt(orEmpty(text)));
  // The texts are passed as %s arguments and not as the format, so a percent sign in them prints
  // as it stands.
  vantor::log::write(vantor::log::Level::fatal, routine.c_str(), line,
                     "critical error in %s (%s), the program ends: %s", routine.c_str(),
                     where.c_str(), reason.c_str());
  // logger() may give null; standard error then still gets the record.
  if (auto logger = vantor::log::logger()) logger->flush();
  std::fprintf(stderr, "critical error in %s (%s), the program ends: %s\n", routine.c_str(),
               where.c_str(), reason.c_str());
  std::fflush(stderr);
}
