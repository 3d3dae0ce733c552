/*
 * Joins string literals and code sets into the SQL conditions at compile time. A test needed by
 * two conditions is a macro, so its copies cannot drift apart. The results are constant character
 * arrays, ready before dynamic initialisation, so other files can build namespace-scope
 * std::string queries from them.
 */
#include "vantor-server/sync/sinc_queues.h"

#include "platform/media_types.h"
#include "utils/sinc_codes.h"

// Media of this type are registered only: never sent to the hub, never
// counted.
#define SINC_REGISTERED_ONLY_TYPE TIPO_MIDIA_SOMENTE_CADASTRO_SQL

// COALESCE keeps this from yielding null: a row without a note compares '' and is false, so NOT
// around it stays true and the user remains in the queue.
#define SINC_USER_REFUSED                                                              \
  "( COALESCE(tblusuarios.sinc_error,'') LIKE 'RECUSADO ['||"                          \
  "COALESCE(tblusuarios.data_edicao::text,'')||']%' )"

#define SINC_OWNER_LEFT_THE_HUB                                                        \
  "EXISTS (SELECT 1 FROM tblusuarios owner WHERE owner.id=tblmidias.user_id AND "      \
  "owner.sinc IN " SINC_LEFT_THE_HUB_CODES ")"

// A refused medium that still names a hub record is on the hub all the same.
#define SINC_MEDIA_NOT_REMOVED                                                         \
  "( tblmidias.sinc IS NULL OR tblmidias.sinc NOT IN (" SINC_SQL(SINC_DELETED) ","     \
  SINC_SQL(SINC_REMOVED) "," SINC_SQL(SINC_REFUSED) ") OR "                             \
  "( tblmidias.sinc=" SINC_SQL(SINC_REFUSED) " AND tblmidias.id_controladora<>0 ) )"

const char kSincUsersToRemove[] = "( tblusuarios.sinc IN " SINC_TO_LEAVE_THE_HUB_CODES " )";

const char kSincUserRefused[] = SINC_USER_REFUSED;

// The join gives one row per medium, so a user with three media matches three times unless the
// query counts distinct ids.
const char kSincUsersToWrite[] =
    "( tblusuarios.sinc IN " SINC_USER_TO_WRITE_CODES " or "
    "tblusuarios.sinc is null ) and ( tblmidias.tipo<>" SINC_REGISTERED_ONLY_TYPE " ) and NOT " SINC_USER_REFUSED;

const char kSincMediaToRemove[] = "( tblmidias.sinc IN " SINC_TO_LEAVE_THE_HUB_CODES " )";

const char kSincMediaToWrite[] =
    "( (tblmidias.sinc is null) or tblmidias.sinc IN " SINC_TO_WRITE_CODES " ) and "
    "( tblmidias.tipo<>" SINC_REGISTERED_ONLY_TYPE " ) and ( tblusuarios.id_controladora>0 ) and "
    "( tblusuarios.sinc is null or tblusuarios.sinc NOT IN " SINC_LEFT_THE_HUB_CODES " )";

const char kSincOwnerLeftTheHub[] = SINC_OWNER_LEFT_THE_HUB;

const char kSincMediaNotRemoved[] = SINC_MEDIA_NOT_REMOVED;

// A null code passes the first condition, but null NOT IN is not true; COALESCE keeps such media
// in the update.
const char kSincRemoveMediaOfOwnersWhoLeft[] =
    "update tblmidias set sinc=" SINC_SQL(SINC_TO_DELETE) " where " SINC_MEDIA_NOT_REMOVED
    " and COALESCE(tblmidias.sinc,'') NOT IN " SINC_TO_LEAVE_THE_HUB_CODES
    " and " SINC_OWNER_LEFT_THE_HUB ";";
