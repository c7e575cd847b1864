// The benchmark's driver of the panel's own code, one measurement per run, answering one line
// of JSON on stdout:
//
//   korvan-bench-client bot HOST PORT CALLS THREADS
//       CALLS status requests through BotApiClient, spread over THREADS threads that start
//       together (THREADS = 1: one after another)
//   korvan-bench-client update URL SHA256 CA_FILE DEST EXTRACT_DIR
//       download (size and checksum tests) and unpacking of a package through the updater
//   korvan-bench-client make-package PATH MIB MEMBERS
//       writes a package of about MIB mebibytes: the executable and MEMBERS files, half of them
//       incompressible bytes and half compressible text
//
// Memory: "rss_before_kib" is the resident size before the measured work, "peak_kib" the
// process's high-water mark after it.
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/api_client.h"
#include "server/connection_config.h"
#include "shell/paths.h"
#include "update/package_download.h"
#include "update/package_unpack.h"
#include "update/update_site.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int bot(const std::string& host, int port, int calls, int threads) {
  ConnectionConfig config;
  config.host = host;
  config.port = port;
  config.token = "bench";
  BotApiClient client(config);
  std::atomic<int> failures{0};
  std::string first_failure;
  std::mutex failure_mutex;
  std::barrier start_line(threads + 1);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    const int share = calls / threads + (t < calls % threads ? 1 : 0);
    workers.emplace_back([&, share] {
      start_line.arrive_and_wait();
      for (int i = 0; i < share; ++i) {
        try {
          client.status();
        } catch (const std::exception& e) {
          if (failures++ == 0) {
            std::lock_guard<std::mutex> lock(failure_mutex);
            first_failure = e.what();
          }
        }
      }
    });
  }
  const long rss_before = status_kib("VmRSS");
  start_line.arrive_and_wait();
  const auto start = Clock::now();
  for (auto& worker : workers) worker.join();
  const double elapsed = ms_since(start);
  std::cout << "{\"ms\":" << elapsed << ",\"calls\":" << calls << ",\"failures\":" << failures
            << ",\"rss_before_kib\":" << rss_before << ",\"peak_kib\":" << status_kib("VmHWM")
            << "}" << std::endl;
  if (failures > 0) std::cerr << "first failure: " << first_failure << "\n";
  return failures > 0 ? 1 : 0;
}

int update(const std::string& url, const std::string& sha256, const std::string& ca_file,
           const fs::path& dest, const fs::path& extract_dir) {
  app_updater::detail::SiteOverride site({"", "", "", ca_file});
  const long rss_before = status_kib("VmRSS");
  const auto start = Clock::now();
  const std::int64_t bytes = app_updater::download_file(url, dest, 1, sha256);
  const double download_ms = ms_since(start);
  app_updater::extract_zip(dest, extract_dir);
  const double elapsed = ms_since(start);
  std::cout << "{\"ms\":" << elapsed << ",\"download_ms\":" << download_ms << ",\"bytes\":" << bytes
            << ",\"rss_before_kib\":" << rss_before << ",\"peak_kib\":" << status_kib("VmHWM")
            << "}" << std::endl;
  return 0;
}

void add_member(zip_t* archive, const std::string& name, std::string content, bool compress) {
  auto* copy = new std::string(std::move(content));
  zip_source_t* source = zip_source_buffer(archive, copy->data(), copy->size(), 0);
  // The source must outlive zip_close; the writer ends right after, so it is left to the OS.
  const zip_int64_t index =
      source == nullptr ? -1 : zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) throw std::runtime_error(std::string("zip: ") + zip_strerror(archive));
  zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                           compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, compress ? 6 : 0);
}

std::string random_bytes(std::mt19937_64& random, std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t word = random();
    std::memcpy(out.data() + i, &word, 8);
  }
  return out;
}

std::string text_bytes(std::mt19937_64& random, std::size_t size) {
  static const char* words[] = {"signal", "BTCUSDT", "long",   "short", "target",
                                "stop",   "price",   "volume", "const", "function",
                                "return", "import",  "export"};
  std::string out;
  out.reserve(size + 32);
  while (out.size() < size) {
    out += words[random() % 13];
    out += (random() % 8 == 0) ? '\n' : ' ';
  }
  out.resize(size);
  return out;
}

int make_package(const fs::path& path, std::size_t mib, int members) {
  int error = 0;
  fs::remove(path);
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip: cannot create " + path.string());
  std::mt19937_64 random(15);
  // The archive comes out near `mib`: the text deflates to about a seventh of its size.
  const std::size_t target = mib << 20;
  const std::size_t exe = target / 8;
  const std::size_t text = target / 4;
  const std::size_t incompressible = target - exe - text / 7;
  const auto half = static_cast<std::size_t>(std::max(1, members / 2));
  add_member(archive, std::string("app/") + paths::EXE_NAME, random_bytes(random, exe), false);
  for (int i = 0; i < members; ++i) {
    const bool binary = i % 2 == 0;
    const std::string name = "app/_internal/" + std::string(binary ? "data" : "text") + "/d" +
                             std::to_string(i % 37) + "/m" + std::to_string(i) +
                             (binary ? ".bin" : ".js");
    add_member(
        archive, name,
        binary ? random_bytes(random, incompressible / half) : text_bytes(random, text / half),
        !binary);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip: cannot write " + path.string());
  std::cout << "{\"bytes\":" << fs::file_size(path) << "}" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 5 && args[0] == "bot") {
      return bot(args[1], std::stoi(args[2]), std::stoi(args[3]), std::stoi(args[4]));
    }
    if (args.size() == 6 && args[0] == "update") {
      return update(args[1], args[2], args[3], args[4], args[5]);
    }
    if (args.size() == 4 && args[0] == "make-package") {
      return make_package(args[1], std::stoul(args[2]), std::stoi(args[3]));
    }
  } catch (const std::exception& e) {
    std::cerr << "bench client: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "usage: korvan-bench-client bot HOST PORT CALLS THREADS | update URL SHA256 "
               "CA_FILE DEST EXTRACT_DIR | make-package PATH MIB MEMBERS\n";
  return 2;
}
