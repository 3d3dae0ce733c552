// The schema check's one session (schema_session.h).
#include "vantor-server/schema/schema_session.h"

#include "vantor-server/server/vantor_server.h"
#include "zavt/zavt_vantor.h"

namespace {

// The innermost session on this thread; only this thread reads or sets it.
thread_local SchemaSession* current = nullptr;

}  // namespace

SchemaSession::SchemaSession(cVantorServer& server)
    : server_(server), outer_(current), db_(server.config->ConnInfo().c_str(), "CheckTable") {
  current = this;
}

SchemaSession::~SchemaSession() { current = outer_; }

cBD* SchemaSession::Of(const cVantorServer& server) {
  for (SchemaSession* s = current; s != nullptr; s = s->outer_) {
    if (&s->server_ == &server) return &s->db_;
  }
  return nullptr;
}
