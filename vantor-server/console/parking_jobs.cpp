// The parking jobs of the console: the cash register and the tickets are
// emptied only after the operator types the confirmation word; a deletion
// the database refuses is said with its reason and ends the job with 1.
#include <cstdio>
#include <cstring>

#include "utils/cBD.h"
#include "vantor-server/console/console_jobs.h"
#include "vantor-server/console/job_frame.h"
#include "zavt/tcp_print.h"

namespace {

struct ParkingClear {
  const char* job;
  const char* question;
  const char* table;
  const char* statement;
  const char* done;
};

// What the operator must type; only its first nine characters are
// compared, so anything may follow it.
constexpr const char kConfirmWord[] = "CONFIRMAR";
constexpr int kAnswerMax = 99;

[[noreturn]] void clearAfterConfirmation(const ParkingClear& clear) {
  u_tcp_fprintf(kConsoleChannel, "%s", clear.question);
  u_tcp_fprintf(kConsoleChannel, "\r\nDIGITE CONFIRMAR PARA LIMPAR\r\nOU QUALQUER OUTRA COISA PARA CANCELAR");
  char answer[kAnswerMax + 1] = {};
  // Standard input ending before a line is read cancels.
  const bool read = std::fgets(answer, sizeof answer, stdin) != nullptr;
  if (!read || std::strncmp(answer, kConfirmWord, sizeof kConfirmWord - 1) != 0) {
    u_tcp_fprintf(kConsoleChannel, "\r\nOPERACAO CANCELADA");
    JOB_Exit(0, clear.job, __LINE__);
  }
  const auto config = JOB_Config();
  bool cleared = false;
  {
    cBD db(config->ConnInfo().c_str(), clear.job);
    cleared = JOB_Deleted(db, clear.job, clear.table, clear.statement);
  }
  // A refused deletion was said with its reason, in place of the closing
  // line.
  if (!cleared) JOB_Exit(1, clear.job, __LINE__);
  u_tcp_fprintf(kConsoleChannel, "%s", clear.done);
  JOB_Exit(0, clear.job, __LINE__);
}

}  // namespace

int ESTAC_limparCaixa(int, char**) {
  clearAfterConfirmation({"ESTAC_limparCaixa",
                          "\r\nTEM CERTEZA QUE DESEJA APAGAR O REGISTRO DO CAIXA DO ESTACIONAMENTO?",
                          "cpr_item", "delete from cpr_item where conta=100",
                          "\r\nTODOS OS REGISTROS DO CAIXA DO ESTACIONAMENTO FORAM APAGADOS"});
}

int ESTAC_limparTickets(int, char**) {
  clearAfterConfirmation({"ESTAC_limparTickets",
                          "\r\nTEM CERTEZA QUE DESEJA APAGAR O REGISTRO DE TODOS TICKETS?",
                          "tblrotticket", "delete from tblrotticket",
                          "\r\nTODOS OS REGISTROS DE TICKETS FORAM APAGADOS"});
}
