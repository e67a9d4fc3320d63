// Reading the stored party snapshots into records.
#include "output/snapshots.hpp"

#include <array>
#include <utility>

#include "output/page.hpp"

namespace quillance::output {
namespace {

using Member = std::optional<std::string> PartyIdentity::*;

// The identity's keys and where each is kept; `find` and the reader share this one list.
constexpr std::array<std::pair<std::string_view, Member>, 12> kIdentityKeys{{
    {"name", &PartyIdentity::name},
    {"legal_form", &PartyIdentity::legal_form},
    {"address", &PartyIdentity::address},
    {"city", &PartyIdentity::city},
    {"country", &PartyIdentity::country},
    {"ice", &PartyIdentity::ice},
    {"if_number", &PartyIdentity::if_number},
    {"rc", &PartyIdentity::rc},
    {"cnss", &PartyIdentity::cnss},
    {"phone", &PartyIdentity::phone},
    {"email", &PartyIdentity::email},
    {"website", &PartyIdentity::website},
}};

// A value that is no object, a missing key and a member that is no text all end as nullopt, so
// callers need no checks of their own. With {"ice":12,"rc":""}, "ice" gives nullopt while "rc"
// gives a present, empty text.
std::optional<std::string> text_of(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

core::Result<json> parse_stored(const json& stored, SnapshotShape shape) {
  if (!stored.is_string()) return core::fail("INVALID_INPUT");
  // With exceptions turned off, a syntax error comes back as a discarded value, which has to be
  // caught before anything reads it.
  json parsed = json::parse(stored.get_ref<const std::string&>(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return core::fail("INVALID_INPUT");
  // Under AnyJson, ["name","A"] passes here, and text_of then finds no member in it.
  if (shape == SnapshotShape::Object && !parsed.is_object()) return core::fail("INVALID_INPUT");
  return parsed;
}

}  // namespace

// The pointer leads into this identity and is valid only as long as it. A known key without a text
// gives a pointer to an empty optional, not nullptr.
const std::optional<std::string>* PartyIdentity::find(std::string_view key) const {
  for (const auto& [known, member] : kIdentityKeys) {
    if (known == key) return &(this->*member);
  }
  return nullptr;
}

PartyIdentity read_party_identity(const json& object) {
  PartyIdentity identity;
  // A member missing from kIdentityKeys would stay empty here and be unknown to find.
  for (const auto& [key, member] : kIdentityKeys) identity.*member = text_of(object, key);
  return identity;
}

CompanySnapshot read_company(const json& object) {
  // The three texts share one type, so their order must follow the declaration: logo, footer, rib.
  // A swap would still compile.
  return CompanySnapshot{read_party_identity(object), text_of(object, "logo"), text_of(object, "footer"),
                         text_of(object, "rib")};
}

core::Result<ClientSnapshot> read_client_snapshot(const json& stored, SnapshotShape shape) {
  auto parsed = parse_stored(stored, shape);
  if (!parsed) return core::pass(parsed);
  return ClientSnapshot{read_party_identity(*parsed)};
}

core::Result<CompanySnapshot> read_company_snapshot(const json& stored, SnapshotShape shape) {
  auto parsed = parse_stored(stored, shape);
  if (!parsed) return core::pass(parsed);
  return read_company(*parsed);
}

core::Result<std::string> required_company_logo(const CompanySnapshot& company) {
  std::string logo = render_company_logo(company);
  // An empty element alone does not tell a missing logo from an unusable one, so the stored text
  // decides. A logo of 7 was read as nullopt and passes; a PNG cut short is refused.
  if (company.logo && !company.logo->empty() && logo.empty()) return core::fail("INVALID_ASSET");
  return logo;
}

}  // namespace quillance::output
