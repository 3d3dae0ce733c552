// The image exports of the console: the fingerprint templates of the
// biometric credentials and the photos, one file each, named from ids only
// inside the export folder. A file already there is not written again, so a
// second run goes on where an interrupted one stopped.
#include <cstdio>
#include <filesystem>
#include <string>

#include "utils/cBD.h"
#include "utils/pg_result.h"
#include "vantor-server/console/console_jobs.h"
#include "vantor-server/console/export_options.h"
#include "vantor-server/console/job_frame.h"
#include "zavt/log.h"
#include "zavt/tcp_print.h"
#include "zavt/zlib_file.h"

namespace {

using vantor::db::PgResult;

constexpr const char* kFingerPrints = "VANTOR_FingerPrints";
constexpr const char* kExportPhotos = "VANTOR_Export_Photos";
constexpr const char* kFingerPrintsFolder = "/zavt/data/biofotos";
constexpr const char* kPhotosFolder = "/zavt/data/export-fotos";

// tblmidias.tipo of the biometric credentials whose templates have images
// (columns template1foto to template3foto, ids of tblfotos).
constexpr int kBiometricTemplateMedia = 12;
constexpr int kTemplatesPerMedium = 3;
// tblfotos.tipo of the templates' own images, which the photo export leaves
// out.
constexpr const char* kPhotoExportQuery =
    "SELECT id FROM tblfotos WHERE tipo IS DISTINCT FROM 'BIOIMG' ORDER BY id";

bool exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

std::string fingerprintImage(const ExportTarget& target, int userId, int mediaId, int n) {
  char name[64];
  std::snprintf(name, sizeof name, "/%05d-%06d_%06d_%d_bio.BMP", target.clientId, userId, mediaId,
                n);
  return target.folder + name;
}

std::string photoFile(const ExportTarget& target, int photoId) {
  char name[32];
  std::snprintf(name, sizeof name, "/%05d-%06d.jpg", target.clientId, photoId);
  return target.folder + name;
}

// A query that failed exports nothing: the job says why and ends with 1.
[[noreturn]] void queryFailed(const char* job, cBD& db) {
  const std::string reason = vantor::log::Excerpt(db.GetError());
  LOGE("%s: ERRO: a consulta falhou: %s", job, reason.c_str());
  u_tcp_fprintf(kConsoleChannel, "\r\nERRO AO LER O BANCO DE DADOS: %s", reason.c_str());
  db.DBClose();
  JOB_Exit(1, job, __LINE__);
}

// The files an export could not write: counted as it goes on with the next
// one, and the first reason kept for the job's last line.
class ExportFailures {
 public:
  // The outcome of writing `file`: a row with no bytes, or no row at all,
  // writes nothing and is no failure.
  void note(int result, const u_string& reason, const std::string& file) {
    if (result == cBD::kOk || result == cBD::kNoPhoto || reason == cBD::kEmptyPhoto) return;
    if (count_++ == 0) first_ = file + ": " + (reason.empty() ? "falha ao gravar" : reason.c_str());
  }
  void noteUnpack(int result, const std::string& file) {
    if (result != ZLIB_OK && count_++ == 0)
      first_ = file + ": nao foi possivel descompactar (" + std::to_string(result) + ")";
  }
  // Ends the job with 1 and one line when a file was not written.
  void endIfAny(const char* job, const char* what) const {
    if (count_ == 0) return;
    LOGE("%s: ERRO: %d %s não exportada(s): %s", job, count_, what,
         vantor::log::Excerpt(first_).c_str());
    u_tcp_fprintf(kConsoleChannel, "\r\nERRO: %d %s NAO EXPORTADA(S): %s", count_, what,
                  first_.c_str());
    JOB_Exit(1, job, __LINE__);
  }

 private:
  int count_ = 0;
  std::string first_;
};

}  // namespace

int VANTOR_FingerPrints(int argc, char** argv) {
  const ExportTarget target = EXPORT_Target(argc, argv, kFingerPrintsFolder, true, kFingerPrints);
  EXPORT_PrepareFolder(target, kFingerPrints);
  const auto config = JOB_Config();
  cBD db(config->ConnInfo().c_str(), kFingerPrints);
  u_tcp_fprintf(kConsoleChannel, "\r\nEXPORTANDO DIGITAIS...");
  PgResult media;
  const std::string query =
      "SELECT id,user_id,template1foto,template2foto,template3foto FROM tblmidias WHERE tipo=" +
      std::to_string(kBiometricTemplateMedia) + " ORDER BY id ASC;";
  const int rows = db.exec2(query.c_str(), media.slot());
  if (rows < 0) queryFailed(kFingerPrints, db);
  ExportFailures failures;
  int walked = 0;
  for (; walked < rows; ++walked) {
    const int mediaId = db.GetInt(media.get(), walked, 0);
    const int userId = db.GetInt(media.get(), walked, 1);
    for (int n = 1; n <= kTemplatesPerMedium; ++n) {
      u_tcp_fprintf(kConsoleChannel, "\r\nT%d --> UID: %d MID: %d [%d/%d]", n, userId, mediaId,
                    walked, rows);
      // An empty template column reads as photo 0: no image.
      const int photoId = db.GetInt(media.get(), walked, 1 + n);
      if (photoId <= 0) continue;
      const std::string image = fingerprintImage(target, userId, mediaId, n);
      if (exists(image)) continue;
      // The template is stored compressed: written out, unpacked beside it,
      // and the compressed file removed. A failure leaves no image, and the
      // next run tries again.
      const std::string packed = image + ".ZIP";
      u_string reason;
      const int loaded =
          db.Image_Load2(static_cast<unsigned int>(photoId), nullptr, &reason, packed.c_str());
      failures.note(loaded, reason, image);
      if (loaded == cBD::kOk && exists(packed))
        failures.noteUnpack(db.DeCompress(packed.c_str(), image.c_str()), image);
      std::remove(packed.c_str());
    }
  }
  db.DBClose();
  failures.endIfAny(kFingerPrints, "IMAGEM(NS) DE DIGITAIS");
  u_tcp_fprintf(kConsoleChannel, "\r\nFim, exportado: %d imagens de digitais\r\n", walked);
  return 0;
}

int VANTOR_Export_Photos(int argc, char** argv) {
  const ExportTarget target = EXPORT_Target(argc, argv, kPhotosFolder, true, kExportPhotos);
  EXPORT_PrepareFolder(target, kExportPhotos);
  const auto config = JOB_Config();
  cBD db(config->ConnInfo().c_str(), kExportPhotos);
  u_tcp_fprintf(kConsoleChannel, "\r\nEXPORTANDO FOTOS...");
  PgResult photos;
  // Photos stored before they had a kind (null) are photos too.
  const int total = db.exec2(kPhotoExportQuery, photos.slot());
  u_tcp_fprintf(kConsoleChannel, "\r\nEXPORTANDO FOTOS TOTAL: %d", total);
  if (total < 0) queryFailed(kExportPhotos, db);
  ExportFailures failures;
  for (int i = 0; i < total; ++i) {
    const int photoId = db.GetInt(photos.get(), i, 0);
    u_tcp_fprintf(kConsoleChannel, "\r\nFOTO %d / %d --> ID: %d", i, total, photoId);
    const std::string file = photoFile(target, photoId);
    if (exists(file)) continue;
    u_tcp_fprintf(kConsoleChannel, "  %s", file.c_str());
    u_string reason;
    const int written =
        db.Image_Load2(static_cast<unsigned int>(photoId), nullptr, &reason, file.c_str());
    failures.note(written, reason, file);
  }
  db.DBClose();
  failures.endIfAny(kExportPhotos, "FOTO(S)");
  u_tcp_fprintf(kConsoleChannel, "\r\nEXPORTANDO FOTOS TOTAL: %d. FIM!", total);
  JOB_Exit(0, kExportPhotos, __LINE__);
}
