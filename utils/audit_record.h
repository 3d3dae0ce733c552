#pragma once
// The audit columns of a row: who created it and who last edited it, when,
// and on which computer. The suite's main tables carry them as
// data_criacao, criado_por_id, criado_por, criado_em, data_edicao,
// editado_por_id, editado_por and editado_em, in that order.
#include <cstdint>

#include "platform/rtc_time.h"

struct tpDBDadosPadrao {
  RTCTime data_criacao;
  RTCTime data_edicao;
  uint32_t criado_por_id;  // login id, 0 when no login was set
  uint32_t editado_por_id;
  char criado_por[101];  // login name (UTF-8, at most 100 bytes)
  char criado_em[256];   // terminal (computer) name, at most 255 bytes
  char editado_por[101];
  char editado_em[256];
};
