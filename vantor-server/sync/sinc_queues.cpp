#include "vantor-server/sync/sinc_queues.h"

#define SINC_USER_REFUSED                                                              \
  "( COALESCE(tblusuarios.sinc_error,'') LIKE 'RECUSADO ['||"                          \
  "COALESCE(tblusuarios.data_edicao::text,'')||']%' )"

#define SINC_OWNER_LEFT_THE_HUB                                                        \
  "EXISTS (SELECT 1 FROM tblusuarios owner WHERE owner.id=tblmidias.user_id AND "      \
  "owner.sinc IN " SINC_LEFT_THE_HUB_CODES ")"

#define SINC_MEDIA_NOT_REMOVED                                                         \
  "( tblmidias.sinc IS NULL OR tblmidias.sinc NOT IN ('D','7','E') OR "                \
  "( tblmidias.sinc='E' AND tblmidias.id_controladora<>0 ) )"

const char kSincUsersToRemove[] = "( tblusuarios.sinc='2' or tblusuarios.sinc='6' )";

const char kSincUserRefused[] = SINC_USER_REFUSED;

const char kSincUsersToWrite[] =
    "( (tblusuarios.sinc='4' or tblusuarios.sinc='5' or tblusuarios.sinc='0') or "
    "tblusuarios.sinc is null ) and ( tblmidias.tipo<>255 ) and NOT " SINC_USER_REFUSED;

const char kSincMediaToRemove[] = "( tblmidias.sinc='2' OR tblmidias.sinc='6' )";

const char kSincMediaToWrite[] =
    "( (tblmidias.sinc is null) or tblmidias.sinc='0' or tblmidias.sinc='5' ) and "
    "( tblmidias.tipo<>255 ) and ( tblusuarios.id_controladora>0 ) and "
    "( tblusuarios.sinc is null or tblusuarios.sinc NOT IN " SINC_LEFT_THE_HUB_CODES " )";

const char kSincOwnerLeftTheHub[] = SINC_OWNER_LEFT_THE_HUB;

const char kSincMediaNotRemoved[] = SINC_MEDIA_NOT_REMOVED;

const char kSincRemoveMediaOfOwnersWhoLeft[] =
    "update tblmidias set sinc='2' where " SINC_MEDIA_NOT_REMOVED
    " and COALESCE(tblmidias.sinc,'') NOT IN ('2','6') and " SINC_OWNER_LEFT_THE_HUB ";";
