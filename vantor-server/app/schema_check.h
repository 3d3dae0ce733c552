#pragma once
// The schema chain seen step by step, for a program that shows its
// progress (vantor-schema-init). cVantorServer::CheckTable runs the same
// chain without an observer.
#include <functional>

class cVantorServer;

// Called before each step: its number (1 to `total`) and its name, the name
// its failure record and log line carry.
using SchemaStepObserver = std::function<void(int number, int total, const char* name)>;

// cVantorServer::CheckTable(1) with `onStep` told of every step it starts.
// Inside a SchemaSession of `server` on the calling thread, the steps use
// that session and the run opens none of its own.
int CheckTableShowingSteps(cVantorServer& server, const SchemaStepObserver& onStep);
