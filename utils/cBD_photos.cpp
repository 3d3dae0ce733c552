// cBD: photos of users and other objects, kept as byte arrays in tblfotos
// and handed out as files; a folder of photo files is the table's cache.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/debug_printer.h"
#include "platform/fs_files.h"
#include "platform/rtc_time.h"
#include "utils/cBD.h"
#include "utils/sinc_codes.h"
#include "zavt/log.h"
#include "zavt/system.h"

namespace {

constexpr const char* kOpenFailed = "Erro ao abrir o arquivo da imagem!";
constexpr const char* kNoMemory = "Erro ao alocar memória para salvar a imagem!";
// The longest kind text (tipo) a photo is stored with.
constexpr size_t kPhotoKindMax = 31;
// The size of the path buffer Imagem_MontaNome writes.
constexpr size_t kPhotoPathMax = 2048;
// The size of the name buffer: "<id>-<kind number>.jpg" of the widest
// numbers fits.
constexpr size_t kPhotoNameMax = 32;

bool readWholeFile(const char* path, std::string& bytes) {
  if (path == nullptr) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// The default photo folder: "fotos" in the data folder.
std::string defaultPhotoFolder() {
  std::string folder = u_AppDataPath();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + "fotos/";
}

void setPhotoError(u_string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

}  // namespace

int cBD::Image_Save(const char* path, unsigned int userId, const char* kind, unsigned int* newId,
                    u_string* error, int vtipo, int vid) {
  if (newId != nullptr) *newId = 0;
  auto fail = [&](const std::string& why) {
    setPhotoError(error, why);
    LOGW("foto de %s não gravada: %s", vantor::log::Excerpt(path != nullptr ? path : "").c_str(),
         vantor::log::Excerpt(why).c_str());
    return kFail;
  };
  RTCTime now{};
  RTCGetTime(&now);
  std::string bytes;
  if (!readWholeFile(path, bytes)) return fail(kOpenFailed);
  const std::string kindText = kind != nullptr ? kind : " ";
  if (kindText.size() > kPhotoKindMax)
    return fail("Tipo da imagem com mais de " + std::to_string(kPhotoKindMax) + " caracteres");
  std::string kindLiteral;
  if (SqlLiteral(kindText, kindLiteral) != kOk) return fail(GetError());
  // Escaped by the live session, which knows its own rules for byte arrays.
  pg_conn* conn = Connect(0, 2);
  if (conn == nullptr) return fail(GetError());
  size_t escapedLength = 0;
  unsigned char* escaped =
      PQescapeByteaConn(conn, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                        &escapedLength);
  if (escaped == nullptr) return fail(kNoMemory);
  char stamp[32];
  Time2String(&now, stamp);
  const std::string when = std::string("'") + stamp + "'";
  std::string sql;
  sql.reserve(escapedLength + 256);
  sql = "INSERT INTO tblfotos (user_id,foto,data_criacao,data_edicao,tipo,vtipo,vid,sinc) VALUES (" +
        std::to_string(userId) + ",'";
  sql += reinterpret_cast<const char*>(escaped);
  PQfreemem(escaped);
  const size_t photoBytes = bytes.size();
  bytes.clear();
  sql += "'," + when + "," + when + "," + kindLiteral + "," + std::to_string(vtipo) + "," +
         std::to_string(vid) + "," SINC_SQL(SINC_TO_SEND) ") RETURNING id";
  vantor::db::PgResult r(exec(sql.c_str(), 0));
  if (!vantor::db::Succeeded(r.get()) || PQntuples(r.get()) < 1) return fail(GetError());
  unsigned int id = 0;
  GetValue(r.get(), 0, 0, &id);
  if (newId != nullptr) *newId = id;
  LOGD("foto %u gravada (%zu bytes)", id, photoBytes);
  return kOk;
}

int cBD::Image_Load2(unsigned int id, const char* kind, u_string* error, const char* target) {
  if (error != nullptr) error->clear();
  if (id == 0 || target == nullptr || *target == '\0') return kFail;
  // A file already there is the cached photo.
  if (std::FILE* present = std::fopen(target, "rb"); present != nullptr) {
    std::fclose(present);
    return kOk;
  }
  std::string sql = "SELECT foto FROM tblfotos WHERE id=" + std::to_string(id);
  if (kind != nullptr) {
    std::string kindLiteral;
    if (SqlLiteral(kind, kindLiteral) != kOk) {
      setPhotoError(error, GetError());
      return kFail;
    }
    sql += " AND tipo=" + kindLiteral;
  }
  if (trace_ != 0) DEBUG_Printf("\n%s\n", sql.c_str());
  vantor::db::PgResult r(exec(sql.c_str(), 0));
  if (trace_ != 0) DEBUG_Printf("\n%s: %s\n", sql.c_str(), r ? PQresStatus(PQresultStatus(r.get())) : "");
  if (!vantor::db::Succeeded(r.get())) {
    setPhotoError(error, GetError());
    LOGW("foto %u não lida: %s", id, vantor::log::Excerpt(GetError()).c_str());
    return kFail;
  }
  if (PQntuples(r.get()) < 1) return kNoPhoto;
  return writePhoto(r.get(), target, error);
}

// Written to a temporary file beside the target and renamed over it: the
// cache trusts every file it finds, so a half-written one must never get
// the photo's name.
int cBD::writePhoto(pg_result* r, const char* target, u_string* error) {
  size_t length = 0;
  unsigned char* bytes =
      PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(r, 0, 0)), &length);
  if (bytes == nullptr) {
    setPhotoError(error, kNoMemory);
    return kFail;
  }
  // A row without bytes (null or empty) writes no file.
  if (length == 0) {
    PQfreemem(bytes);
    setPhotoError(error, kEmptyPhoto);
    return kFail;
  }
  std::string temporary = std::string(target) + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  int failure = fd >= 0 ? 0 : errno;
  size_t done = 0;
  while (failure == 0 && done < length) {
    const ssize_t n = ::write(fd, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) failure = n < 0 ? errno : EIO;
    else done += static_cast<size_t>(n);
  }
  PQfreemem(bytes);
  if (fd >= 0 && ::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && std::rename(temporary.c_str(), target) != 0) failure = errno;
  if (failure != 0) {
    const std::string why =
        std::string("Não foi possível criar o arquivo: ") + std::strerror(failure);
    if (fd >= 0) std::remove(temporary.c_str());
    setPhotoError(error, why);
    LOGW("foto não gravada em %s: %s", vantor::log::Excerpt(target).c_str(), why.c_str());
    return kFail;
  }
  return kOk;
}

int cBD::Image_Load(unsigned int id, const char* kind, u_string* error, const char* folder,
                    int kindNumber) {
  char path[kPhotoPathMax];
  if (Imagem_MontaNome(id, path, folder, kindNumber) != kOk) {
    setPhotoError(error, "Caminho da foto longo demais");
    return kFail;
  }
  if (trace_ != 0) DEBUG_Printf("fname: %s path: %s ", path, folder != nullptr ? folder : "");
  return Image_Load2(id, kind, error, path);
}

int cBD::Imagem_MontaNome(unsigned int id, char* out, const char* folder, int kindNumber) {
  if (out == nullptr) return kFail;
  out[0] = '\0';
  std::string path = folder != nullptr ? folder : defaultPhotoFolder();
  if (!path.empty() && FS_DirectoryExists(path.c_str()) != FS_DIR_EXISTS)
    FS_CreateDir(path.c_str());
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  char name[kPhotoNameMax];
  Imagem_MontaNome(id, name, kindNumber);
  path += name;
  if (path.size() >= kPhotoPathMax) return kFail;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return kOk;
}

int cBD::Imagem_MontaNome(unsigned int id, char* out, int kindNumber) {
  if (out == nullptr) return kFail;
  // Ids and the kind number only: no text of a request ever reaches a
  // photo's path.
  std::snprintf(out, kPhotoNameMax, "%u-%d.jpg", id, kindNumber);
  return kOk;
}
