/*
 * Hashes request arguments with SHA-256 and uses the result to recognise a repeated write in two
 * tables, financial_requests and sales_requests. Each table has a lookup to call before the write
 * and an insert to call once the entity's id is known. A lookup gives none for an unseen id, the
 * stored entity for an exact repeat, and a conflict when operation, actor or fingerprint differs.
 * No transaction is opened here, so a caller that needs the write and its record to stand or fall
 * together must provide one.
 */
#include "core/requests.hpp"

#include <openssl/evp.h>

#include "core/query.hpp"
#include "core/storage_error.hpp"

namespace quillance::core {

// The static's initialiser runs once even when several threads arrive together, and the fetched
// method is never freed.
const EVP_MD* sha256_method() {
  // Kept for the life of the process; should the lookup fail, the implicit form still hashes.
  static const EVP_MD* const method = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return method;
}

// An empty string means that hashing failed, since a real digest gives 64 digits. Callers must
// test for it before storing or comparing a fingerprint.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, sha256_method(), nullptr) != 1) return {};
  return lower_hex(digest, len);
}

std::string lower_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // The high half comes first: 0xa7 gives 'a' from 0xa7 >> 4 = 10, then '7' from 0xa7 & 0xf = 7.
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xf]);
  }
  return out;
}

// Arguments come from the request reader, which only accepts well-formed UTF-8, so the
// replacement handler never changes them; it only keeps the writer from throwing.
std::string json_fingerprint(const json& value) {
  // The indent of -1 writes everything on one line, and false leaves non-ASCII characters
  // unescaped. Changing either would alter the hashed text, and fingerprints already stored would
  // stop matching.
  return sha256_hex(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Member order counts here: {"a":1,"b":2} and {"b":2,"a":1} hash differently, while the json
// overload sorts them into one form.
std::string json_fingerprint(const ordered_json& value) {
  return sha256_hex(value.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

namespace {

// The request id text, nullptr when the key is absent or null. A request id of any other type is
// refused: treating it as absent would record a payment the client believes idempotent twice.
Result<const std::string*> request_id_of(const json& args) {
  if (!args.is_object()) return static_cast<const std::string*>(nullptr);
  auto it = args.find("request_id");
  if (it == args.end() || it->is_null()) return static_cast<const std::string*>(nullptr);
  if (!it->is_string()) return fail("INVALID_INPUT");
  // The pointer refers into args, so it holds only while args is alive and unmodified.
  return &it->get_ref<const std::string&>();
}

// The order of the list is the only link between values and placeholders, so it must follow ?1,
// ?2, … in the SQL.
Status bind_texts(Statement& st, std::initializer_list<std::string_view> values) {
  int i = 1;
  for (std::string_view v : values) {
    if (auto b = st.bind(i++, v); !b) return pass_db(b);
  }
  return {};
}

}  // namespace

Result<std::optional<std::string>> find_financial_request(Connection& db, const json& args, std::string_view operation,
                                                          std::string_view actor_id) {
  auto id_of = request_id_of(args);
  if (!id_of) return pass(id_of);
  const std::string* request_id = *id_of;
  if (request_id == nullptr) return std::optional<std::string>();
  // The limit counts bytes, not characters: 50 letters é already take 100. An empty id is refused,
  // not treated as absent.
  if (request_id->empty() || request_id->size() > kMaxRequestIdBytes) return fail("INVALID_INPUT");
  // All of args is hashed, so one added or changed argument under the same id ends in a conflict.
  const std::string fingerprint = json_fingerprint(args);
  if (fingerprint.empty()) return fail("INVALID_INPUT");

  auto st = db.prepare_cached("SELECT operation,fingerprint,entity_id,actor_id FROM financial_requests WHERE request_id=?1");
  if (!st) return pass_db(st);
  if (auto b = bind_texts(*st, {*request_id}); !b) return pass(b);
  auto row = st->step();
  if (!row) return pass_db(row);
  if (!*row) return std::optional<std::string>();
  // Types are checked before values, so a column that is not text is reported as a storage failure
  // and not as a conflict.
  for (int i = 0; i < 4; ++i)
    if (st->column_type(i) != SQLITE_TEXT) return std::unexpected(storage_error());
  // The indexes follow the SELECT list: 0 operation, 1 fingerprint, 2 entity_id, 3 actor_id.
  if (st->column_text(0) != operation || st->column_text(1) != fingerprint || st->column_text(3) != actor_id)
    return fail("REQUEST_CONFLICT");
  return std::optional<std::string>(st->column_text(2));
}

// The length limits on the id are applied in find_financial_request, so that lookup has to come
// first. Both need the same args, or the stored fingerprint will not match a repeat.
Status insert_financial_request(Connection& db, const json& args, std::string_view operation, std::string_view entity_id,
                                std::string_view actor_id) {
  auto id_of = request_id_of(args);
  if (!id_of) return pass(id_of);
  const std::string* request_id = *id_of;
  if (request_id == nullptr) return {};
  const std::string fingerprint = json_fingerprint(args);
  if (fingerprint.empty()) return fail("INVALID_INPUT");
  auto st = db.prepare_cached(
      "INSERT INTO financial_requests(request_id,operation,fingerprint,entity_id,actor_id) VALUES(?1,?2,?3,?4,?5)");
  if (!st) return pass_db(st);
  if (auto b = bind_texts(*st, {*request_id, operation, fingerprint, entity_id, actor_id}); !b) return b;
  if (auto r = st->run(); !r) return pass_db(r);
  return {};
}

Result<std::optional<SalesRequestEntity>> find_sales_request(Connection& db, std::string_view request_id,
                                                             std::string_view actor_id, std::string_view operation,
                                                             std::string_view fingerprint) {
  // Columns are looked up by name below, so SELECT * does not depend on their order in the table.
  auto rows = query_json(db, "SELECT * FROM sales_requests WHERE request_id=?1", {SqlValue{std::string(request_id)}});
  if (!rows) return pass(rows);
  if (rows->empty()) return std::optional<SalesRequestEntity>();
  const json& row = rows->front();
  // A missing or non-text column counts as unequal, so it ends in a conflict.
  auto text_equals = [&](const char* key, std::string_view expected) {
    auto it = row.find(key);
    return it != row.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
  };
  if (!text_equals("actor_id", actor_id) || !text_equals("operation", operation) || !text_equals("fingerprint", fingerprint))
    return fail("REQUEST_CONFLICT");
  auto type = row.find("entity_type");
  auto id = row.find("entity_id");
  // Reached only once the request is known to be the same; an entity that is not two texts is then
  // refused.
  if (type == row.end() || !type->is_string() || id == row.end() || !id->is_string()) return fail("INVALID_INPUT");
  return std::optional<SalesRequestEntity>(
      SalesRequestEntity{type->get<std::string>(), id->get<std::string>()});
}

// The fingerprint is stored as given, so the caller must compute it the same way here and for
// find_sales_request.
Status record_sales_request(Connection& db, std::string_view request_id, std::string_view operation,
                            std::string_view actor_id, std::string_view fingerprint, std::string_view entity_type,
                            std::string_view entity_id) {
  auto st = db.prepare_cached(
      "INSERT INTO sales_requests(request_id,operation,actor_id,fingerprint,entity_type,entity_id) "
      "VALUES(?1,?2,?3,?4,?5,?6)");
  if (!st) return pass_db(st);
  if (auto b = bind_texts(*st, {request_id, operation, actor_id, fingerprint, entity_type, entity_id}); !b) return b;
  if (auto r = st->run(); !r) return pass_db(r);
  return {};
}

json replayed_reply(std::string_view entity_id) {
  // The id is copied, so the reply does not depend on the lifetime of the view.
  return json{{"id", std::string(entity_id)}, {"replayed", true}};
}

}  // namespace quillance::core
