#pragma once
// The reading of financial facts from the database's rows. Private to the module: facts.cpp
// chooses the form (whole, side by side, keyed) and answers for it.
#include <vector>

#include "core/error.hpp"
#include "core/sqlite.hpp"
#include "recovery/facts.hpp"

namespace quillance::recovery {

// The ordered reading (or, with keys, the keyed one): kind by kind, id by id, failures in the
// order a record-by-record reading meets them. The facts come in fact order.
core::Result<std::vector<Fact>> collect_ordered(core::Connection& db, const FactKeys* keys);
// The whole database in one sequential pass per driving table, in fact order; on any failure
// the ordered reading answers, so that the failure named is the one it meets first.
core::Result<std::vector<Fact>> collect_whole(core::Connection& db);
// The facts of the parts' scans put in fact order; the ordered reading decides when two share
// kind and id.
core::Result<std::vector<Fact>> in_fact_order(core::Connection& db, std::vector<Fact> facts);
// The same for facts already sorted by fact_less: kept when no two share kind and id.
core::Result<std::vector<Fact>> sorted_in_fact_order(core::Connection& db, std::vector<Fact> facts);
// One rowid range of one pass, read on a reader of its own; part.ok says whether it read cleanly.
// Its facts come sorted by fact_less, so that the parts are only merged once all are read.
void read_fact_part(core::Connection& reader, FactPart& part);

}  // namespace quillance::recovery
