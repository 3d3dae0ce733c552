#pragma once
// The schema chain seen step by step, for a program that shows its
// progress (vantor-schema-init). cVantorServer::CheckTable runs the same
// chain without an observer.
#include <functional>
#include <string>

class cVantorServer;

// Called before each step: its number (1 to `total`) and its name, the name
// its failure record and log line carry.
using SchemaStepObserver = std::function<void(int number, int total, const char* name)>;

// cVantorServer::CheckTable(1) with `onStep` told of every step it starts.
// Inside a SchemaSession of `server` on the calling thread, the steps use
// that session and the run opens none of its own.
[[nodiscard]] int CheckTableShowingSteps(cVantorServer& server, const SchemaStepObserver& onStep);

// Why the last run of the schema check failed, as the failed step's record
// on the task channel holds it: "<step>: <reason>" (the database's reason,
// mostly), cut as a reason is. Empty when the last record there is no failure: a
// step that fails without a record has logged its reason itself.
std::string SchemaCheckFailure(const cVantorServer& server);
