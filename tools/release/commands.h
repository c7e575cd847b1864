// The commands of panel-release, each given the arguments after its name; each returns the
// process's exit code or throws.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace release_tool {

// Wrong arguments: the tool prints its usage and ends with 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

int keygen(const std::vector<std::string>& args);
int public_key(const std::vector<std::string>& args);
int sign(const std::vector<std::string>& args);
int verify(const std::vector<std::string>& args);

}  // namespace release_tool
