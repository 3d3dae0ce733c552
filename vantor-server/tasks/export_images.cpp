// The image exports of the console: the fingerprint templates of the
// biometric credentials and the photos, one file each, named from ids only
// inside the export folder. A file already there is not written again, so a
// second run goes on where an interrupted one stopped.
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/fs_files.h"
#include "utils/cBD.h"
#include "utils/pg_result.h"
#include "vantor-server/tasks/console_jobs.h"
#include "vantor-server/tasks/export_options.h"
#include "vantor-server/tasks/job_frame.h"
#include "zavt/log.h"
#include "zavt/tcp_print.h"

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

// A query that failed exports nothing; the operator is told why.
void queryFailed(const char* job, cBD& db) {
  const std::string reason = vantor::log::Excerpt(db.GetError());
  LOGE("%s: a consulta falhou: %s", job, reason.c_str());
  u_tcp_fprintf(kConsoleChannel, "\r\nERRO AO LER O BANCO DE DADOS: %s", reason.c_str());
}

}  // namespace

int VANTOR_FingerPrints(int argc, char** argv) {
  const ExportTarget target = EXPORT_Target(argc, argv, kFingerPrintsFolder, true, kFingerPrints);
  FS_mkdir(target.folder.c_str());
  const auto config = JOB_Config();
  cBD db(config->ConnInfo().c_str(), kFingerPrints);
  u_tcp_fprintf(kConsoleChannel, "\r\nEXPORTANDO DIGITAIS...");
  PgResult media;
  const std::string query =
      "SELECT id,user_id,template1foto,template2foto,template3foto FROM tblmidias WHERE tipo=" +
      std::to_string(kBiometricTemplateMedia) + " ORDER BY id ASC;";
  const int rows = db.exec2(query.c_str(), media.slot());
  if (rows < 0) queryFailed(kFingerPrints, db);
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
      db.Image_Load2(static_cast<unsigned int>(photoId), nullptr, nullptr, packed.c_str());
      db.DeCompress(packed.c_str(), image.c_str());
      std::remove(packed.c_str());
    }
  }
  db.DBClose();
  u_tcp_fprintf(kConsoleChannel, "\r\nFim, exportado: %d imagens de digitais\r\n", walked);
  return 0;
}

int VANTOR_Export_Photos(int argc, char** argv) {
  const ExportTarget target = EXPORT_Target(argc, argv, kPhotosFolder, true, kExportPhotos);
  FS_mkdir(target.folder.c_str());
  const auto config = JOB_Config();
  cBD db(config->ConnInfo().c_str(), kExportPhotos);
  u_tcp_fprintf(kConsoleChannel, "\r\nEXPORTANDO FOTOS...");
  PgResult photos;
  // Photos stored before they had a kind (null) are photos too.
  const int total = db.exec2(kPhotoExportQuery, photos.slot());
  u_tcp_fprintf(kConsoleChannel, "\r\nEXPORTANDO FOTOS TOTAL: %d", total);
  if (total < 0) queryFailed(kExportPhotos, db);
  for (int i = 0; i < total; ++i) {
    const int photoId = db.GetInt(photos.get(), i, 0);
    u_tcp_fprintf(kConsoleChannel, "\r\nFOTO %d / %d --> ID: %d", i, total, photoId);
    const std::string file = photoFile(target, photoId);
    if (exists(file)) continue;
    u_tcp_fprintf(kConsoleChannel, "  %s", file.c_str());
    db.Image_Load2(static_cast<unsigned int>(photoId), nullptr, nullptr, file.c_str());
  }
  db.DBClose();
  u_tcp_fprintf(kConsoleChannel, "\r\nEXPORTANDO FOTOS TOTAL: %d. FIM!", total);
  JOB_Exit(0, kExportPhotos, __LINE__);
}
