#pragma once
// Multipart uploads on a web handler (the hooks are WebServerHandler's).
//
// A handler whose Upload_Enable() is true receives POSTs with a
// multipart/form-data body in Upload. After the request check
// (Upload_Check) the reader takes the body from the connection in blocks of
// Upload_TcpBufferSize() bytes, never whole, and expects one file part: the
// delimiter line, the part's header lines, an empty line, the file's bytes
// and the closing delimiter. The file's bytes are handed on in blocks of
// Upload_DataBufferSize() - 1 bytes (the last one shorter) to
// Upload_Data_Received, or, with Upload_AutoSaveFile(), written by the
// reader into a new file of the upload folder (upload_files.h). The data's
// size is worked out from the body's length, less the delimiter lines and
// part headers. Only a body that ends in its closing delimiter calls the
// finish hook (Upload_Data_Received_Finish or Upload_AutoSaveFile_Finish);
// every body read to its end is answered {"Server_File_Name": file}.
//
// Resuming: a client that lost an upload asks with HEAD, sending
// "Server_File_Name", how many bytes the server holds ("Server_File_Size"),
// and sends the rest with "Content-Range: bytes <start>-<end>/<total>" and
// the same "Server_File_Name"; the rest is appended only when the file
// holds exactly <start> bytes.
//
// Failures are answered "HTTP/1.1 500 OK", "Content-Type: text/plain" and
// one text (multipart_upload.cpp lists them) and logged as a warning with
// the client id; the file keeps what was written (every byte received, so a
// resume can go on from there).

namespace ZAVT {

// The texts of the failure replies.
inline constexpr const char* kUploadNoMemory = "Falha ao alocar memoria.";
inline constexpr const char* kUploadReadFailed = "Falha ao ler bytes.";
inline constexpr const char* kUploadBoundaryError = "Boundary open error.";
inline constexpr const char* kUploadInvalidRange = "Invalid content-range";
inline constexpr const char* kUploadDataSizeError = "Data size error";
// A part header line longer than the data block.
inline constexpr const char* kUploadHeaderTooLong = "Header size error";
// The file of the upload could not be opened or written.
inline constexpr const char* kUploadFileError = "Falha ao gravar arquivo.";
// A resumed range (start above 0) without a file of ours to resume.
inline constexpr const char* kUploadNoServerFile = "Server_File_Name invalido";

}  // namespace ZAVT
