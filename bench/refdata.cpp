// The reference data set, written as a company writes it: one administrator signed in once, and
// for every day of five years the day's clients, catalogue items, quotations (sent, accepted,
// refused; half of them converted to an invoice or an order), invoices validated, credit notes,
// payments (a few reversed), sales orders confirmed and delivered in one to five notes (a few
// notes reversed, a few orders closed), most orders invoiced from their delivery notes once
// delivered and that invoice validated (a few of them released and taken up again first), every
// one through the request entry the interface uses.
//
// Every choice comes from one seeded generator, and each kind follows a daily quota, so a seed
// gives the same business content at any speed; only identifiers, salts and timestamps the
// database writes itself differ between two builds.
#include "refdata.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <vector>

#include "core/clock.hpp"
#include "core/query.hpp"
#include "core/sqlite.hpp"
#include "database/migrations.hpp"
#include "core/requests.hpp"
#include "gateway/gateway.hpp"
#include "recovery/guard.hpp"

namespace quillance::refdata {

namespace {

namespace gw = gateway;
using namespace std::chrono;

constexpr int kFirstYear = 2021;
constexpr int kYears = 5;
const char* const kPassword = "reference data password";

// SplitMix64: small, fast and the same on every platform (the standard distributions are not).
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [low, high].
  std::int64_t between(std::int64_t low, std::int64_t high) {
    return low + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(high - low + 1));
  }
  bool chance(int percent) { return between(0, 99) < percent; }
  std::uint64_t state() const { return state_; }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[static_cast<std::size_t>(between(0, static_cast<std::int64_t>(v.size()) - 1))];
  }

 private:
  std::uint64_t state_;
};

std::int64_t scaled(double scale, std::int64_t full) {
  return std::max<std::int64_t>(1, std::llround(static_cast<double>(full) * scale));
}

// Spreads `total` events over `slots` slots as evenly as integers allow: the count of slot i.
std::int64_t quota(std::int64_t total, std::int64_t slots, std::int64_t i) {
  return total * (i + 1) / slots - total * i / slots;
}

// Whether the i-th of n takes part when k of them are chosen, evenly spaced.
bool chosen(std::int64_t i, std::int64_t k, std::int64_t n) {
  return n > 0 && (i + 1) * k / n > i * k / n;
}

// A real PNG of about 40 KB: an RGB image in stored (uncompressed) deflate blocks.
std::string make_logo_png(Random& rng) {
  auto crc32 = [](const std::string& data) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  auto be32 = [](std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    return s;
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
  };
  const std::uint32_t width = 116, height = 116;  // 116 * (1 + 3 * 116) bytes ≈ 40 KB
  std::string raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back('\0');
    for (std::uint32_t x = 0; x < width * 3; ++x) raw.push_back(static_cast<char>(rng.next() & 0xFF));
  }
  std::string z = "\x78\x01";
  std::uint32_t a = 1, b = 0;
  for (unsigned char ch : raw) {
    a = (a + ch) % 65521;
    b = (b + a) % 65521;
  }
  for (std::size_t at = 0; at < raw.size(); at += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    z.push_back(at + n == raw.size() ? '\x01' : '\x00');
    z.push_back(static_cast<char>(n & 0xFF));
    z.push_back(static_cast<char>(n >> 8));
    z.push_back(static_cast<char>(~n & 0xFF));
    z.push_back(static_cast<char>((~n >> 8) & 0xFF));
    z.append(raw, at, n);
  }
  z += be32((b << 16) | a);
  std::string ihdr = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", z) + chunk("IEND", "");
}

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string date_text(sys_days d) {
  const year_month_day ymd{d};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

const std::vector<std::string> kCities = {"Casablanca", "Rabat", "Marrakech", "Fès", "Tanger", "Agadir",
                                          "Meknès",     "Oujda", "Kénitra",   "Tétouan", "El Jadida"};
const std::vector<std::string> kWords = {"Atlas", "Sahara", "Oasis", "Cèdre", "Argan", "Majorelle", "Rif",
                                         "Souss", "Medina", "Zellige", "Nour", "Amal", "Yasmine", "Safran"};
const std::vector<std::string> kUnits = {"u", "h", "kg", "m", "m2", "l", "j"};
const std::vector<std::int64_t> kTaxes = {2000, 2000, 2000, 1400, 1000, 700, 0};
const std::vector<std::int64_t> kDiscounts = {0, 0, 0, 0, 500, 1000, 1500};
const std::vector<std::string> kMethods = {"transfer", "transfer", "cheque", "cash", "card"};

struct Item {
  std::string id, name, unit, type;
  std::int64_t price = 0, tax = 0, discount = 0;
};

struct InvoiceDue {
  std::string id;
  std::int64_t balance = 0;
  bool split = false;  // paid in two parts
};

struct OrderLine {
  std::string id;
  std::int64_t left = 0;  // still to deliver
};
struct OpenOrder {
  std::string id;
  std::vector<OrderLine> lines;
  int parts = 1;        // the notes it is delivered in, 1 to 5
  bool closes = false;  // its rest is closed after the first note (then parts is 2)
  int notes = 0;
  bool invoiced = false;              // invoiced from its notes once delivered
  std::vector<std::string> note_ids;  // its confirmed notes that were not reversed
};

// The history's financial operations are recorded in the ledger with this in place of the
// database digest: a whole-file digest per payment would make five years take a day. The gate
// never takes a completed event's digests again; facts, commitments and the chain are real, and
// the last month goes the real way.
core::Result<std::string> stand_in_digest(core::Connection& db) {
  return core::sha256_hex("reference-data:" + std::to_string(sqlite3_total_changes64(db.get())));
}

// Days at the end of the five years recorded with real digests.
// A week is enough for the gate and the bindings to meet real digests on the latest history; each
// costs a read of the whole file, so a month of them was most of a scale-1 build.
constexpr std::int64_t kRealDigestDays = 7;

class Builder {
 public:
  Builder(const Options& o) : options_(o), plan_(plan_for(o.scale)), rng_(o.seed * 0x2545F4914F6CDD1Dull + 17) {}

  core::Result<json> run() {
    const auto started = steady_clock::now();
    if (std::filesystem::exists(options_.out)) return core::fail("FILE_EXISTS");
    const sys_days first = sys_days{year{kFirstYear} / January / 2};
    const sys_days last = sys_days{year{kFirstYear + kYears - 1} / December / 30};
    const std::int64_t days = (last - first).count() + 1;
    core::ScopedClock clock(first + hours{8});
    clock_ = &clock;

    std::int64_t first_day = 0;
    double earlier_seconds = 0;
    if (!options_.checkpoint.empty()) finish_interrupted_checkpoint();
    const bool resuming = !options_.checkpoint.empty() && std::filesystem::exists(checkpoint_state_path());
    if (resuming) {
      auto resumed = resume();
      if (!resumed) return core::pass(resumed);
      first_day = resumed->first;
      earlier_seconds = resumed->second;
      done_["resumed_from"] = date_text(first + std::chrono::days{first_day});
    } else {
      if (auto s = open_state(); !s) return core::pass(s);
      if (auto s = call_anonymous("auth.setup",
                                  {{"username", "admin"}, {"name", "Nadia Benali"}, {"password", kPassword}});
          !s) {
        return core::pass(s);
      }
      auto login = call_anonymous("auth.login", {{"username", "admin"}, {"password", kPassword}});
      if (!login) return core::pass(login);
      token_ = (*login)["token"];
      if (auto s = company(); !s) return core::pass(s);
    }

    for (std::int64_t d = first_day; d < days; ++d) {
      const sys_days day = first + std::chrono::days{d};
      today_ = date_text(day);
      if (d == std::max<std::int64_t>(days - kRealDigestDays, first_day)) {
        state_->ledger = recovery::make_recovery_guard();
      }
      clock.set(day + hours{8});
      keep_session();
      if (auto s = one_day(d, days); !s) {
        std::fprintf(stderr, "reference data: %s failed on %s: %s\n", failed_op_.c_str(), today_.c_str(),
                     s.error().code.c_str());
        return core::pass(s);
      }
      const bool month_ends = year_month_day{day + std::chrono::days{1}}.day() == std::chrono::day{1};
      if (month_ends && d + 1 < days && !options_.checkpoint.empty()) {
        const double seconds = earlier_seconds + duration<double>(steady_clock::now() - started).count();
        if (auto s = write_checkpoint(d + 1, seconds); !s) return core::pass(s);
      }
      if (options_.progress && year_month_day{day}.day() == std::chrono::day{1}) {
        std::fprintf(stderr, "%s  %.0f s\n", today_.c_str(),
                     earlier_seconds + duration<double>(steady_clock::now() - started).count());
      }
    }
    if (options_.progress) {
      for (const auto& [op, spent] : spent_) {
        std::fprintf(stderr, "%-28s %8lld calls %10.1f s %8.2f ms each\n", op.c_str(),
                     static_cast<long long>(spent.second), spent.first,
                     1000.0 * spent.first / static_cast<double>(spent.second));
      }
    }
    state_.reset();
    clock_ = nullptr;
    done_["build_seconds"] = earlier_seconds + duration<double>(steady_clock::now() - started).count();
    return done_;
  }

 private:
  // Every request runs at the day's clock, a second after the last one, under the one session.
  core::Result<json> call(const std::string& op, const json& args) {
    clock_->advance(seconds{1});
    keep_session();
    const auto started = steady_clock::now();
    auto r = gw::handle_request(*state_, token_, op, args);
    auto& spent = spent_[op];
    spent.first += duration<double>(steady_clock::now() - started).count();
    ++spent.second;
    if (!r) failed_op_ = op;
    return r;
  }
  core::Result<json> call_anonymous(const std::string& op, const json& args) {
    auto r = gw::handle_request(*state_, std::nullopt, op, args);
    if (!r) failed_op_ = op;
    return r;
  }
  // The administrator stays signed in for five years: the idle and absolute session limits are
  // the program's, the simulated clock is not a person, so the session's times follow it.
  void keep_session() {
    auto it = state_->sessions.find(token_);
    if (it == state_->sessions.end()) return;
    it->second.created_at = core::unix_now();
    it->second.last_seen = core::unix_now();
  }
  void count(const char* what, std::int64_t n = 1) {
    done_[what] = done_.value(what, std::int64_t{0}) + n;
  }

  core::Status company() {
    const std::string logo = "data:image/png;base64," + base64(make_logo_png(rng_));
    json record = {{"name", "Atlas Équipement SARL"}, {"address", "12, boulevard Zerktouni"},
                   {"city", "Casablanca"},            {"country", "Maroc"},
                   {"ice", "001525478000093"},        {"if_number", "40217893"},
                   {"rc", "345127"},                  {"phone", "+212522450000"},
                   {"email", "contact@atlas-equipement.ma"}, {"logo", logo},
                   {"footer", "Atlas Équipement SARL au capital de 500 000 MAD"}};
    auto r = call("company.save", {{"record", record}});
    if (!r) return core::pass(r);
    done_["logo_bytes"] = static_cast<std::int64_t>(logo.size());
    return {};
  }

  core::Status new_client() {
    const std::int64_t n = static_cast<std::int64_t>(clients_.size()) + 1;
    char code[32];
    std::snprintf(code, sizeof code, "CL%05lld", static_cast<long long>(n));
    const bool company = rng_.chance(70);
    std::string name = rng_.pick(kWords) + " " + rng_.pick(kWords) + (company ? " SARL" : "");
    json record = {{"code", code},
                   {"type", company ? "company" : "individual"},
                   {"name", name + " " + std::to_string(n)},
                   {"city", rng_.pick(kCities)},
                   {"phone", "+2125" + std::to_string(20000000 + rng_.between(0, 9999999))},
                   {"email", "contact" + std::to_string(n) + "@exemple.ma"}};
    if (company) {
      char ice[32];
      std::snprintf(ice, sizeof ice, "%015lld", static_cast<long long>(1000000000000 + n * 37));
      record["ice"] = ice;
    }
    auto r = call("records.save", {{"entity", "clients"}, {"record", record}});
    if (!r) return core::pass(r);
    clients_.push_back((*r)["id"]);
    count("clients");
    return {};
  }

  core::Status new_item() {
    const std::int64_t n = static_cast<std::int64_t>(items_.size()) + 1;
    char ref[32];
    std::snprintf(ref, sizeof ref, "ART-%05lld", static_cast<long long>(n));
    Item item;
    item.name = rng_.pick(kWords) + " " + std::to_string(n);
    item.unit = rng_.pick(kUnits);
    item.price = rng_.between(5, 50000) * 10;
    item.tax = rng_.pick(kTaxes);
    item.discount = rng_.chance(80) ? 0 : rng_.pick(kDiscounts);
    item.type = rng_.chance(70) ? "product" : "service";
    json record = {{"reference", ref},         {"type", item.type},
                   {"name", item.name},        {"unit", item.unit},
                   {"price_cents", item.price}, {"tax_bp", item.tax},
                   {"discount_bp", item.discount}};
    auto r = call("records.save", {{"entity", "catalog_items"}, {"record", record}});
    if (!r) return core::pass(r);
    item.id = (*r)["id"];
    items_.push_back(item);
    count("items");
    return {};
  }

  // 1 to 40 lines, ten on average: most documents are short, some are long.
  std::int64_t line_count() { return rng_.chance(88) ? rng_.between(1, 17) : rng_.between(10, 40); }

  json document_lines(std::int64_t n) {
    json lines = json::array();
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int64_t quantity = rng_.chance(80) ? rng_.between(1, 20) * 1000 : rng_.between(1, 9999) * 10;
      if (rng_.chance(75)) {
        const Item& item = rng_.pick(items_);
        lines.push_back({{"item_id", item.id},          {"description", item.name}, {"quantity_milli", quantity},
                         {"unit", item.unit},           {"price_cents", item.price},
                         {"discount_bp", item.discount}, {"tax_bp", item.tax}});
      } else {
        lines.push_back({{"description", "Prestation " + rng_.pick(kWords)},
                         {"quantity_milli", quantity},
                         {"unit", "h"},
                         {"price_cents", rng_.between(100, 20000) * 10},
                         {"discount_bp", rng_.pick(kDiscounts)},
                         {"tax_bp", rng_.pick(kTaxes)}});
      }
    }
    return lines;
  }

  json order_lines(std::int64_t n) {
    json lines = json::array();
    for (std::int64_t i = 0; i < n; ++i) {
      const Item& item = rng_.pick(items_);
      const std::int64_t quantity = rng_.between(2, 40) * 1000;
      lines.push_back({{"item_type", item.type},     {"item_id", item.id},         {"description", item.name},
                       {"unit", item.unit},          {"quantity_milli", quantity}, {"price_cents", item.price},
                       {"discount_bp", item.discount}, {"tax_bp", item.tax}});
    }
    return lines;
  }

  // A validated invoice: its credit note when chosen, then its place in the payment queue.
  core::Status validated_invoice(const std::string& id, const json& saved) {
    auto v = call("invoices.validate", {{"id", id}});
    if (!v) return core::pass(v);
    count("invoices");
    count("invoice_lines", static_cast<std::int64_t>(saved["lines"].size()));
    std::int64_t balance = saved["totals"]["total_cents"].get<std::int64_t>();
    const std::int64_t index = invoices_seen_++;
    if (chosen(index, plan_.credits, plan_.invoices - plan_.delivery_invoices)) {
      auto credited = credit(id, saved["lines"]);
      if (!credited) return core::pass(credited);
      balance = *credited;
    }
    // One invoice in twelve is never paid: the receivables of five years.
    if (balance > 0 && !rng_.chance(8)) payable_.push_back({id, balance, rng_.chance(40)});
    return {};
  }

  // Partial notes credit part of one or two lines, the others the whole invoice. Answers the
  // balance left to pay.
  core::Result<std::int64_t> credit(const std::string& invoice, const json& lines) {
    json requested = json::array();
    const bool partial = rng_.chance(60);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::int64_t q = lines[i]["quantity_milli"];
      if (partial) {
        if (i > 1) break;
        const std::int64_t part = std::max<std::int64_t>(1, q / 2);
        requested.push_back({{"source_line_id", lines[i]["id"]}, {"quantity_milli", part}});
      } else {
        requested.push_back({{"source_line_id", lines[i]["id"]}, {"quantity_milli", q}});
      }
    }
    auto saved = call("credits.save", {{"invoice_id", invoice},
                                       {"reason", partial ? "Retour partiel de marchandise" : "Annulation de la facture"},
                                       {"date", today_},
                                       {"lines", requested}});
    if (!saved) return core::pass(saved);
    auto v = call("credits.validate", {{"id", (*saved)["document"]["id"]}});
    if (!v) return core::pass(v);
    count(partial ? "credits_partial" : "credits_full");
    auto detail = call("documents.detail", {{"id", invoice}});
    if (!detail) return core::pass(detail);
    return (*detail)["financial"]["balance_cents"].get<std::int64_t>();
  }

  core::Status direct_invoice() {
    auto saved = call("documents.save", {{"kind", "invoice"},
                                         {"client_id", rng_.pick(clients_)},
                                         {"date", today_},
                                         {"lines", document_lines(line_count())}});
    if (!saved) return core::pass(saved);
    return validated_invoice((*saved)["document"]["id"], *saved);
  }

  core::Status quotation() {
    const std::int64_t index = quotations_seen_++;
    const json lines = document_lines(line_count());
    auto saved = call("documents.save",
                      {{"kind", "quotation"}, {"client_id", rng_.pick(clients_)}, {"date", today_}, {"lines", lines}});
    if (!saved) return core::pass(saved);
    count("quotations");
    const std::string id = (*saved)["document"]["id"];
    const std::int64_t converting = plan_.quotations_to_invoice + plan_.quotations_to_order;
    const bool convert = chosen(index, converting, plan_.quotations);
    const int fate = convert ? 0 : static_cast<int>(rng_.between(1, 4));  // 1 draft, 2 sent, 3 refused, 4 expired
    if (fate == 1) return {};
    if (auto s = call("quotations.transition", {{"id", id}, {"status", "sent"}}); !s) return core::pass(s);
    if (fate == 2) return {};
    if (fate >= 3) {
      auto s = call("quotations.transition", {{"id", id}, {"status", fate == 3 ? "refused" : "expired"}});
      if (!s) return core::pass(s);
      return {};
    }
    if (auto s = call("quotations.transition", {{"id", id}, {"status", "accepted"}}); !s) return core::pass(s);
    const std::int64_t k = conversions_seen_++;
    if (chosen(k, plan_.quotations_to_order, converting)) {
      auto order = call("orders.from_quotation", {{"request_id", request_id()}, {"quotation_id", id}});
      if (!order) return core::pass(order);
      count("quotations_to_order");
      return confirmed_order((*order)["order"]["id"], (*order)["order"]["revision"]);
    }
    auto converted = call("quotations.convert", {{"id", id}});
    if (!converted) return core::pass(converted);
    count("quotations_to_invoice");
    const std::string invoice = (*converted)["document"]["id"];
    auto detail = call("documents.detail", {{"id", invoice}});
    if (!detail) return core::pass(detail);
    return validated_invoice(invoice, *detail);
  }

  // Request ids from the seeded generator, shaped as the interface's (a UUID v4 text).
  std::string request_id() {
    const std::uint64_t a = rng_.next(), b = rng_.next();
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08llx-%04llx-4%03llx-%04llx-%012llx", static_cast<unsigned long long>(a >> 32),
                  static_cast<unsigned long long>((a >> 16) & 0xFFFF), static_cast<unsigned long long>(a & 0xFFF),
                  static_cast<unsigned long long>(0x8000 | ((b >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    return buf;
  }

  core::Status confirmed_order(const std::string& id, const json& revision) {
    auto confirmed = call("orders.confirm", {{"request_id", request_id()}, {"id", id}, {"expected_revision", revision}});
    if (!confirmed) return core::pass(confirmed);
    auto detail = call("orders.detail", {{"id", id}});
    if (!detail) return core::pass(detail);
    count("orders");
    OpenOrder o;
    o.id = id;
    for (const auto& l : (*detail)["lines"]) o.lines.push_back({l["id"], l["quantity_milli"].get<std::int64_t>()});
    const std::int64_t r = rng_.between(0, 99);
    o.closes = r < 12;
    o.parts = o.closes ? 2 : (r < 56 ? 1 : (r < 78 ? 2 : (r < 89 ? 3 : (r < 95 ? 4 : 5))));
    o.invoiced = chosen(orders_seen_++, plan_.delivery_invoices, plan_.orders);
    deliverable_.push_back(std::move(o));
    return {};
  }

  core::Status direct_order() {
    auto created = call("orders.create", {{"request_id", request_id()},
                                          {"client_id", rng_.pick(clients_)},
                                          {"date", today_},
                                          {"lines", order_lines(rng_.between(1, 6))}});
    if (!created) return core::pass(created);
    return confirmed_order((*created)["order"]["id"], (*created)["order"]["revision"]);
  }

  // One delivery note of the first order in the queue: an even share of what is left over the
  // notes still planned, the whole rest in the last. One note in fifteen is reversed (the goods
  // came back) and the order waits for another note; an order that closes has its rest closed
  // after its first note.
  core::Status delivery() {
    OpenOrder o = std::move(deliverable_.front());
    deliverable_.pop_front();
    const std::int64_t share = o.parts - o.notes;
    json lines = json::array();
    for (auto& l : o.lines) {
      const std::int64_t q = l.left / share;
      if (q > 0) lines.push_back({{"order_line_id", l.id}, {"quantity_milli", q}});
    }
    auto created = call("deliveries.create",
                        {{"request_id", request_id()}, {"order_id", o.id}, {"date", today_}, {"lines", lines}});
    if (!created) return core::pass(created);
    const std::string note = (*created)["delivery"]["id"];
    auto confirmed = call("deliveries.confirm", {{"request_id", request_id()},
                                                 {"id", note},
                                                 {"expected_revision", (*created)["delivery"]["revision"]},
                                                 {"recipient_name", "Karim Alaoui"},
                                                 {"received_date", today_}});
    if (!confirmed) return core::pass(confirmed);
    count("deliveries");
    if (rng_.between(0, 14) == 0) {
      auto reversed = call("deliveries.reverse", {{"request_id", request_id()},
                                                  {"id", note},
                                                  {"expected_revision", (*confirmed)["delivery"]["revision"]},
                                                  {"reason", "Marchandise retournée"}});
      if (!reversed) return core::pass(reversed);
      count("deliveries_reversed");
      deliverable_.push_back(std::move(o));
      return {};
    }
    ++o.notes;
    o.note_ids.push_back(note);
    for (auto& l : o.lines) l.left -= l.left / share;
    if (o.closes) {
      auto order = call("orders.detail", {{"id", o.id}});
      if (!order) return core::pass(order);
      auto closed = call("orders.close_remaining", {{"request_id", request_id()},
                                                    {"id", o.id},
                                                    {"expected_revision", (*order)["order"]["revision"]},
                                                    {"reason", "Reliquat abandonné par le client"}});
      if (!closed) return core::pass(closed);
      count("orders_closed");
      return invoice_from_notes(o);
    }
    if (o.notes < o.parts) {
      deliverable_.push_back(std::move(o));
      return {};
    }
    return invoice_from_notes(o);
  }

  // A delivered order of the invoiced share becomes one invoice of all its notes, validated the
  // same day and then paid like any other; one in ten is released first (a wrong date, say) and
  // taken up again.
  core::Status invoice_from_notes(const OpenOrder& o) {
    if (!o.invoiced || o.note_ids.empty()) return {};
    auto created = call("delivery_invoices.create",
                        {{"request_id", request_id()}, {"delivery_ids", o.note_ids}, {"date", today_}});
    if (!created) return core::pass(created);
    count("delivery_invoices");
    const std::string invoice = (*created)["batch"]["invoice_id"];
    json revision = (*created)["batch"]["revision"];
    if (chosen(delivery_invoices_seen_++, 1, 10)) {
      auto released = call("delivery_invoices.release", {{"request_id", request_id()},
                                                         {"invoice_id", invoice},
                                                         {"expected_revision", revision},
                                                         {"reason", "Date de facture à corriger"}});
      if (!released) return core::pass(released);
      auto reacquired = call("delivery_invoices.reacquire", {{"request_id", request_id()},
                                                             {"invoice_id", invoice},
                                                             {"expected_revision", (*released)["batch"]["revision"]},
                                                             {"reason", "Date confirmée"}});
      if (!reacquired) return core::pass(reacquired);
      count("delivery_invoices_reacquired");
      revision = (*reacquired)["batch"]["revision"];
    }
    auto validated = call("delivery_invoices.validate",
                          {{"request_id", request_id()}, {"invoice_id", invoice}, {"expected_revision", revision}});
    if (!validated) return core::pass(validated);
    count("invoices");
    const std::int64_t balance = (*validated)["totals"]["total_cents"].get<std::int64_t>();
    if (balance > 0 && !rng_.chance(8)) payable_.push_back({invoice, balance, rng_.chance(40)});
    return {};
  }

  core::Status payment() {
    InvoiceDue due = std::move(payable_.front());
    payable_.pop_front();
    const std::int64_t amount = due.split ? std::max<std::int64_t>(1, due.balance / 2) : due.balance;
    auto paid = call("payments.record", {{"request_id", request_id()},
                                         {"invoice_id", due.id},
                                         {"date", today_},
                                         {"amount_cents", amount},
                                         {"method", rng_.pick(kMethods)},
                                         {"reference", "REF-" + std::to_string(rng_.between(100000, 999999))}});
    if (!paid) return core::pass(paid);
    count("payments");
    if (chosen(payments_seen_++, 1, 100)) {
      auto reversed = call("payments.reverse", {{"request_id", request_id()},
                                                {"payment_id", (*paid)["id"]},
                                                {"reason", "Chèque impayé"}});
      if (!reversed) return core::pass(reversed);
      count("payments_reversed");
      payable_.push_back(std::move(due));
      return {};
    }
    due.balance -= amount;
    due.split = false;
    if (due.balance > 0) payable_.push_back(std::move(due));
    return {};
  }

  // The day's share of every kind. Clients and items: a tenth on the first day (the company's
  // existing customers and catalogue), the rest over the years.
  core::Status one_day(std::int64_t d, std::int64_t days) {
    auto starting = [&](std::int64_t total) {
      const std::int64_t head = std::max<std::int64_t>(1, total / 10);
      return (d == 0 ? head : 0) + quota(total - head, days, d);
    };
    for (std::int64_t n = starting(plan_.clients); n > 0; --n) {
      if (auto s = new_client(); !s) return s;
    }
    for (std::int64_t n = starting(plan_.items); n > 0; --n) {
      if (auto s = new_item(); !s) return s;
    }
    for (std::int64_t n = quota(plan_.quotations, days, d); n > 0; --n) {
      if (auto s = quotation(); !s) return s;
    }
    const std::int64_t direct_invoices = plan_.invoices - plan_.quotations_to_invoice - plan_.delivery_invoices;
    for (std::int64_t n = quota(direct_invoices, days, d); n > 0; --n) {
      if (auto s = direct_invoice(); !s) return s;
    }
    const std::int64_t direct_orders = plan_.orders - plan_.quotations_to_order;
    for (std::int64_t n = quota(direct_orders, days, d); n > 0; --n) {
      if (auto s = direct_order(); !s) return s;
    }
    // Payments and notes follow the work waiting for them; a day without any carries its share.
    payments_due_ += quota(plan_.payments, days, d);
    while (payments_due_ > 0 && !payable_.empty()) {
      if (auto s = payment(); !s) return s;
      --payments_due_;
    }
    deliveries_due_ += quota(plan_.deliveries, days, d);
    while (deliveries_due_ > 0 && !deliverable_.empty()) {
      if (auto s = delivery(); !s) return s;
      --deliveries_due_;
    }
    return {};
  }

  core::Status open_state() {
    auto opened = gw::open_app_state(options_.out);
    if (!opened) return core::pass(opened);
    state_ = std::move(*opened);
    state_->ledger = recovery::make_recovery_guard(&stand_in_digest);
    if (options_.fast && !state_->db.exec("PRAGMA synchronous=OFF")) return core::fail("STORAGE_ERROR");
    return {};
  }

  // ---- Checkpoints: the database as a page copy, and everything the generator keeps in memory.

  std::string checkpoint_state_path() const { return options_.checkpoint + "/generator.json"; }

  core::Status write_checkpoint(std::int64_t next_day, double seconds) {
    namespace fs = std::filesystem;
    const fs::path fresh = options_.checkpoint + ".new";
    std::error_code ec;
    fs::remove_all(fresh, ec);
    if (!fs::create_directories(fresh, ec)) return core::fail("STORAGE_ERROR");
    {
      // The online backup copies the pages as they are, rowids included, so the copy opens to
      // the same content the live connection holds.
      auto copy = core::Connection::open((fresh / "quillance.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      if (!copy) return core::fail("STORAGE_ERROR");
      sqlite3_backup* backup = sqlite3_backup_init(copy->get(), "main", state_->db.get(), "main");
      if (backup == nullptr) return core::fail("STORAGE_ERROR");
      const int stepped = sqlite3_backup_step(backup, -1);
      if (sqlite3_backup_finish(backup) != SQLITE_OK || stepped != SQLITE_DONE) return core::fail("STORAGE_ERROR");
    }
    // The ledger goes with the database it is bound to; between requests no write is open on it.
    if (!fs::create_directories(fresh / "recovery", ec)) return core::fail("STORAGE_ERROR");
    fs::copy_file(fs::path(options_.out) / "recovery" / "ledger.db", fresh / "recovery" / "ledger.db", ec);
    if (ec) return core::fail("STORAGE_ERROR");
    json items = json::array();
    for (const Item& i : items_) {
      items.push_back({{"id", i.id}, {"name", i.name}, {"unit", i.unit}, {"type", i.type}, {"price", i.price},
                       {"tax", i.tax}, {"discount", i.discount}});
    }
    json payable = json::array();
    for (const InvoiceDue& p : payable_) payable.push_back({{"id", p.id}, {"balance", p.balance}, {"split", p.split}});
    json deliverable = json::array();
    for (const OpenOrder& o : deliverable_) {
      json lines = json::array();
      for (const OrderLine& l : o.lines) lines.push_back({{"id", l.id}, {"left", l.left}});
      deliverable.push_back({{"id", o.id},
                             {"lines", lines},
                             {"parts", o.parts},
                             {"closes", o.closes},
                             {"notes", o.notes},
                             {"invoiced", o.invoiced},
                             {"note_ids", o.note_ids}});
    }
    const json saved = {{"scale", options_.scale},
                        {"seed", options_.seed},
                        {"next_day", next_day},
                        {"seconds", seconds},
                        {"rng", rng_.state()},
                        {"token", token_},
                        {"user_id", state_->sessions.at(token_).user_id},
                        {"done", done_},
                        {"clients", clients_},
                        {"items", items},
                        {"payable", payable},
                        {"deliverable", deliverable},
                        {"invoices_seen", invoices_seen_},
                        {"quotations_seen", quotations_seen_},
                        {"conversions_seen", conversions_seen_},
                        {"payments_seen", payments_seen_},
                        {"payments_due", payments_due_},
                        {"deliveries_due", deliveries_due_},
                        {"delivery_invoices_seen", delivery_invoices_seen_},
                        {"orders_seen", orders_seen_}};
    {
      // The state file is the last thing put in place: a fresh folder holding it is complete.
      const fs::path part = fresh / "generator.json.part";
      std::FILE* f = std::fopen(part.c_str(), "wb");
      if (f == nullptr) return core::fail("STORAGE_ERROR");
      const std::string text = saved.dump();
      const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
      if (std::fclose(f) != 0 || !written) return core::fail("STORAGE_ERROR");
      fs::rename(part, fresh / "generator.json", ec);
      if (ec) return core::fail("STORAGE_ERROR");
    }
    // The previous checkpoint is replaced only by a complete one.
    fs::remove_all(options_.checkpoint, ec);
    fs::rename(fresh, options_.checkpoint, ec);
    if (ec) return core::fail("STORAGE_ERROR");
    return {};
  }

  // A build stopped after the previous checkpoint was removed and before the fresh one took its
  // place leaves only the fresh one, complete: it is the checkpoint to go on from.
  void finish_interrupted_checkpoint() const {
    namespace fs = std::filesystem;
    const fs::path fresh = options_.checkpoint + ".new";
    std::error_code ec;
    if (fs::exists(checkpoint_state_path(), ec) || !fs::exists(fresh / "generator.json", ec)) return;
    fs::remove_all(options_.checkpoint, ec);
    fs::rename(fresh, options_.checkpoint, ec);
  }

  // Answers the day to go on from and the build seconds spent before.
  core::Result<std::pair<std::int64_t, double>> resume() {
    namespace fs = std::filesystem;
    std::FILE* f = std::fopen(checkpoint_state_path().c_str(), "rb");
    if (f == nullptr) return core::fail("STORAGE_ERROR");
    std::string text;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    const json saved = json::parse(text, nullptr, false);
    if (!saved.is_object()) return core::fail("STORAGE_ERROR");
    // A checkpoint of another company is never taken for this one.
    if (saved.value("scale", -1.0) != options_.scale || saved.value("seed", std::uint64_t{0}) != options_.seed) {
      return core::fail("INVALID_INPUT");
    }
    std::error_code ec;
    if (!fs::create_directories(options_.out, ec)) return core::fail("STORAGE_ERROR");
    fs::permissions(options_.out, fs::perms::owner_all, ec);
    if (ec) return core::fail("STORAGE_ERROR");
    fs::copy_file(fs::path(options_.checkpoint) / "quillance.db", fs::path(options_.out) / "quillance.db", ec);
    if (ec) return core::fail("STORAGE_ERROR");
    if (!fs::create_directories(fs::path(options_.out) / "recovery", ec)) return core::fail("STORAGE_ERROR");
    fs::permissions(fs::path(options_.out) / "recovery", fs::perms::owner_all, ec);
    fs::copy_file(fs::path(options_.checkpoint) / "recovery" / "ledger.db",
                  fs::path(options_.out) / "recovery" / "ledger.db", ec);
    if (ec) return core::fail("STORAGE_ERROR");
    if (auto s = open_state(); !s) return core::pass(s);

    rng_ = Random(saved["rng"].get<std::uint64_t>());
    token_ = saved["token"];
    done_ = saved["done"];
    clients_ = saved["clients"].get<std::vector<std::string>>();
    for (const json& i : saved["items"]) {
      items_.push_back({i["id"], i["name"], i["unit"], i["type"], i["price"], i["tax"], i["discount"]});
    }
    for (const json& p : saved["payable"]) payable_.push_back({p["id"], p["balance"], p["split"]});
    for (const json& o : saved["deliverable"]) {
      OpenOrder order{o["id"], {}, o["parts"], o["closes"], o["notes"], o["invoiced"],
                      o["note_ids"].get<std::vector<std::string>>()};
      for (const json& l : o["lines"]) order.lines.push_back({l["id"], l["left"]});
      deliverable_.push_back(std::move(order));
    }
    invoices_seen_ = saved["invoices_seen"];
    quotations_seen_ = saved["quotations_seen"];
    conversions_seen_ = saved["conversions_seen"];
    payments_seen_ = saved["payments_seen"];
    payments_due_ = saved["payments_due"];
    deliveries_due_ = saved["deliveries_due"];
    delivery_invoices_seen_ = saved["delivery_invoices_seen"];
    orders_seen_ = saved["orders_seen"];
    // The session lives in memory only: the same sign-in goes on, as if the program had never
    // stopped, without a new sign-in that the audit log would record.
    state_->sessions[token_] = gw::Session{saved["user_id"], core::unix_now(), core::unix_now()};
    return std::pair{saved["next_day"].get<std::int64_t>(), saved["seconds"].get<double>()};
  }

  Options options_;
  Plan plan_;
  Random rng_;
  core::ScopedClock* clock_ = nullptr;
  std::unique_ptr<gw::AppState> state_;
  std::string token_;
  std::string today_;
  std::string failed_op_;
  std::map<std::string, std::pair<double, std::int64_t>> spent_;  // per operation: seconds, calls
  json done_ = json::object();
  std::vector<std::string> clients_;
  std::vector<Item> items_;
  std::deque<InvoiceDue> payable_;
  std::deque<OpenOrder> deliverable_;
  std::int64_t invoices_seen_ = 0, quotations_seen_ = 0, conversions_seen_ = 0, payments_seen_ = 0;
  std::int64_t payments_due_ = 0, deliveries_due_ = 0;
  std::int64_t delivery_invoices_seen_ = 0;
  std::int64_t orders_seen_ = 0;
};

// Only ever called on a finished file nothing writes any more. As immutable: a plain read-only
// connection to a WAL file leaves a -wal and a -shm beside it, and every copy of the folder would
// then start with a rehearsal.
core::Result<core::Connection> open_read_only(const std::string& db_path) {
  auto db = core::Connection::open("file:" + db_path + "?immutable=1", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  if (!db) return core::fail("STORAGE_ERROR");
  return std::move(*db);
}

}  // namespace

Plan plan_for(double scale) {
  Plan p;
  p.clients = scaled(scale, 2000);
  p.items = scaled(scale, 3000);
  p.quotations = scaled(scale, 10000);
  p.quotations_to_invoice = scaled(scale, 4000);
  p.quotations_to_order = scaled(scale, 1000);
  p.invoices = scaled(scale, 50000);
  p.invoice_lines = scaled(scale, 500000);
  p.payments = scaled(scale, 60000);
  p.credits = scaled(scale, 5000);
  p.orders = scaled(scale, 24000);
  p.deliveries = scaled(scale, 50000);
  p.delivery_invoices = scaled(scale, 20000);
  return p;
}

std::string cache_key() {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a over every migration text
  for (std::string_view script : database::migration_scripts()) {
    for (unsigned char c : script) h = (h ^ c) * 1099511628211ull;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "g%d-s%llu-%016llx", kGeneratorVersion,
                static_cast<unsigned long long>(database::kLatestSchemaVersion), static_cast<unsigned long long>(h));
  return buf;
}

core::Result<json> build(const Options& options) {
  if (!(options.scale > 0) || options.scale > 10 || options.out.empty()) return core::fail("INVALID_INPUT");
  Builder b(options);
  return b.run();
}

core::Result<json> count_rows(const std::string& db_path) {
  auto db = open_read_only(db_path);
  if (!db) return core::pass(db);
  static const std::pair<const char*, const char*> kCounts[] = {
      {"clients", "SELECT count(*) FROM clients"},
      {"items", "SELECT count(*) FROM catalog_items"},
      {"quotations", "SELECT count(*) FROM commercial_documents WHERE kind='quotation'"},
      {"quotations_to_invoice", "SELECT count(*) FROM quotation_routes WHERE route_kind='invoice'"},
      {"quotations_to_order", "SELECT count(*) FROM quotation_routes WHERE route_kind='order'"},
      {"invoices", "SELECT count(*) FROM commercial_documents WHERE kind='invoice' AND status='validated'"},
      {"invoice_lines",
       "SELECT count(*) FROM commercial_document_lines l JOIN commercial_documents d ON d.id=l.document_id "
       "WHERE d.kind='invoice'"},
      {"credits", "SELECT count(*) FROM commercial_documents WHERE kind='credit' AND status='validated'"},
      {"payments", "SELECT count(*) FROM payments"},
      {"payments_reversed", "SELECT count(*) FROM payment_reversals"},
      {"orders", "SELECT count(*) FROM sales_orders WHERE status<>'draft'"},
      {"orders_closed", "SELECT count(*) FROM sales_orders WHERE status='closed'"},
      {"deliveries", "SELECT count(*) FROM delivery_notes WHERE status IN('confirmed','reversed')"},
      {"deliveries_reversed", "SELECT count(*) FROM delivery_reversals"},
      {"delivery_invoices", "SELECT count(*) FROM invoice_delivery_batches"},
      {"delivery_invoices_reacquired",
       "SELECT count(*) FROM financial_requests WHERE operation='delivery_invoices.reacquire'"},
      {"audit_rows", "SELECT count(*) FROM audit_logs"},
  };
  json out = json::object();
  for (const auto& [name, sql] : kCounts) {
    auto rows = core::query_json(*db, sql, {});
    if (!rows) return core::pass(rows);
    out[name] = (*rows)[0].begin().value();
  }
  return out;
}

core::Result<std::string> content_digest(const std::string& db_path) {
  auto db = open_read_only(db_path);
  if (!db) return core::pass(db);
  // Business columns only, each table in an order its own content fixes; the client snapshot
  // without the client's identifier and its row times.
  static const char* const kContent[] = {
      // The recovery binding names ledger events, whose identities and times differ between builds.
      "SELECT key,value FROM settings WHERE key<>'financial_recovery_binding_v1' ORDER BY key",
      "SELECT code,type,name,ice,city,phone,email FROM clients ORDER BY code",
      "SELECT reference,type,name,unit,price_cents,tax_bp,discount_bp FROM catalog_items ORDER BY reference",
      "SELECT d.kind,d.number,d.status,d.date,d.due_date,c.code,json_remove(d.client_snapshot,'$.id','$.created_at',"
      "'$.updated_at'),d.company_snapshot,d.reason,"
      "s.number,i.number FROM commercial_documents d JOIN clients c ON c.id=d.client_id LEFT JOIN "
      "commercial_documents s ON s.id=d.source_devis_id LEFT JOIN commercial_documents i ON i.id=d.source_invoice_id "
      "ORDER BY d.number",
      "SELECT d.number,l.position,l.description,l.quantity_milli,l.unit,l.price_cents,l.discount_bp,l.tax_bp,"
      "l.net_cents,l.tax_cents,l.total_cents FROM commercial_document_lines l JOIN commercial_documents d ON "
      "d.id=l.document_id WHERE NOT EXISTS(SELECT 1 FROM invoice_delivery_line_links m WHERE "
      "m.invoice_line_id=l.id) ORDER BY d.number,l.position",
      // An invoice from notes orders its lines by the notes' identifiers, which are random, and the
      // cumulative rounding gives each line of an order line its share in that order: what stays
      // the same is the sum of each order line's lines in each invoice.
      "SELECT d.number,o.number,s.position,sum(l.quantity_milli),sum(l.gross_cents),sum(l.discount_cents),"
      "sum(l.net_cents),sum(l.tax_cents),sum(l.total_cents),b.state,b.revision FROM invoice_delivery_line_links m "
      "JOIN commercial_document_lines l ON l.id=m.invoice_line_id JOIN commercial_documents d ON d.id=m.invoice_id "
      "JOIN invoice_delivery_batches b ON b.id=m.batch_id JOIN sales_order_lines s ON s.id=m.order_line_id JOIN "
      "sales_orders o ON o.id=s.order_id GROUP BY d.number,o.number,s.position ORDER BY 1,2,3",
      "SELECT d.number,p.date,p.amount_cents,p.method,p.reference,r.reason FROM payments p JOIN commercial_documents d "
      "ON d.id=p.invoice_id LEFT JOIN payment_reversals r ON r.payment_id=p.id ORDER BY d.number,p.date,p.reference,"
      "p.amount_cents",
      "SELECT number,status,date,json_remove(client_snapshot,'$.id','$.created_at','$.updated_at'),company_snapshot "
      "FROM sales_orders ORDER BY number",
      "SELECT o.number,l.position,l.description,l.quantity_milli,l.total_cents FROM sales_order_lines l JOIN "
      "sales_orders o ON o.id=l.order_id ORDER BY o.number,l.position",
      "SELECT n.number,n.status,n.date,o.number,r.reason FROM delivery_notes n JOIN sales_orders o ON o.id=n.order_id "
      "LEFT JOIN delivery_reversals r ON r.delivery_id=n.id ORDER BY n.number",
      "SELECT n.number,l.position,l.quantity_milli FROM delivery_note_lines l JOIN delivery_notes n ON "
      "n.id=l.delivery_id ORDER BY n.number,l.position",
      "SELECT o.number,c.quantity_milli,c.reason FROM order_line_closures c JOIN sales_orders o ON o.id=c.order_id "
      "ORDER BY o.number,c.quantity_milli",
      "SELECT action,count(*) FROM audit_logs GROUP BY action ORDER BY action",
  };
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (const char* sql : kContent) {
    auto st = core::for_each_json_row(*db, sql, {}, [&](const json& row) {
      const std::string text = row.dump() + "\n";
      EVP_DigestUpdate(ctx, text.data(), text.size());
      return core::Status{};
    });
    if (!st) {
      EVP_MD_CTX_free(ctx);
      return core::fail(std::string("DIGEST_QUERY_FAILED: ") + sql);
    }
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, md, &n);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", md[i]);
    hex += b;
  }
  return hex;
}

}  // namespace quillance::refdata
