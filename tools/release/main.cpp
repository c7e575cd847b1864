// panel-release: the maker's side of signed updates. Makes the signing key, signs a package
// (its detached signature file and the manifest's `sha256` and `signature`), and checks a
// manifest and package as the panel would. README, "Signed updates", gives the release steps.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  panel-release keygen <private-key.pem>\n"
    "      make a key pair: the private key goes to the file (kept secret, never on the site),\n"
    "      the public key is printed for PANEL_UPDATE_PUBLIC_KEY\n"
    "  panel-release public-key <private-key.pem>\n"
    "      print the public key of a private key\n"
    "  panel-release sign <private-key.pem> <package> [<manifest.json>]\n"
    "      write <package>.sig and, when a manifest is named, set its sha256 and signature\n"
    "  panel-release verify <package> [--manifest <manifest.json>] [--key <public key>]\n"
    "      check as the panel would: the manifest's checksum and signature, or <package>.sig\n"
    "      without a manifest; the key defaults to this build's PANEL_UPDATE_PUBLIC_KEY\n";

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.empty()) throw release_tool::UsageError("no command");
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "keygen") return release_tool::keygen(rest);
    if (command == "public-key") return release_tool::public_key(rest);
    if (command == "sign") return release_tool::sign(rest);
    if (command == "verify") return release_tool::verify(rest);
    throw release_tool::UsageError("unknown command " + command);
  } catch (const release_tool::UsageError& e) {
    std::fprintf(stderr, "panel-release: %s\n%s", e.what(), kUsage);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "panel-release: %s\n", e.what());
    return 1;
  }
}
