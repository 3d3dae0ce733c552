#pragma once
// The stored form of a task command (the cmd column of tbltasks) and its
// inverse, as every program of the suite that queues or runs tasks writes
// and reads it.
//
// Each printable ASCII character other than the blank ('!' to '~') is
// rotated by 47 places within that range; the blank, control characters and
// every byte of a multi-byte UTF-8 character stay as they are. It keeps a
// command out of casual sight in the table; it is not a protection (there is
// no key).
//
// Why this shape:
// - The stored text has exactly as many bytes as the command, so a command
//   that fits the runner's 2048-byte field is stored in a text that fits it.
// - A printable character stays printable and UTF-8 stays UTF-8: the stored
//   text is valid text for any database encoding the plain text was.
// - No character's form depends on its place, and blanks stay blanks: the
//   runner reads the column trimmed, and older databases keep it blank-padded
//   to 4096 characters, so blanks around the stored text may come and go
//   without changing any other character.
// The rotation is its own inverse; the two names say which way a caller
// means.
#include <string>
#include <string_view>

std::string ZAVT_VANTOR_Encrypt_Task_CMD(std::string_view plain);
std::string ZAVT_VANTOR_Decrypt_Task_CMD(std::string_view stored);
