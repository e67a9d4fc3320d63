// One request through the gateway on a fresh data folder: the data-folder lock, the recovery
// gate and the dispatch, for a read without a session ("app.info"), a session check with the
// actor's reload ("auth.me") and a sign-in, which pays for one Argon2id verification.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.hpp"
#include "gateway/gateway.hpp"

namespace fs = std::filesystem;
using quillance::json;
namespace gw = quillance::gateway;

namespace {

using quillance::bench::kPassword;

struct FreshState {
  std::string root;
  std::unique_ptr<gw::AppState> state;
  std::string token;

  FreshState() {
    std::string tmpl = (fs::temp_directory_path() / "quillance-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    auto opened = gw::open_app_state(root + "/data");
    if (!opened) std::abort();
    state = std::move(*opened);
    if (!gw::handle_request(*state, std::nullopt, "auth.setup",
                            {{"username", "admin"}, {"name", "Admin"}, {"password", kPassword}})) {
      std::abort();
    }
    auto login = gw::handle_request(*state, std::nullopt, "auth.login", {{"username", "admin"}, {"password", kPassword}});
    if (!login) std::abort();
    token = (*login)["token"];
  }
  ~FreshState() {
    state.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_AppInfo(benchmark::State& s) {
  FreshState f;
  for (auto _ : s) {
    auto r = gw::handle_request(*f.state, std::nullopt, "app.info", json::object());
    if (!r) s.SkipWithError(r.error().code.c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_AppInfo);

void BM_AuthMe(benchmark::State& s) {
  FreshState f;
  for (auto _ : s) {
    auto r = gw::handle_request(*f.state, f.token, "auth.me", json::object());
    if (!r) s.SkipWithError(r.error().code.c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_AuthMe);

void BM_AuthLogin(benchmark::State& s) {
  FreshState f;
  for (auto _ : s) {
    auto r = gw::handle_request(*f.state, std::nullopt, "auth.login", {{"username", "admin"}, {"password", kPassword}});
    if (!r) s.SkipWithError(r.error().code.c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_AuthLogin)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
