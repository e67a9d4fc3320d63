#pragma once
// The company and client snapshots a document stores: the parties as they were when the
// document was made, kept as JSON text beside it. Every printed page reads them here into plain
// records, so a snapshot with a missing or odd member prints the same way on every page.
//
// The company's logo is a data URL by the time a snapshot reaches this reader: the loaders of
// the documents resolve the stored "sha256:<hex>" reference first.
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"

namespace quillance::output {

// The identity of a party. Each member holds the stored text, or nothing when the key is missing
// or holds anything but a text (null, a number, an object): stored JSON that nothing forced
// into shape must never stop a page. An empty text stays an empty text, since some blocks keep
// a line for it.
struct PartyIdentity {
  std::optional<std::string> name, legal_form, address, city, country, ice, if_number, rc, cnss, phone, email,
      website;

  // The member read from `key` ("name", "if_number", …); nullptr for a key it does not hold.
  const std::optional<std::string>* find(std::string_view key) const;
};

struct ClientSnapshot {
  PartyIdentity identity;
};

struct CompanySnapshot {
  PartyIdentity identity;
  std::optional<std::string> logo, footer, rib;
};

// What a stored snapshot must be beyond JSON text. Order forms refuse one that is not a JSON
// object; the other pages read such a snapshot as a party without any text.
enum class SnapshotShape { AnyJson, Object };

// The records read from a parsed value; anything but an object reads as a party without texts.
PartyIdentity read_party_identity(const json& object);
CompanySnapshot read_company(const json& object);

// The stored member (a text holding JSON) read into its record. "INVALID_INPUT" when it is not a
// text, does not parse, or, for SnapshotShape::Object, is not an object.
core::Result<ClientSnapshot> read_client_snapshot(const json& stored, SnapshotShape shape);
core::Result<CompanySnapshot> read_company_snapshot(const json& stored, SnapshotShape shape);

// The company's logo element for a page that may not print without it: "INVALID_ASSET" when the
// snapshot names a logo (a non-empty text) that is not a complete PNG or JPEG, since a page
// printed without it would pass unnoticed. No logo, or a logo member that is not a text, gives
// an empty piece.
core::Result<std::string> required_company_logo(const CompanySnapshot& company);

}  // namespace quillance::output
