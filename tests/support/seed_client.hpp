#pragma once
// The one way the back-end tests put a client row in place without the client screens: the
// columns a test names, every other one left to the schema's default. Throws on any failure, so a
// test never goes on with a client that is not there.
#include <stdexcept>
#include <string>

#include "core/sqlite.hpp"

namespace quillance::testing {

struct ClientSeed {
  std::string id;
  std::string code;  // the id itself when empty
  std::string name = "Client";
  std::string address;  // the schema's default is the empty text too
  bool active = true;
  std::string notes;
};

inline void seed_client(core::Connection& db, const ClientSeed& c) {
  static constexpr const char* kSql =
      "INSERT INTO clients(id,code,type,name,address,active,notes) VALUES(?1,?2,'company',?3,?4,?5,?6)";
  auto st = db.prepare(kSql);
  if (!st) throw std::runtime_error(std::string(kSql) + ": " + st.error().message);
  if (!st->bind_all({c.id, c.code.empty() ? c.id : c.code, c.name, c.address, std::int64_t{c.active ? 1 : 0}, c.notes})) {
    throw std::runtime_error(std::string(kSql) + ": bind");
  }
  if (auto r = st->run(); !r) throw std::runtime_error(std::string(kSql) + ": " + r.error().message);
}

}  // namespace quillance::testing
