// The export jobs, each run through the test driver in a process of its own
// against a copy of the template database: the files they write into a
// folder of the test, what a second run leaves alone, and how they end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "console_job_runner.h"
#include "support/pg_test.h"
#include "support/test_support.h"
#include "zavt/zlib_file.h"

namespace {

namespace fs = std::filesystem;
using vantor::test::ConsoleJobRunner;
using vantor::test::fileBytes;
using vantor::test::kJobReturned;
using vantor::test::PgDatabase;
using vantor::test::ProgramResult;

class ExportJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    db_ = std::make_unique<PgDatabase>(std::string("export_") + info->name());
    ASSERT_TRUE(db_->ok());
    runner_ = std::make_unique<ConsoleJobRunner>(std::string("export-") + info->name(), db_->conn());
    dir_ = vantor::test::freshDir(std::string("export-out-") + info->name());
    out_ = dir_ + "/saida";
  }

  void sql(const std::string& text) {
    const auto r = vantor::test::runSql(db_->conn(), text);
    ASSERT_TRUE(r.ok) << r.error << "\n" << text;
  }
  std::string value(const std::string& query) { return vantor::test::sqlValue(db_->conn(), query); }
  ProgramResult run(const std::vector<std::string>& args) { return runner_->run(args); }

  // The names of the files in the export folder.
  std::set<std::string> files() const {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(out_, error))
      names.insert(entry.path().filename().string());
    return names;
  }
  void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // A photo row holding `bytes`.
  std::string photo(int id, const char* kind, const std::string& bytes) {
    std::string hex;
    static const char* digits = "0123456789abcdef";
    for (unsigned char c : bytes) {
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    return "INSERT INTO tblfotos (id, tipo, foto) VALUES (" + std::to_string(id) + "," +
           (kind != nullptr ? "'" + std::string(kind) + "'" : "NULL") + ",decode('" + hex +
           "','hex'));";
  }
  // `bytes` as the compressed file the fingerprint templates are stored as.
  std::string compressed(const std::string& bytes) {
    const std::string plain = dir_ + "/plain", packed = dir_ + "/packed";
    write(plain, bytes);
    EXPECT_EQ(ZLIB_Compress(plain.c_str(), packed.c_str()), ZLIB_OK);
    return fileBytes(packed);
  }

  std::unique_ptr<PgDatabase> db_;
  std::unique_ptr<ConsoleJobRunner> runner_;
  std::string dir_;
  std::string out_;
};

// A binary image with every byte value, so that a text conversion anywhere
// on the way would show.
std::string image(char seed, size_t size) {
  std::string bytes;
  for (size_t i = 0; i < size; ++i) bytes += static_cast<char>(seed + i * 7);
  return bytes;
}

TEST_F(ExportJobTest, FingerprintTemplatesAreWrittenOnceUnpackedUnderTheGivenClientId) {
  const std::string t1 = "BM" + image('a', 3000), t3 = "BM" + image('z', 500);
  sql(photo(31, "BIOIMG", compressed(t1)) + photo(33, "BIOIMG", compressed(t3)) +
      "INSERT INTO tblmidias (id, user_id, tipo, template1foto, template2foto, template3foto) "
      "VALUES (11, 3, 12, 31, NULL, 33), (12, 4, 12, 0, 0, 0), (13, 3, 5, 31, 0, 0)");
  const std::vector<std::string> args = {"-export-fingerprints", "-clienteid", "3",
                                         "-export-path", out_};
  auto r = run(args);
  EXPECT_EQ(r.exitCode, kJobReturned) << r.err;
  EXPECT_NE(r.err.find("job returned 0"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.starts_with("\r\nEXPORTANDO DIGITAIS...\r\nT1 --> UID: 3 MID: 11 [0/2]"
                                "\r\nT2 --> UID: 3 MID: 11 [0/2]\r\nT3 --> UID: 3 MID: 11 [0/2]"
                                "\r\nT1 --> UID: 4 MID: 12 [1/2]"))
      << r.out;
  EXPECT_TRUE(r.out.ends_with("\r\nFim, exportado: 2 imagens de digitais\r\n")) << r.out;
  const std::string first = out_ + "/00003-000003_000011_1_bio.BMP";
  const std::string third = out_ + "/00003-000003_000011_3_bio.BMP";
  EXPECT_EQ(files(), (std::set<std::string>{"00003-000003_000011_1_bio.BMP",
                                            "00003-000003_000011_3_bio.BMP"}));
  EXPECT_EQ(fileBytes(first), t1);
  EXPECT_EQ(fileBytes(third), t3);

  // A second run writes nothing that is there (the changed file stays
  // changed) and brings back what is missing.
  write(first, "mudado");
  fs::remove(third);
  r = run(args);
  EXPECT_EQ(r.exitCode, kJobReturned) << r.err;
  EXPECT_EQ(fileBytes(first), "mudado");
  EXPECT_EQ(fileBytes(third), t3);
  EXPECT_EQ(files().size(), 2u);
}

TEST_F(ExportJobTest, PhotosButTemplateImagesAreWrittenByteForByteOnce) {
  const std::string a = image('\0', 256 * 4), b = "\xFF\xD8" + image('q', 100);
  sql(photo(21, nullptr, a) + photo(22, "BIOIMG", "template") + photo(23, "FOTO", b) +
      "INSERT INTO tblfotos (id, tipo, foto) VALUES (24, 'FOTO', NULL)");
  const std::vector<std::string> args = {"-export-photos", "-export-path", out_};
  auto r = run(args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Without -clienteid the names carry the installation's client id (7).
  const std::string photoA = out_ + "/00007-000021.jpg", photoB = out_ + "/00007-000023.jpg";
  EXPECT_EQ(r.out, "\r\nEXPORTANDO FOTOS...\r\nEXPORTANDO FOTOS TOTAL: 3"
                   "\r\nFOTO 0 / 3 --> ID: 21  " + photoA +
                   "\r\nFOTO 1 / 3 --> ID: 23  " + photoB +
                   "\r\nFOTO 2 / 3 --> ID: 24  " + out_ + "/00007-000024.jpg"
                   "\r\nEXPORTANDO FOTOS TOTAL: 3. FIM!");
  EXPECT_EQ(files(), (std::set<std::string>{"00007-000021.jpg", "00007-000023.jpg"}));
  EXPECT_EQ(fileBytes(photoA), a);
  EXPECT_EQ(fileBytes(photoB), b);

  write(photoA, "mudado");
  r = run(args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("  " + photoA), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("  " + photoB), std::string::npos) << r.out;
  EXPECT_EQ(fileBytes(photoA), "mudado");
  EXPECT_EQ(files().size(), 2u);
}

// The users with a line per credential, the type names joined (a type
// without a name is null); the visitors from their own rows. A missing
// surname does not blank the name; a semicolon in a value is escaped.
TEST_F(ExportJobTest, UsersAndVisitorsBecomeSemicolonSeparatedFiles) {
  sql("INSERT INTO tblusuarios (id, tipo, nome, sobrenome, criado_em, doc, telefone, divisao, "
      "depto, localidade, cargo, veic_marca, veic_placa, data_criacao) VALUES "
      "(1, 1, ' Ana ', ' Lima ', ' Portaria ', '123', '9999', 'Rua A', 'L1', '10', 'Q2', NULL, "
      "NULL, '2024-01-01 08:00:00'),"
      "(2, 1, 'Bia', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
      "'2024-01-01 09:00:00'),"
      "(3, 2, 'Vera', 'Luz', 'Guarita', 'RG;9', '8888', 'Empresa X', NULL, NULL, NULL, 'Fiat', "
      "'ABC1234', '2024-02-01 10:00:00'),"
      "(4, 4, 'Unidade', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, now());"
      "INSERT INTO tblmidias (id, user_id, tipo, tipocadastro, nome, veic_marca, veic_modelo, "
      "veic_placa, veic_cor, data_criacao) VALUES "
      "(101, 1, 4, 1, 'Cartao', NULL, NULL, NULL, NULL, '2024-03-01 00:00:00'),"
      "(102, 2, 255, 3, 'Moto', 'Honda', 'CG', 'XYZ1A23', 'Preta', '2024-01-15 00:00:00'),"
      "(103, 1, 99, 1, NULL, NULL, NULL, NULL, NULL, '2024-02-01 00:00:00'),"
      "(104, 4, 4, 1, 'Da unidade', NULL, NULL, NULL, NULL, '2024-01-01 00:00:00')");
  const auto date = [&](const char* text) {
    return value(std::string("SELECT '") + text + "'::timestamp::text");
  };
  const std::string card = value("SELECT mdtp_descricao FROM tblac_midia_tipo WHERE mdtp_id=4");
  const std::string onlyRegistered =
      value("SELECT mdtp_descricao FROM tblac_midia_tipo WHERE mdtp_id=255");
  const std::string person =
      value("SELECT mdtpc_descricao FROM tblac_midia_tipo_cadastro WHERE mdtpc_id=1");
  const std::string motorcycle =
      value("SELECT mdtpc_descricao FROM tblac_midia_tipo_cadastro WHERE mdtpc_id=3");
  const std::string ana = date("2024-01-01 08:00:00") + ";Portaria;Ana Lima;123;9999;Rua A;L1;10;Q2;";

  fs::create_directories(out_);
  write(out_ + "/ZAVT_VANTOR_EXPORT_USERS.CSV", "arquivo velho\n");
  auto r = run({"-export", "-users", "-visitors", "-export-path", out_});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "\r\nEXPORTANTO USUARIOS, AGUARDE...\r\nDADOS EXPORTADOS COM SUCESSO, EM: " +
                       out_ + "/ZAVT_VANTOR_EXPORT_USERS.CSV");
  EXPECT_EQ(fileBytes(out_ + "/ZAVT_VANTOR_EXPORT_USERS.CSV"),
            date("2024-01-01 09:00:00") + ";\\N;Bia ;\\N;\\N;\\N;\\N;\\N;\\N;Moto;Honda;CG;XYZ1A23;Preta;" +
                onlyRegistered + ";" + motorcycle + "\n" +
            ana + "\\N;\\N;\\N;\\N;\\N;\\N;" + person + "\n" +
            ana + "Cartao;\\N;\\N;\\N;\\N;" + card + ";" + person + "\n");

  r = run({"-export", "-visitors", "-export-path", out_});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "\r\nEXPORTANTO VISITANTES, AGUARDE...\r\nDADOS EXPORTADOS COM SUCESSO, EM: " +
                       out_ + "/ZAVT_VANTOR_EXPORT_VISITORS.CSV");
  EXPECT_EQ(fileBytes(out_ + "/ZAVT_VANTOR_EXPORT_VISITORS.CSV"),
            date("2024-02-01 10:00:00") + ";Guarita;Vera Luz;RG\\;9;8888;Empresa X;Fiat;\\N;ABC1234;\\N\n");
  EXPECT_EQ(files(), (std::set<std::string>{"ZAVT_VANTOR_EXPORT_USERS.CSV",
                                            "ZAVT_VANTOR_EXPORT_VISITORS.CSV"}));

  // Without -export-path: the installation's backup folder (the runner's
  // data folder has it as "backup").
  const std::string backups = fs::path(runner_->photoDir()).parent_path().string() + "/data/backup";
  r = run({"-export", "-visitors"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("EM: " + backups + "/ZAVT_VANTOR_EXPORT_VISITORS.CSV")) << r.out;
  EXPECT_EQ(fileBytes(backups + "/ZAVT_VANTOR_EXPORT_VISITORS.CSV"),
            fileBytes(out_ + "/ZAVT_VANTOR_EXPORT_VISITORS.CSV"));
}

// A refused query ends the text export with exit code 1 and its reason; the
// file of an earlier export stays as it was and no part of a new one is left.
TEST_F(ExportJobTest, AFailedExportEndsWithOneAndLeavesTheEarlierFile) {
  fs::create_directories(out_);
  write(out_ + "/ZAVT_VANTOR_EXPORT_USERS.CSV", "arquivo velho\n");
  sql("ALTER TABLE tblac_midia_tipo RENAME TO tblac_midia_tipo_fora");
  const auto r = run({"-export", "-users", "-export-path", out_});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(r.out.starts_with("\r\nEXPORTANTO USUARIOS, AGUARDE...\r\nERRO: ")) << r.out;
  EXPECT_NE(r.out.find("tblac_midia_tipo"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\r\nERRO AO EXPORTAR, CONTATE O SUPORTE TÉCNICO")) << r.out;
  EXPECT_EQ(fileBytes(out_ + "/ZAVT_VANTOR_EXPORT_USERS.CSV"), "arquivo velho\n");
  EXPECT_EQ(files().size(), 1u);

  // The image exports say why nothing came, and end with 1 too.
  sql("ALTER TABLE tblfotos RENAME TO tblfotos_fora");
  const auto photos = run({"-export-photos", "-export-path", out_});
  EXPECT_EQ(photos.exitCode, 1) << photos.err;
  EXPECT_TRUE(photos.out.starts_with("\r\nEXPORTANDO FOTOS...\r\nEXPORTANDO FOTOS TOTAL: -1"
                                     "\r\nERRO AO LER O BANCO DE DADOS: "))
      << photos.out;
  EXPECT_NE(photos.out.find("tblfotos"), std::string::npos) << photos.out;
  EXPECT_EQ(photos.out.find("FIM!"), std::string::npos) << photos.out;
}

// A folder the job cannot write in (no such place, a file in the way) ends
// it with 1 and one line that says why, before it lists a photo or a
// template: nothing was exported, and it does not say it was.
TEST_F(ExportJobTest, AFolderThatCannotBeUsedEndsWithOneBeforeAnythingIsListed) {
  sql(photo(21, nullptr, "foto") + photo(31, "BIOIMG", compressed("BM")) +
      "INSERT INTO tblmidias (id, user_id, tipo, template1foto) VALUES (11, 3, 12, 31)");
  fs::create_directories(dir_);
  write(dir_ + "/arquivo", "x");
  struct Case {
    std::vector<std::string> args;
    std::string folder;
  };
  const Case cases[] = {
      {{"-export-photos", "-export-path", "/proc/nope"}, "/proc/nope"},
      {{"-export-fingerprints", "-export-path", dir_ + "/arquivo/sub"}, dir_ + "/arquivo/sub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const auto r = run(c.args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.out.find("\r\nERRO: A PASTA " + c.folder + " NAO PODE SER USADA: "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("FOTO"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("T1 -->"), std::string::npos) << r.out;
  }
}

// A value option given last ends the job with 1 and a line that names the
// missing value; nothing is written.
TEST_F(ExportJobTest, AValueOptionGivenLastEndsWithOneAndNothingIsWritten) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* missing;  // the option whose value is missing
  };
  const Case cases[] = {
      {{"-export-fingerprints", "-export-path", out_, "-clienteid"}, 1, "-clienteid"},
      {{"-export-fingerprints", "-export-path"}, 1, "-export-path"},
      {{"-export-photos", "-export-path", out_, "-clienteid"}, 1, "-clienteid"},
      {{"-export-photos", "-clienteid", "2", "-export-path"}, 1, "-export-path"},
      {{"-export", "-visitors", "-export-path"}, 1, "-export-path"},
      {{"-export", "-users", "-export-path"}, 1, "-export-path"},
      // Without -users and -visitors the export does nothing.
      {{"-export", "-export-path", out_}, kJobReturned, nullptr},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const auto r = run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.out, c.missing != nullptr ? std::string("\r\nERRO: FALTA O VALOR DE ") + c.missing
                                          : std::string());
    if (c.exitCode == kJobReturned) {
      EXPECT_NE(r.err.find("job returned 0"), std::string::npos);
    }
  }
  EXPECT_FALSE(fs::exists(out_));
}

}  // namespace
