#pragma once
// The reference data set: a company's data folder after five years of daily work, built through
// the program's own requests (one sign-in, a clock walking from the first day to the last), so
// the folder is what a real company's would be and passes the program's verification.
#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"

namespace quillance::refdata {

// Bumped whenever the generator's output changes, so that a cached folder built by an older
// generator is never reused.
inline constexpr int kGeneratorVersion = 5;

struct Options {
  std::string out;       // the data folder to create (must not exist yet)
  double scale = 1.0;    // 1 = the full five-year company
  std::uint64_t seed = 1;
  // Builds with synchronous=OFF: the same file, only no fsync between requests. Never used by
  // the program itself; a crash while building leaves a folder that is thrown away anyway.
  bool fast = false;
  bool progress = false;  // a line on stderr per simulated month
  // A folder the build keeps its state in at the end of every simulated month (a page copy of
  // the database and the generator's own state); a build that finds one there goes on from it,
  // so an interrupted build of years loses a month at most. Empty: none.
  std::string checkpoint;
};

// What the full company holds at scale 1; every count is multiplied by the scale (at least 1).
struct Plan {
  std::int64_t clients = 0;
  std::int64_t items = 0;
  std::int64_t quotations = 0;
  std::int64_t quotations_to_invoice = 0;
  std::int64_t quotations_to_order = 0;
  std::int64_t invoices = 0;  // validated, the converted quotations and those from notes included
  std::int64_t invoice_lines = 0;  // aimed at, the real number follows the draws
  std::int64_t payments = 0;
  std::int64_t credits = 0;
  std::int64_t orders = 0;  // confirmed, the ones made from quotations included
  std::int64_t deliveries = 0;
  std::int64_t delivery_invoices = 0;  // orders invoiced from their notes, aimed at
};

Plan plan_for(double scale);

// The cache key of a folder: generator version, schema version and the migration texts' digest.
std::string cache_key();

// Builds the folder; answers a summary of what was written (counts by kind, build time).
core::Result<json> build(const Options& options);

// Counts read from a built database file (opened read-only, never the program's state).
core::Result<json> count_rows(const std::string& db_path);

// A digest of the folder's business content in a stable order, without the values that are
// random or wall-clock by design (identifiers, salts, timestamps): equal for equal seeds.
core::Result<std::string> content_digest(const std::string& db_path);

}  // namespace quillance::refdata
