// Query results as JSON: the reader's envelope and typed rows, photo members,
// the paged query, and the older converter u_json_db.
#include <gtest/gtest.h>

#include <string>

#include "support/pg_test.h"
#include "utils/cBD.h"
#include "utils/data_reader.h"
#include "utils/db_json.h"

using nlohmann::json;
using vantor::test::PgDatabase;
using vantor::test::runSql;
using ZAVT::DataReader;
using ZAVT::JsonMap;

namespace {

// Turns query results into JSON, through the reader's envelope of count, ret, error, errordb and
// data, and through the older u_json_db, which works on a raw result of cBD. The reader tests run
// a query and look at the rows under data, whose values follow the column types. Photo links
// depend on fields of the reader that are set before the query. The paged query adds a total taken
// over the whole selection.
class ResultJson : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    // Of the 25 generated people, those with an even n get group 1 and those with an odd n group
    // 2, which makes 12 and 13; the paging test relies on these counts.
    ASSERT_TRUE(runSql(db_.conn(),
                       "CREATE TABLE p (id int4, nome varchar(40), ativo bool, criado timestamp, "
                       "big int8, f float8, foto_id int4);"
                       "INSERT INTO p VALUES "
                       "(1, 'Ana', true, '2024-02-29 13:05:09', 1099511627776, 3.75, 45),"
                       "(2, 'Ção', false, NULL, NULL, NULL, NULL);"
                       "CREATE TABLE pessoa (id serial PRIMARY KEY, nome text, grupo int);"
                       "CREATE TABLE grupo (id int PRIMARY KEY, nome text);"
                       "INSERT INTO grupo VALUES (1, 'a'), (2, 'b');"
                       "INSERT INTO pessoa (nome, grupo) SELECT 'p' || n, 1 + n % 2 "
                       "FROM generate_series(1, 25) n")
                    .ok);
    reader_.Connect(db_.conn());
  }

  // Members are destroyed in reverse order, so the reader goes first while the database object
  // still exists.
  PgDatabase db_{"dr_json"};
  DataReader reader_{"ResultJson"};
};

// Booleans come out as the numbers 1 and 0. A NULL becomes its type's zero form, 0 for int8 and
// 0000-00-00 00:00:00 for a timestamp, so a reader of the JSON cannot tell NULL from a stored 0.
TEST_F(ResultJson, RowsAreTypedAfterTheirColumns) {
  JsonMap envelope;
  ASSERT_EQ(reader_.exec("SELECT id, nome, ativo, criado, big, f FROM p ORDER BY id", envelope), 2);
  json j = envelope;
  EXPECT_EQ(j["count"], 2);
  EXPECT_EQ(j["ret"], 0);
  EXPECT_EQ(j["error"], "");
  EXPECT_EQ(j["errordb"], "");
  ASSERT_EQ(j["data"].size(), 2u);
  const json& ana = j["data"][0];
  EXPECT_EQ(ana["id"], 1);
  EXPECT_EQ(ana["nome"], "Ana");
  EXPECT_EQ(ana["ativo"], 1) << "true stays true";
  EXPECT_EQ(ana["criado"], "2024-02-29 13:05:09");
  // The value is 2 to the 40th, whose low 32 bits are all zero; a 32-bit conversion would give 0.
  EXPECT_EQ(ana["big"].get<int64_t>(), 1099511627776LL) << "all 64 bits";
  EXPECT_DOUBLE_EQ(ana["f"].get<double>(), 3.75);
  const json& cao = j["data"][1];
  EXPECT_EQ(cao["nome"], "Ção");
  EXPECT_EQ(cao["ativo"], 0);
  EXPECT_EQ(cao["big"], 0);
  EXPECT_EQ(cao["criado"], "0000-00-00 00:00:00");

  // A type without a conversion does not fail the row. Its member holds a text that names the
  // type, or DESCONHECIDO when the type has no name in the table, as with uuid.
  ASSERT_EQ(reader_.exec("SELECT 12.5::numeric AS n, DATE '2024-01-02' AS d, "
                         "'\\x00'::bytea AS b, gen_random_uuid() AS u"),
            1);
  // GetRowToJson works on the current row, so Read has to step onto it first.
  ASSERT_TRUE(reader_.Read());
  JsonMap row = reader_.GetRowToJson();
  EXPECT_EQ(row["n"], "ZAVT PGBD NAO SUPORTADO: NUMERICOID");
  EXPECT_EQ(row["d"], "ZAVT PGBD NAO SUPORTADO: DATEOID");
  EXPECT_EQ(row["b"], "ZAVT PGBD NAO SUPORTADO: BYTEAOID");
  EXPECT_EQ(row["u"], "ZAVT PGBD NAO SUPORTADO: DESCONHECIDO");
}

// ret tells three outcomes apart: 1 for a failed statement, 6 for no rows, 0 for rows. Only a
// failure fills errordb, and data is empty in the first two.
TEST_F(ResultJson, FailuresAndEmptyResultsHaveTheirEnvelopes) {
  json failed = reader_.execToJson2("SELECT nope FROM p WHERE id=%d", 1);
  EXPECT_EQ(failed["ret"], 1);
  EXPECT_EQ(failed["count"], 0);
  EXPECT_EQ(failed["error"], "Falha com banco de dados");
  EXPECT_NE(failed["errordb"].get<std::string>().find("nope"), std::string::npos);
  EXPECT_TRUE(failed["data"].is_array());
  EXPECT_TRUE(failed["data"].empty());

  json none = json::parse(reader_.execToJson("SELECT * FROM p WHERE id=%d", 99));
  EXPECT_EQ(none["ret"], 6);
  EXPECT_EQ(none["count"], 0);
  EXPECT_EQ(none["error"], "A Pesquisa não devolveu nenhum dado");
  EXPECT_EQ(none["errordb"], "");
  EXPECT_TRUE(none["data"].empty());

  JsonMap three = reader_.execToJson3("SELECT nome FROM p WHERE id=%d", 2);
  EXPECT_EQ(three["ret"], 0);
  EXPECT_EQ(json(three)["data"][0]["nome"], "Ção");

  JsonMap envelope;
  // The envelope stands between the format and its arguments, so the 2 after it is what fills %d.
  EXPECT_EQ(reader_.execFmt("SELECT id FROM p WHERE id <= %d", envelope, 2), 2);
  EXPECT_EQ(envelope["count"], 2);
}

TEST_F(ResultJson, PhotoMembersFollowAnIntegerColumn) {
  reader_.clienteId = 3;
  JsonMap envelope;
  reader_.exec("SELECT id, foto_id FROM p WHERE id=1", envelope);
  json row = json(envelope)["data"][0];
  EXPECT_FALSE(row.contains("foto_url")) << "fotoUrl is clear";

  // With the flag set, foto_id yields foto_url and id_foto_rosto yields foto_rosto_url, each link
  // built from clienteId and the column's value.
  reader_.fotoUrl = 1;
  reader_.exec("SELECT id, foto_id FROM p WHERE id=1", envelope);
  row = json(envelope)["data"][0];
  EXPECT_EQ(row["foto_url"], "/cws/vantor/FOTO.ZAVT?clienteid=3&id=45");

  // The photo id is a varchar here. It still gets its link because the integer column id was met
  // earlier in the row; with the columns swapped, as below, there is none.
  reader_.exec("SELECT id, '46'::varchar AS id_foto_rosto FROM p WHERE id=1", envelope);
  row = json(envelope)["data"][0];
  EXPECT_EQ(row["foto_rosto_url"], "/cws/vantor/FOTO.ZAVT?clienteid=3&id=46");

  reader_.exec("SELECT '46'::varchar AS id_foto_rosto, id FROM p WHERE id=1", envelope);
  row = json(envelope)["data"][0];
  EXPECT_FALSE(row.contains("foto_rosto_url")) << "no integer column before it";
}

TEST_F(ResultJson, PagedQueryCountsWithTheSameWhereText) {
  struct Case {
    int limit, offset;
    size_t rows;
    const char* first;
  } cases[] = {
      {0, 0, 25, "p1"},
      {10, 20, 5, "p21"},
      {0, 20, 25, "p1"},  // an offset without a limit is ignored
      {10, 0, 10, "p1"},
  };
  // A limit of 0 means no limit. With 10 and 20 the page holds rows 21 to 25, while total stays 25
  // whatever the page.
  for (const auto& c : cases) {
    json j = json::parse(reader_.execToJsonString("pessoa", "ORDER BY id", c.limit, c.offset,
                                                  "SELECT id, nome FROM pessoa", ""));
    EXPECT_EQ(j["total"], 25) << c.limit << "/" << c.offset;
    EXPECT_EQ(j["data"].size(), c.rows) << c.limit << "/" << c.offset;
    EXPECT_EQ(j["data"][0]["nome"], c.first) << c.limit << "/" << c.offset;
  }
  // The order text may be null. The rows then come in no fixed order, so only the counts are
  // compared: 12 in group 1, of which 5 are on the page.
  json where = json::parse(reader_.execToJsonString(
      "pessoa", nullptr, 5, 0, "SELECT id, nome FROM pessoa", "WHERE grupo=1"));
  EXPECT_EQ(where["total"], 12);
  EXPECT_EQ(where["count"], 5);

  // The condition names the alias g, which exists only through the join, so the counting query
  // needs the same join as the page.
  json joined = json::parse(reader_.execToJsonString(
      "pessoa", "ORDER BY p.id", 5, 0,
      "SELECT p.id, g.nome FROM pessoa p INNER JOIN grupo g ON g.id = p.grupo",
      "WHERE g.nome='b'"));
  EXPECT_EQ(joined["total"], 13) << "the where text narrows the count as it narrows the page";
  EXPECT_EQ(joined["count"], 5);
  EXPECT_EQ(joined["data"][0]["nome"], "b");
}

TEST_F(ResultJson, OlderConverterWritesTheBuilderAndTheMap) {
  cBD bd(db_.c_str(), "OlderConverter");
  pg_result* r = nullptr;
  // The first SELECT gives the union its column names and types. The caller owns the result and
  // must hand it to resClear.
  ASSERT_EQ(bd.exec2("SELECT 1::int4 AS id, 'Ana-Maria (SP)'::varchar AS nome, true AS ativo, "
                     "1099511627776::int8 AS big, 2.5::float4 AS f, "
                     "TIMESTAMP '2024-02-29 13:05:09' AS criado, 1.5::numeric AS n, "
                     "gen_random_uuid() AS u, 'João'::text AS acento "
                     "UNION ALL SELECT 2, 'x', false, 0, 0, NULL, 0, gen_random_uuid(), ''",
                     &r),
            2);
  u_json_db converter;
  u_json one;
  EXPECT_EQ(converter.postgres_Convert_ToJSON_1Row(&bd, r, 0, &one), 0);
  // In the u_json form the hyphen and the brackets become blanks and the end is trimmed, which
  // leaves two blanks before SP. The map form further down keeps the text untouched.
  EXPECT_EQ(one["nome"], "Ana Maria  SP");
  EXPECT_EQ(one["acento"], "João");
  EXPECT_EQ(one["ativo"], 1);
  EXPECT_EQ(one["big"].get<int64_t>(), 1099511627776LL);
  EXPECT_DOUBLE_EQ(one["f"].get<double>(), 2.5);
  EXPECT_EQ(one["criado"], "2024-02-29 13:05:09");
  EXPECT_EQ(one["n"], "ZAVT PGBD NAO SUPORTADO: NUMERICOID");
  EXPECT_FALSE(one.contains("u")) << "a type outside the table gets no member";
  EXPECT_EQ(one.begin().key(), "id") << "members in column order";

  // The target has to be an array that rows are added to, and 2 is how many to convert; in the map
  // form below, the 0 picks a row instead.
  u_json rows = u_json::array();
  converter.postgres_Convert_ToJSON(&bd, r, 2, &rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["ativo"], 0);

  JsonMap map;
  converter.postgres_Convert_ToJSON(&bd, r, 0, &map);
  EXPECT_EQ(map["nome"], "Ana-Maria (SP)");
  EXPECT_EQ(map["ativo"], 1);
  EXPECT_EQ(map.count("u"), 0u);
  // The result is released before r takes the next one, which would otherwise lose the only
  // pointer to it.
  cBD::resClear(&r);

  // Long accented texts grow the buffer with room for their UTF-8 form.
  ASSERT_EQ(bd.exec2("SELECT repeat('ã', 1000)::text AS t", &r), 1);
  converter.postgres_Convert_ToJSON(&bd, r, 0, &map);
  // The letter takes two bytes in UTF-8, so 1000 of them need 2000; a buffer sized by characters
  // would hold half.
  EXPECT_EQ(map["t"].get<std::string>().size(), 2000u);
  cBD::resClear(&r);
}

}  // namespace
