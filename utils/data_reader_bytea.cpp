// ZAVT::DataReader: bytea columns, put from bytes or base64 and written back
// out to files.
#include <cstdio>
#include <cstdlib>

#include "utils/cBD.h"
#include "utils/data_reader.h"
#include "utils/data_reader_controller.h"
#include "zavt/base64.h"

namespace ZAVT {

namespace {

// Carries binary values between memory, bytea columns and disk. The setters escape bytes through
// the open connection, quote them, and give the same literal to the statement builder and to the
// column set. Reading back starts from the cell under the cursor, so a row must have been read
// first; the cell is unescaped and written out. Failure text is left in error, and the file
// functions also return 1 instead of 0.
const char* const kConnectFirst = "Conecte primeiro";

}  // namespace

void DataReader::set(u_string name, unsigned char* bytes, int length) {
  cBD* d = db();
  if (d == nullptr) {
    error = kConnectFirst;
    return;
  }
  // A null pointer is accepted only with length 0, which stores an empty bytea, not NULL.
  if (length < 0 || (bytes == nullptr && length > 0)) {
    error = "Coluna bytea sem dados: " + name;
    return;
  }
  // Escaped by the live session, which knows its own rules for bytea and
  // backslashes.
  pg_conn* conn = d->Connect(0, 2);
  if (conn == nullptr) {
    error = d->GetError();
    return;
  }
  static const unsigned char kNothing = 0;
  size_t escapedLength = 0;
  unsigned char* escaped = PQescapeByteaConn(conn, bytes != nullptr ? bytes : &kNothing,
                                             static_cast<size_t>(length), &escapedLength);
  if (escaped == nullptr) {
    error = PQerrorMessage(conn);
    return;
  }
  // libpq ends the escaped text with a zero byte but adds no quotes. In hex format the bytes 01 FF
  // become '\x01ff'.
  u_string value = "'";
  value += reinterpret_cast<const char*>(escaped);
  value += "'";
  PQfreemem(escaped);
  d->Query_PutValueRAW(name.c_str(), value.c_str());
  putColumn(name, value, DataReaderCol::kRaw);
}

void DataReader::setBase64ConvertToBinAndPutIntoCol(u_string name, const std::string& base64) {
  size_t length = 0;
  unsigned char* bytes = crypto::Base64Decode(base64, &length);
  if (bytes == nullptr) return;
  set(name, bytes, static_cast<int>(length));
  std::free(bytes);
}

int DataReader::GetByteAToFile(int column, const char* path) {
  drController& c = *ctl_;
  // A NULL cell has length 0, so it takes this exit like an empty one, often with an empty error
  // text; only the returned 1 tells.
  bool onCell = c.onRow() && column >= 0 && column < PQnfields(c.result);
  if (!onCell || PQgetlength(c.result, c.cursor, column) < 1) {
    error = c.result != nullptr ? u_string(PQresultErrorMessage(c.result)) : u_string();
    return 1;
  }
  size_t length = 0;
  unsigned char* bytes = PQunescapeBytea(
      reinterpret_cast<const unsigned char*>(PQgetvalue(c.result, c.cursor, column)), &length);
  if (bytes == nullptr) {
    error = "Falha ao ler a coluna bytea";
    return 1;
  }
  std::FILE* file = path != nullptr ? std::fopen(path, "wb") : nullptr;
  if (file == nullptr) {
    PQfreemem(bytes);
    error.printf("Não foi possível criar o arquivo: %s", path != nullptr ? path : "");
    return 1;
  }
  size_t written = std::fwrite(bytes, 1, length, file);
  // Buffered bytes may reach the disk only at the close, so a full disk can show up here first.
  bool closed = std::fclose(file) == 0;
  PQfreemem(bytes);
  if (written != length || !closed) {
    // A short file is worse than none for the caller who trusts the 0.
    error.printf("Não foi possível gravar o arquivo: %s", path);
    return 1;
  }
  error.clear();
  return 0;
}

int DataReader::GetByteAToFile(const char* columnName, const char* path) {
  // PQfnumber gives -1 for an unknown name, which the index overload turns into its error return.
  int column = ctl_->result != nullptr && columnName != nullptr
                   ? PQfnumber(ctl_->result, columnName)
                   : -1;
  return GetByteAToFile(column, path);
}

}  // namespace ZAVT
