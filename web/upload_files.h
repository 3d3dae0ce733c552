#pragma once
// Where uploaded files are kept, and which names are theirs.
//
// Uploads saved by the reader go to "upload/YYYY/MM/DD/" under the
// application's temporary folder, each as "<milliseconds>_<client's name>".
// A client names the file it resumes by the server's own path of it
// ("Server_File_Name"); that path is honoured only when it is such a file:
// nothing a client sends can make the server write to, or tell the size of,
// a file outside the upload folder.
#include <string>

namespace ZAVT {

// "<AppTempPath>upload/", with the closing '/'.
std::string UploadRootFolder();
// Today's folder under it ("…/upload/2026/12/16/"), by the local wall clock.
std::string UploadFolderOfToday();

// The client's file name as the last part of a server file name: only what
// follows the last '/' or '\\', without control characters, at most 200
// bytes; "arquivo" when nothing usable is left ("", ".", "..").
std::string UploadBaseName(const std::string& clientName);

// True when `path` is a regular file (not a link) that an upload saved:
// "YYYY/MM/DD/<digits>_<name>" under the upload folder, however the path is
// written.
bool IsUploadedFile(const std::string& path);

}  // namespace ZAVT
