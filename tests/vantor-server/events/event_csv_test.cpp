// The CSV road of access events: what each field count and each kind of bad
// input gives, seen in the stored row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantor-server/support/event_test_support.h"
#include "vantor-server/support/server_test_support.h"

namespace {

using vantor::test::csvLine;
using vantor::test::EventTest;
using vantor::test::personBlock;

const std::string kDate = "2023-05-24 13:45:00";
const std::string kAna = personBlock({"Ana", "Silva"});

// A line of `n` fields: type 11, the date, Ana's block in field 4, the rest
// empty unless set.
std::vector<std::string> fields(size_t n, const std::string& type = "11") {
  // The person block needs n above 4; a shorter line simply goes without it.
  std::vector<std::string> f(n);
  f[0] = type;
  if (n > 1) f[1] = kDate;
  if (n > 4) f[4] = kAna;
  return f;
}

// Works on its own copy of the fields. An index must be below the field count, since f[i] is not
// range checked.
std::string with(std::vector<std::string> f,
                 std::initializer_list<std::pair<size_t, std::string>> set) {
  for (const auto& [i, v] : set) f[i] = v;
  return csvLine(f);
}

class EventCsv : public EventTest {};

TEST_F(EventCsv, FieldCountsAndBadInput) {
  // The owner and the card the hub numbers and the numbers name.
  sql("INSERT INTO tblusuarios (id, id_controladora, sinc) VALUES (5, 5, '1')");
  // The card answers to the hub's 20 and the owner to its 4, as both are looked up plus one (21
  // and 5). It also answers to type 1 with the numbers 0 and 1234.
  sql("INSERT INTO tblmidias (id, tipo, ns32_1, ns32_0, id_controladora, sinc, nome) VALUES "
      "(30, 1, 0, 1234, 21, '1', 'Cartão da Ana')");
  // concat_ws leaves out a NULL together with its bar, so two bars side by side in an expected row
  // mean an empty text, not a NULL.
  const std::string row =
      "tipo, datahora, modulo, localvantor, midia_tipo_desc, md5mod, midia_tipo, midia_ns32_1, "
      "midia_ns32_0, id_user_bd, id_midia_bd, nome, sobrenome, m_nome, id_user_tblvantors";

  struct Case {
    const char* what;
    std::string line;
    // 0 alone does not prove a stored row: nine fields and type 2 also give 0 and store nothing,
    // so module has to tell the two apart.
    int result;
    // Must differ between the cases that store a row, because they share one table and the row is
    // found again by this text.
    const char* module;  // the stored row's modulo; null: nothing stored
    const char* want;    // the row's columns above, joined with '|'
    const char* log = nullptr;
  };
  // The field count picks the layout: the module is field 5 in lines of 10 and 13 fields, field 7
  // in those of 12, 15, 16 and 17. Numbers keep their 32-bit pattern, so 3000000000 is stored as
  // 3000000000 - 4294967296 = -1294967296. Type 267 is 256 + 11 and would pass for an entry if cut
  // to one byte. A user id in the person block (77) goes before the hub's number, which would have
  // given 5. The first name is cut at 20 characters, the blank after "Aparecida" being the
  // twentieth, and the digest at 32.
  const Case cases[] = {
      {"two fields", "11;" + kDate, 1, nullptr, nullptr, "NÚMERO INVÁLIDO DE ARGUMENTOS"},
      {"empty line", "", 1, nullptr, nullptr, "NÚMERO INVÁLIDO DE ARGUMENTOS"},
      {"nine fields", csvLine(fields(9)), 0, nullptr, nullptr},
      {"not an access event", csvLine(fields(5, "2")), 0, nullptr, nullptr},
      {"a type beyond one byte is no access event", csvLine(fields(17, "267")), 0, nullptr,
       nullptr},
      {"eleven fields", csvLine(fields(11)), 7, nullptr, nullptr, "ERRO NO.ARGS=11 Considere"},
      {"fourteen fields", csvLine(fields(14)), 7, nullptr, nullptr, "ERRO NO.ARGS=14"},
      {"ten fields", with(fields(10), {{5, "M10"}, {6, "Local"}, {7, "Cartão"}, {9, "d10"}}), 0,
       "M10", "11|2023-05-24 13:45:00|M10|Local|Cartão|d10|-1|0|0|0|0|Ana|Silva||0"},
      {"twelve fields",
       with(fields(12), {{5, "x"}, {7, "M12"}, {8, "Local"}, {9, "Tag"}, {11, "d12"}}), 0, "M12",
       "11|2023-05-24 13:45:00|M12|Local|Tag|d12|-1|0|0|0|0|Ana|Silva||0"},
      {"thirteen fields: type, high word, low word",
       with(fields(13), {{5, "M13"}, {9, "4"}, {10, "7"}, {11, "3000000000"}, {12, "d13"}}), 0,
       "M13", "11|2023-05-24 13:45:00|M13|||d13|4|7|-1294967296|0|0|Ana|Silva||0"},
      {"sixteen fields: field 14 unused, 15 the digest",
       with(fields(16), {{7, "M16"}, {14, "20"}, {15, "d16"}}), 0, "M16",
       "11|2023-05-24 13:45:00|M16|||d16|0|0|0|0|0|Ana|Silva||0"},
      {"seventeen fields: the hub numbers plus one",
       with(fields(17), {{7, "M17"}, {11, "1"}, {13, "1234"}, {14, "20"}, {15, "4"}, {16, "d17"}}),
       0, "M17", "11|2023-05-24 13:45:00|M17|||d17|1|0|1234|5|30|Ana|Silva|Cartão da Ana|0"},
      {"hub numbers of 2^32 - 1 wrap to 0: no lookup",
       with(fields(17), {{7, "M17b"}, {14, "4294967295"}, {15, "4294967295"}}), 0, "M17b",
       "11|2023-05-24 13:45:00|M17b||||0|0|0|0|0|Ana|Silva||0"},
      {"person block of 14 parts",
       with(fields(15), {{4, personBlock({"Bia", "Souza", "Cargo", "Depto", "Div", "Local",
                                          "Fiat", "Uno", "Azul", "ABC1D23", "x", "Doc",
                                          "Fone"})},
                         {7, "P14"}}),
       0, "P14", "11|2023-05-24 13:45:00|P14||||0|0|0|0|0|Bia|Souza||0"},
      {"person block with photos, user id and kind",
       with(fields(17),
            {{4, personBlock({"Caio", "", "", "", "", "", "", "", "", "", "", "", "", "8", "9",
                              "77", "2"})},
             {7, "P18"}, {14, "20"}, {15, "4"}}),
       0, "P18", "11|2023-05-24 13:45:00|P18||||0|0|0|77|30|Caio||Cartão da Ana|0"},
      {"no person block", with(fields(10), {{4, "Portaria"}, {5, "NB"}}), 2004, nullptr, nullptr,
       "NOME INVALIDO"},
      {"a name of blanks", with(fields(10), {{4, personBlock({"   ", "Silva"})}, {5, "BL"}}),
       2004, nullptr, nullptr, "NOME INVALIDO"},
      {"unparsable date-time", with(fields(10), {{1, "31/02/2023"}, {5, "DT"}}), 0, "DT",
       "11|0001-01-01 01:01:01|DT||||-1|0|0|0|0|Ana|Silva||0"},
      {"digest of 40 characters", with(fields(10), {{5, "MD"}, {9, std::string(40, 'f')}}), 0,
       "MD",
       "11|2023-05-24 13:45:00|MD|||ffffffffffffffffffffffffffffffff|-1|0|0|0|0|Ana|Silva||0"},
      {"long names cut in characters, quotes as blanks",
       with(fields(10), {{4, personBlock({"Conceição Aparecida Souza", "D'Ávila"})}, {5, "NM"}}), 0,
       "NM", "11|2023-05-24 13:45:00|NM||||-1|0|0|0|0|Conceição Aparecida |D Ávila||0"},
      {"facial event without a credential keeps its low word",
       with(fields(13), {{5, "FA"}, {9, "16"}, {11, "9001"}}), 0, "FA",
       "11|2023-05-24 13:45:00|FA||||16|0|9001|0|9001|Ana|Silva||0"},
      {"type 11 by the card's numbers", with(fields(13), {{5, "NS"}, {9, "1"}, {11, "1234"}}), 0,
       "NS", "11|2023-05-24 13:45:00|NS||||1|0|1234|0|30|Ana|Silva|Cartão da Ana|0"},
      {"type 6 does not look the card up",
       with(fields(13, "6"), {{5, "T6"}, {9, "1"}, {11, "1234"}}), 0, "T6",
       "6|2023-05-24 13:45:00|T6||||1|0|1234|0|0|Ana|Silva||0"},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so that a message logged by an earlier line cannot satisfy this
    // one.
    vantor::test::LogCapture log;
    // Rows of earlier cases stay in the table, so the check is on the difference and not on a
    // fixed count.
    const int before = events();
    EXPECT_EQ(save(c.line), c.result) << c.what;
    if (c.log != nullptr) {
      EXPECT_TRUE(log.contains(c.log)) << c.what;
    }
    // With no row to read, an unchanged count is the whole check; this catches a line that is
    // refused by its result but stored all the same.
    if (c.module == nullptr) {
      EXPECT_EQ(events(), before) << c.what;
      continue;
    }
    EXPECT_EQ(events(), before + 1) << c.what;
    // The module text goes into the query unescaped, so a case's module must have no single quote.
    EXPECT_EQ(value("SELECT concat_ws('|', " + row + ") FROM tblvantors WHERE modulo='" +
                    c.module + "'"),
              c.want)
        << c.what;
  }
  // The person block's other fields.
  EXPECT_EQ(value("SELECT concat_ws('|', cargo, depto, divisao, localidade, veic_marca, "
                  "veic_modelo, veic_cor, veic_placa, doc, telefone, id_foto_rosto, id_foto_doc) "
                  "FROM tblvantors WHERE modulo='P14'"),
            "Cargo|Depto|Div|Local|Fiat|Uno|Azul|ABC1D23|Doc|Fone|0|0");
  // The photo ids are the 14th and 15th strings given to personBlock. P14's block ends after 13,
  // which is why its row above has 0 for both.
  EXPECT_EQ(value("SELECT id_foto_rosto || '|' || id_foto_doc FROM tblvantors WHERE modulo='P18'"),
            "8|9");
}

// Apart from its length this is a good ten-field line: 2100 characters in field 8 bring it to 2144
// with the other fields and the nine semicolons. The result 1 is also what a wrong field count
// gives, so the log text is what shows that the length was the reason.
TEST_F(EventCsv, ALineLongerThanAHubWritesIsRefused) {
  std::vector<std::string> f = fields(10);
  f[5] = "LONG";
  f[8] = std::string(2100, 'a');
  vantor::test::LogCapture log;
  EXPECT_EQ(save(csvLine(f)), 1);
  EXPECT_TRUE(log.contains("LINHA LONGA DEMAIS"));
  // The database is this test's own and starts without events, so 0 means that not even a cut
  // version of the line was stored.
  EXPECT_EQ(events(), 0);
}

}  // namespace
