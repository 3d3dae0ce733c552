/*
 * SQL conditions, as constant text, that sort user and media rows by their sinc mark into removal
 * and writing work; both write conditions share one macro for the refusal test.
 */
#include "vantor-server/sinc_queues.h"

// Not refused since the last edit: the note "RECUSADO [<edit time>] ..."
// holds for that edit only.
#define SINC_USER_NOT_REFUSED                                                          \
  "( COALESCE(tblusuarios.sinc_error,'') NOT LIKE 'RECUSADO ['||"                       \
  "COALESCE(tblusuarios.data_edicao::text,'')||']%' )"

const char kSincUsersToRemove[] =
    "( (tblusuarios.tipo=1 or tblusuarios.tipo=2 or tblusuarios.tipo=4) and "
    "( tblusuarios.sinc='2' or tblusuarios.sinc='6' ) )";

// Has no outer parentheses, so wrap it before putting it beside OR or NOT.
const char kSincUsersToWrite[] =
    "( (tblusuarios.sinc='4' or tblusuarios.sinc='5' or tblusuarios.sinc='0') or "
    "tblusuarios.sinc is null ) and ( tblmidias.tipo<>255 ) and " SINC_USER_NOT_REFUSED;

const char kSincMediaToRemove[] = "( tblmidias.sinc='2' OR tblmidias.sinc='6' )";

// The owner's null sinc needs its own test: NULL NOT IN (...) yields null, which would drop the
// row.
const char kSincMediaToWrite[] =
    "( (tblmidias.sinc is null) or tblmidias.sinc='0' or tblmidias.sinc='5' ) and "
    "( tblmidias.tipo<>255 ) and ( tblusuarios.id_controladora>0 ) and "
    "( tblusuarios.sinc is null or tblusuarios.sinc NOT IN ('2','6','7','D') ) and "
    SINC_USER_NOT_REFUSED;

const char kSincOwnerLeftTheHub[] =
    "EXISTS (SELECT 1 FROM tblusuarios owner WHERE owner.id=tblmidias.user_id AND "
    "owner.sinc IN ('2','6','7','D'))";
