// panel-release: the maker's side of signed updates. Makes the signing key, signs a package's
// statement and bytes (its statement and signature files and the manifest's `sha256`,
// `signature` and `statement_signature`), and checks a manifest and package as the panel would.
// README, "Signed updates", gives the release steps.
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
    "  panel-release sign <private-key.pem> <package> [<manifest.json>] --system linux|windows\n"
    "                     [--version <version>] [--type zip|exe]\n"
    "      sign the package's statement (system, type, version, SHA-256) and its bytes: write\n"
    "      <package>.statement.json and <package>.sig, and when a manifest is named set its\n"
    "      sha256, signature and statement_signature (version and type then come from it);\n"
    "      prints the manifest's fields as JSON\n"
    "  panel-release verify <package> [--manifest <manifest.json>] [--key <public key>]\n"
    "                       --system linux|windows\n"
    "      check as a panel of that system would: the manifest's checksum and statement\n"
    "      signature, or <package>.statement.json as the migration takes it; the key defaults to\n"
    "      this build's PANEL_UPDATE_PUBLIC_KEY\n";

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
