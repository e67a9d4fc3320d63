// quillance-refdata --out DIR [--scale S] [--seed N] [--fast] [--progress] [--checkpoint DIR] | --key | --digest DIR
//
// Builds the reference data folder DIR through the program's own requests and prints what it
// wrote as one JSON line. With --checkpoint, the build keeps its state in DIR at the end of every
// simulated month and goes on from there when DIR holds one. --key prints the cache key of the folders this generator builds.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "refdata.hpp"

int main(int argc, char** argv) {
  quillance::refdata::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "quillance-refdata: " << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--out") {
      options.out = value();
    } else if (arg == "--scale") {
      options.scale = std::strtod(value().c_str(), nullptr);
    } else if (arg == "--seed") {
      options.seed = std::strtoull(value().c_str(), nullptr, 10);
    } else if (arg == "--fast") {
      options.fast = true;
    } else if (arg == "--progress") {
      options.progress = true;
    } else if (arg == "--checkpoint") {
      options.checkpoint = value();
    } else if (arg == "--digest") {
      auto d = quillance::refdata::content_digest(value() + "/quillance.db");
      if (!d) {
        std::cerr << "quillance-refdata: " << d.error().code << "\n";
        return 1;
      }
      std::cout << *d << "\n";
      return 0;
    } else if (arg == "--key") {
      std::cout << quillance::refdata::cache_key() << "\n";
      return 0;
    } else {
      std::cerr << "usage: quillance-refdata --out DIR [--scale S] [--seed N] [--fast] [--progress] [--checkpoint DIR] | --key | --digest DIR\n";
      return 2;
    }
  }
  if (options.out.empty() || options.out[0] != '/') {
    std::cerr << "quillance-refdata: --out must be an absolute path\n";
    return 2;
  }
  auto built = quillance::refdata::build(options);
  if (!built) {
    std::cerr << "quillance-refdata: " << built.error().code << "\n";
    return 1;
  }
  auto counts = quillance::refdata::count_rows(options.out + "/quillance.db");
  if (!counts) {
    std::cerr << "quillance-refdata: counting: " << counts.error().code << "\n";
    return 1;
  }
  quillance::json out = {{"written", *built}, {"counts", *counts}, {"key", quillance::refdata::cache_key()}};
  std::cout << out.dump() << "\n";
  return 0;
}
