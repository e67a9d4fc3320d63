#pragma once
// The gateway's tests use the common fixture; these additions let a test write a role's
// permission text itself, broken ones included, and run a statement of its own.
#include <gtest/gtest.h>

#include <string>

#include "support/domain_fixture.hpp"

namespace quillance::gateway::testing {

using quillance::testing::code_of;
inline std::string code_of(const core::Status& r) { return r ? std::string("OK") : r.error().code; }

struct Fixture : quillance::testing::DomainFixture {
  using DomainFixture::DomainFixture;
  using DomainFixture::add_role;
  using DomainFixture::add_user;
  void add_role(const std::string& id, const char* permissions_json, int active = 1) {
    seed("INSERT INTO roles(id,name,permissions,active) VALUES(?1,?2,?3,?4)",
         {id, id + " name", std::string(permissions_json), std::int64_t{active}});
  }
  void add_role(const std::string& id, const std::string& permissions_json, int active = 1) {
    add_role(id, permissions_json.c_str(), active);
  }
  void add_user(const std::string& id, const std::string& role_id, int active,
                const std::string& password_hash = "not-a-phc-string") {
    DomainFixture::add_user(id, role_id, active != 0, password_hash);
  }
  void run(const std::string& sql) { seed(sql); }
};

}  // namespace quillance::gateway::testing
