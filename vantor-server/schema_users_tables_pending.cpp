// Stand-ins for the schema steps of the dynamic fields, contacts, photos and
// users tables, which are not built yet.
#include "vantor-server/not_built_yet.h"
#include "vantor-server/schema_steps.h"

int check_tblcampos(cVantorServer*) {
  VANTOR_NOT_BUILT_YET("the schema step of the dynamic fields table (check_tblcampos)");
  return 0;
}

int CheckTable_contatos(cVantorServer*) {
  VANTOR_NOT_BUILT_YET("the schema step of the contacts tables (CheckTable_contatos)");
  return 0;
}

int CheckTable_tblfotos(cVantorServer*) {
  VANTOR_NOT_BUILT_YET("the schema step of the photos table (CheckTable_tblfotos)");
  return 0;
}

int CheckTable_tblusuarios(cVantorServer*) {
  VANTOR_NOT_BUILT_YET("the schema step of the users table (CheckTable_tblusuarios)");
  return 0;
}
