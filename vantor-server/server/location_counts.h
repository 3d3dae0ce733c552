#pragma once
// The monthly per-location counts of the access events: tbllocalvantor holds
// one row per year (`yy`), month (`mm`) and location (`localvantor`) of the
// events in tblvantors, with their number (`count`). The table is only ever
// made whole, by this one request: the schema check makes it when it is
// missing, and the daily rebuild of the events subsystem makes it anew.
inline constexpr const char* kLocationCountsRebuildSql =
    "DROP TABLE IF EXISTS tbllocalvantor;"
    "SELECT count(*) AS count, date_part('year', datahora) AS yy,"
    " date_part('month', datahora) AS mm, localvantor"
    " INTO tbllocalvantor FROM tblvantors GROUP BY yy, mm, localvantor;";

// Its probe: succeeds while the table is there.
inline constexpr const char* kLocationCountsProbeSql =
    "select * from tbllocalvantor limit 1 offset 0";
