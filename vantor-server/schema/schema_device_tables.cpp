// Schema steps of the device and location registry: device classes,
// subclasses and types (reference data, written with their own ids by the
// reference-data seeding), devices with their configuration entries, and
// locations with their types. The later step adds the columns that came with
// device hierarchies (devtype_parent) and with multi-valued configuration
// entries (devcfg, valor2 to valor20).
//
// The "line" of each failure record is a fixed number that clients and
// operators know for that failure, not a source position.
#include "vantor-server/schema/schema_step.h"
#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/server/vantor_server.h"

namespace {

constexpr const char* kCreateDeviceClasses =
    "CREATE TABLE public.devclasses ("
    " id bigint NOT NULL,"
    " descricao text,"
    " obs text,"
    " CONSTRAINT devclasses_pk_id PRIMARY KEY (id)) WITH (OIDS=FALSE);"
    "ALTER TABLE public.devclasses OWNER TO zavusr;";

constexpr const char* kOldDevicesLayout = "SELECT devsn,modstr,company,model FROM devices LIMIT 1;";

constexpr const char* kCreateDeviceSequence =
    "CREATE SEQUENCE public.devices_id_seq"
    " INCREMENT 1 MINVALUE 1 MAXVALUE 9223372036854775807 START 1 CACHE 1;"
    "ALTER TABLE public.devices_id_seq OWNER TO zavusr;";

constexpr const char* kCreateDevices =
    "CREATE TABLE public.devices ("
    " id integer NOT NULL DEFAULT nextval('devices_id_seq'::regclass),"
    " devtype bigint,"
    " local bigint,"
    " parent bigint,"
    " description text,"
    " devgid text,"
    " masterid integer,"
    " obs text,"
    " titulo text) WITH (OIDS=FALSE);"
    "ALTER TABLE public.devices OWNER TO zavusr;";

constexpr const char* kCreateConfigSequence =
    "CREATE SEQUENCE public.devconfig_id_seq"
    " INCREMENT 1 MINVALUE 1 MAXVALUE 9223372036854775807 START 1 CACHE 1;"
    "ALTER TABLE public.devconfig_id_seq OWNER TO zavusr;";

constexpr const char* kCreateConfig =
    "CREATE TABLE public.devconfig ("
    " id integer NOT NULL DEFAULT nextval('devconfig_id_seq'::regclass),"
    " devid bigint,"
    " chave text,"
    " valor text,"
    " sessao text,"
    " obs text,"
    " seq integer) WITH (OIDS=FALSE);"
    "ALTER TABLE public.devconfig OWNER TO zavusr;";

constexpr const char* kCreateSubclasses =
    "CREATE TABLE public.devsubclasse ("
    " id bigint NOT NULL,"
    " classe bigint,"
    " descricao text,"
    " obs text,"
    " CONSTRAINT devsubclasse_pk_id PRIMARY KEY (id)) WITH (OIDS=FALSE);"
    "ALTER TABLE public.devsubclasse OWNER TO zavusr;";

constexpr const char* kCreateDeviceTypes =
    "CREATE TABLE public.devtypes ("
    " id bigint NOT NULL,"
    " codigo text,"
    " descricao text,"
    " subclasse bigint,"
    " obs text,"
    " CONSTRAINT devtypes_pkey_id PRIMARY KEY (id)) WITH (OIDS=FALSE);"
    "ALTER TABLE public.devtypes OWNER TO zavusr;";

// Ids 1 to 10 of locations are never handed out.
constexpr const char* kCreateLocationSequence =
    "CREATE SEQUENCE public.local_id_seq"
    " INCREMENT 1 MINVALUE 1 MAXVALUE 9223372036854775807 START 11 CACHE 1;"
    "ALTER TABLE public.local_id_seq OWNER TO zavusr;";

// The column comment holds U+FFFD twice, where an accented letter was; the
// database layer sends that character as '?', since Latin-1 has none like it.
constexpr const char* kCreateLocations =
    "CREATE TABLE public.local ("
    " id integer NOT NULL DEFAULT nextval('local_id_seq'::regclass),"
    " parent bigint,"
    " tipo bigint,"
    " description text,"
    " obs text) WITH (OIDS=FALSE);"
    "ALTER TABLE public.local OWNER TO zavusr;"
    "COMMENT ON COLUMN public.local.obs IS"
    " 'texto livre para informa\uFFFD\uFFFDes importantes';";

// podeserpai 1: a location of this type can be the parent of another.
constexpr const char* kCreateLocationTypes =
    "CREATE TABLE public.localtipo ("
    " id bigint NOT NULL,"
    " description text,"
    " podeserpai integer,"
    " CONSTRAINT id PRIMARY KEY (id)) WITH (OIDS=FALSE);"
    "ALTER TABLE public.localtipo OWNER TO zavusr;";

constexpr const char* kAddConfigValueColumns =
    "ALTER TABLE devconfig ADD COLUMN IF NOT EXISTS devcfg TEXT;"
    "ALTER TABLE devconfig ADD COLUMN IF NOT EXISTS valor2 TEXT;"
    "ALTER TABLE devconfig ADD COLUMN IF NOT EXISTS valor3 TEXT;"
    "ALTER TABLE devconfig ADD COLUMN IF NOT EXISTS valor4 TEXT;"
    "ALTER TABLE devconfig ADD COLUMN IF NOT EXISTS valor5 TEXT;"
    "ALTER TABLE devconfig ADD COLUMN IF NOT EXISTS valor6 TEXT;"
    "ALTER TABLE devconfig ADD COLUMN IF NOT EXISTS valor7 TEXT;"
    "ALTER TABLE devconfig ADD COLUMN IF NOT EXISTS valor8 TEXT;"
    "ALTER TABLE devconfig ADD COLUMN IF NOT EXISTS valor9 TEXT;"
    "ALTER TABLE devconfig ADD COLUMN IF NOT EXISTS valor10 TEXT;"
    "ALTER TABLE devconfig ADD COLUMN IF NOT EXISTS valor11 TEXT;"
    "ALTER TABLE devconfig ADD COLUMN IF NOT EXISTS valor12 TEXT;"
    "ALTER TABLE devconfig ADD COLUMN IF NOT EXISTS valor13 TEXT;"
    "ALTER TABLE devconfig ADD COLUMN IF NOT EXISTS valor14 TEXT;"
    "ALTER TABLE devconfig ADD COLUMN IF NOT EXISTS valor15 TEXT;"
    "ALTER TABLE devconfig ADD COLUMN IF NOT EXISTS valor16 TEXT;"
    "ALTER TABLE devconfig ADD COLUMN IF NOT EXISTS valor17 TEXT;"
    "ALTER TABLE devconfig ADD COLUMN IF NOT EXISTS valor18 TEXT;"
    "ALTER TABLE devconfig ADD COLUMN IF NOT EXISTS valor19 TEXT;"
    "ALTER TABLE devconfig ADD COLUMN IF NOT EXISTS valor20 TEXT;";

// Result of a failed drop of an older devices table.
constexpr int kOldDevicesDropFailed = 40;

// The table probes run on the step's reader; a passing probe leaves the
// table as it is.
bool tableThere(SchemaStep& step, const char* probe) {
  return step.ProbePasses({.runner = SchemaRunner::kReader, .probe = probe});
}

}  // namespace

int check_devices(cVantorServer* server) {
  SchemaStep step(*server, "check_devices");

  if (step.Run({.runner = SchemaRunner::kReader,
                .probe = "SELECT id FROM devclasses LIMIT 1 ",
                .fix = kCreateDeviceClasses,
                .failLine = 4636}) != 0)
    return 1;

  // A devices table of the layout before locations and device types (serial
  // number, model string, company, model) is replaced, with what depends on
  // it, by today's empty table below.
  if (step.ProbePasses({.probe = kOldDevicesLayout}) &&
      step.db().exec2("DROP TABLE IF EXISTS devices CASCADE;") < 0)
    return kOldDevicesDropFailed;

  if (!tableThere(step, "SELECT id FROM devices LIMIT 1 ") &&
      step.Run({
          {.fix = kCreateDeviceSequence, .failLine = 4680, .existingSequence = "devices_id_seq"},
          {.fix = kCreateDevices, .failLine = 4712},
      }) != 0)
    return 1;

  if (!tableThere(step, "SELECT id FROM devconfig LIMIT 1 ") &&
      step.Run({
          {.fix = kCreateConfigSequence, .failLine = 4739, .existingSequence = "devconfig_id_seq"},
          {.fix = kCreateConfig, .failLine = 4770},
      }) != 0)
    return 1;

  if (!tableThere(step, "SELECT id FROM devsubclasse LIMIT 1 ") &&
      step.Run({.fix = kCreateSubclasses, .failLine = 4801}) != 0)
    return 1;

  if (!tableThere(step, "SELECT id FROM devtypes LIMIT 1 ") &&
      step.Run({.fix = kCreateDeviceTypes, .failLine = 4833}) != 0)
    return 1;

  // The location types come only with a new locations table: one that is
  // missing beside an existing locations table stays missing.
  if (!tableThere(step, "SELECT id FROM local LIMIT 1 ") &&
      step.Run({
          {.fix = kCreateLocationSequence, .failLine = 4860, .existingSequence = "local_id_seq"},
          {.fix = kCreateLocations, .failLine = 4890},
          {.fix = kCreateLocationTypes, .failLine = 4917},
      }) != 0)
    return 1;
  return 0;
}

int check_devices_updates(cVantorServer* server) {
  SchemaStep step(*server, "check_devices_updates");
  return step.Run({
      // A type's parent type, for devices made of other devices.
      {.probe = "SELECT devtype_parent FROM devtypes LIMIT 1",
       .fix = "ALTER TABLE devtypes ADD COLUMN IF NOT EXISTS devtype_parent INTEGER;",
       .failLine = __LINE__,
       .failLog = "ERRO ALTERANDO A TABELA devtypes: %s"},
      {.probe = "SELECT devcfg FROM devconfig LIMIT 1",
       .fix = kAddConfigValueColumns,
       .failLine = __LINE__},
  });
}
