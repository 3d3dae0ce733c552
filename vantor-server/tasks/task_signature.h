#pragma once
// How the task runner knows the rows of tbltasks that this installation's
// server (or one of its console jobs) queued from those anyone else who may
// write the table put there: each row the queue writes carries, in column
// `assinatura`, an HMAC-SHA-256 under the installation's task key of the
// row's id, type, dependency and stored command. The runner runs an SQL task
// only when that mark is the row's; the key never leaves the server's
// settings and data folder, so a row copied, altered or written by another
// program does not carry it.
#include <cstdint>
#include <string>

// The installation's task key: the setting task_signing_key, else the key
// kept in "<data_dir>/task-signing.key" (made at first use: 32 random bytes
// in hex, mode 0600, written whole before anyone can read it). Empty, with
// the reason in `error`, when there is none and none can be made.
std::string TASK_SigningKey(std::string* error = nullptr);

// The mark of a row under `key`, as lower-case hex. `storedCommand` is the
// command as the table holds it (enciphered), without blanks around it.
std::string TASK_Signature(const std::string& key, uint32_t id, int32_t type, uint32_t dependencyId,
                           const std::string& storedCommand);

// Whether `signature` is the mark of that row under `key` (compared in
// constant time; an empty key or signature never is).
bool TASK_SignatureMatches(const std::string& key, const std::string& signature, uint32_t id,
                           int32_t type, uint32_t dependencyId, const std::string& storedCommand);
