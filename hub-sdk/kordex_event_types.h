#pragma once
// Event types of the hubs: the groups an event type belongs to and the name
// of every event code.
//
// The named codes are listed once, in KORDEX_EVENT_NAMES below; the enum
// constants and the name table are both made from that list. The entry and
// exit codes of readers 1 to 32 (111 to 174, people; 175 to 238, vehicles)
// have computed names.

// X(name, code): the codes whose name is a word of their own.
#define KORDEX_EVENT_NAMES(X)                            \
  X(VANTOR_EVT_NO_EVENT, -6)                             \
  X(VANTOR_EVT_GROUP_SYSTEM, -5)                         \
  X(VANTOR_EVT_UNKNOW, -4)                               \
  X(VANTOR_EVT_ALL, -3)                                  \
  X(VANTOR_EVT_GROUP_EQUIP, -2)                          \
  X(VANTOR_EVT_GROUP_VANTOR, -1)                         \
  X(VANTOR_EVT_MIDIA_LIVRE, 0)                           \
  X(VANTOR_EVT_HISTORICO, 1)                             \
  X(VANTOR_EVT_SISTEMA, 2)                               \
  X(VANTOR_EVT_MIDIA_COM_VISITANTE, 3)                   \
  X(VANTOR_EVT_DADO_CAPTURADO_BIOMETRIA, 4)              \
  X(VANTOR_EVT_DADO_ERRO_CAPTURA_MIDIA, 5)               \
  X(VANTOR_EVT_MIDIA_BAIXA_MANUAL, 6)                    \
  X(VANTOR_EVT_MIDIA_BLOQUEAR, 7)                        \
  X(VANTOR_EVT_MIDIA_DESBLOQUEAR, 8)                     \
  X(VANTOR_EVT_MBASIC_ERROR, 9)                          \
  X(VANTOR_EVT_TIMEOUT_MIDIA, 10)                        \
  X(VANTOR_EVT_MIDIA_ENTROU, 11)                         \
  X(VANTOR_EVT_MIDIA_SAIU, 12)                           \
  X(VANTOR_EVT_MIDIA_SAIDA_URNA_COLETOR, 13)             \
  X(VANTOR_EVT_MIDIA_RETIRADA_DA_URNA, 14)               \
  X(VANTOR_EVT_MIDIA_NAO_EXISTE, 15)                     \
  X(VANTOR_EVT_CSV, 16)                                  \
  X(VANTOR_EVT_SENSOR, 17)                               \
  X(VANTOR_EVT_NO_EVENT_ONLY_STATUS, 18)                 \
  X(VANTOR_EVT_MIDIA_BAIXA_AUTOMATICA_SISTEMA, 19)       \
  X(VANTOR_EVT_VANTOR_NEGADO, 20)                        \
  X(VANTOR_EVT_EQUIP_OPERATOR_LOGIN, 21)                 \
  X(VANTOR_EVT_EQUIP_SUPERVISOR_LOGIN, 22)               \
  X(VANTOR_EVT_EQUIP_COVER_OPEN, 23)                     \
  X(VANTOR_EVT_EQUIP_COVER_CLOSE, 24)                    \
  X(VANTOR_EVT_EQUIP_OPERATOR_LOGOUT, 25)                \
  X(VANTOR_EVT_EQUIP_SUPERVISOR_LOGOUT, 26)              \
  X(VANTOR_EVT_VANTOR_ALERTA, 27)                        \
  X(VANTOR_EVT_MIDIA_BACKLIST_DONT_REGISTER_EVENT, 28)   \
  X(VANTOR_EVT_BOTOEIRA, 29)                             \
  X(VANTOR_EVT_SEM_VAGA, 30)                             \
  X(VANTOR_EVT_ENTROU_VAGA, 31)                          \
  X(VANTOR_EVT_SAIU_VAGA, 32)                            \
  X(VANTOR_EVT_FILE_NOT_FOUND, 33)                       \
  X(VANTOR_EVT_USER, 99)                                 \
  X(VANTOR_EVT_MACHINE_RUN, 100)                         \
  X(VANTOR_EVT_MACHINE_STOP, 101)                        \
  X(VANTOR_EVT_MACHINE_ON, 102)                          \
  X(VANTOR_EVT_MACHINE_OFF, 103)                         \
  X(VANTOR_EVT_SEM_VAGA2, 104)                           \
  X(VANTOR_EVT_ENTROU_VAGA2, 105)                        \
  X(VANTOR_EVT_SAIU_VAGA2, 106)                          \
  X(VANTOR_EVT_TICKET_EMITIDO, 107)                      \
  X(VANTOR_EVT_TICKET_ENTROU, 108)                       \
  X(VANTOR_EVT_TICKET_SAIDA_AUTOMATICO, 109)             \
  X(VANTOR_EVT_TICKET_SAIDA_MANUAL, 110)                 \
  X(VANTOR_EVT_TICKET_LIBERADO_SISTEMA_EXTERNO, 239)     \
  X(VANTOR_EVT_TICKET_PERDIDO, 240)                      \
  X(VANTOR_EVT_SEM_DESCRICAO, 241)                       \
  X(VANTOR_EVT_COMANDO_EXTERNO, 242)                     \
  X(VANTOR_EVT_DADO_TEMPLATE_CARREGADO, 243)             \
  X(VANTOR_EVT_MIDIA_DONT_SHOW, 247)

enum : int {
#define KORDEX_EVENT_ENUM_(name, code) name = (code),
  KORDEX_EVENT_NAMES(KORDEX_EVENT_ENUM_)
#undef KORDEX_EVENT_ENUM_
};

// Group tests: 0 when `type` is a member, 1 otherwise. Access: 1, 6 to 15,
// 20, 29 to 33, 104 to 106 and 241. Equipment: 21 to 26 and 99 to 103.
// System: 2. A number outside 0 to 255 is no event type and no member (it
// is not taken modulo 256, so 267 is not an access event).
int EVENT_GROUP_Access(int type);
int EVENT_GROUP_Equipment(int type);
int EVENT_GROUP_System(int type);

// Two subsets of the access group, different on purpose: each road of the
// server acts on the events its own set holds.
//
// A stored event of these types names a credential that the server looks
// up, and runs the credential's side effects (its presence, a visit, a
// visitor's exit): the access group without a manual write-off (6) and a
// credential the hub does not know (15).
bool EVENT_StoreLooksUpCredential(int type);
// A live event of these types moved a credential through an access point:
// the live road counts it and hands it to the occupancy. The access group
// without the refusals and errors (9, 10, 20, 33) and a credential the hub
// does not know (15); a manual write-off (6) counts.
bool EVENT_LiveCountsCredential(int type);

// The group code of a type: VANTOR_EVT_GROUP_EQUIP (-2), else
// VANTOR_EVT_GROUP_VANTOR (-1) for an access event, else
// VANTOR_EVT_GROUP_SYSTEM (-5), else VANTOR_EVT_UNKNOW (-4).
int EVENT_Group(int type);

// The name of an event or group code, a constant text;
// "VANTOR_UNKNOW_EVENT" for a code without a name.
const char* KORDEX_SDK_VANTOR_EVT_Description(int code);
