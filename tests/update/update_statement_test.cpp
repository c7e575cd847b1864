// The statement a signature binds: its bytes are exactly the lines README gives, so a signature
// the openssl command makes over them verifies here, on either target's library; a statement
// with any value changed does not verify.
#include "update/update_statement.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using app_updater::UpdateStatement;

// Made once with the openssl command line, with the private key of support/signature_test.cpp:
//   printf 'korvan-tavro-veltrin-update\nsystem=windows\ntype=zip\nversion=2.10\nsha256=%s\n'
//     0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
//     | openssl dgst -sha256 -sign k.pem | base64 -w0   (one command line)
constexpr const char* kPublicKey =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEvGn+VhLVY0VywUMMrOAJr9XlxgOPNNg3sxMJuumjUzuiBq+"
    "urZJLpdbBWSbm/EZ/+kJY/qkWPOdrmDx6IgJcSg==";
constexpr const char* kSignature =
    "MEYCIQCR2oVjQhghvGDqCao4qiIl1bOpehtdK3R68svuweWblQIhALA+wNjxn+4+HAYAoC4QVXXRLPi5xx2j6VR58q0W"
    "xEAK";
constexpr const char* kSha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

const UpdateStatement kSigned{"windows", "zip", "2.10", kSha256};

TEST(UpdateStatement, WhatTheOpensslCommandSignsVerifies) {
  EXPECT_EQ(app_updater::statement_bytes(kSigned),
            std::string("korvan-tavro-veltrin-update\nsystem=windows\ntype=zip\nversion=2.10\n"
                        "sha256=") +
                kSha256 + "\n");
  EXPECT_TRUE(app_updater::statement_signed_by(kPublicKey, kSigned, kSignature));

  // Any one value changed: the same signature confirms nothing.
  struct Case {
    const char* what;
    UpdateStatement statement;
  };
  const Case cases[] = {
      {"other system", {"linux", "zip", "2.10", kSha256}},
      {"other type", {"windows", "exe", "2.10", kSha256}},
      {"other version", {"windows", "zip", "2.10.0", kSha256}},
      {"older version", {"windows", "zip", "2.9", kSha256}},
      {"other bytes", {"windows", "zip", "2.10", std::string(64, 'a')}},
      {"capital digest",
       {"windows", "zip", "2.10",
        "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"}},
      {"a line added through the version", {"windows", "zip", "2.10\nsha256=x", kSha256}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(app_updater::statement_signed_by(kPublicKey, c.statement, kSignature)) << c.what;
  }
  EXPECT_FALSE(app_updater::statement_signed_by(kPublicKey, kSigned, "not base64!"));
}

TEST(UpdateStatement, ValuesOutOfTheirFormAreNamed) {
  struct Case {
    UpdateStatement statement;
    const char* named;
  };
  const Case cases[] = {
      {{"macos", "zip", "2.10", kSha256}, "system"},
      {{"windows", "msi", "2.10", kSha256}, "type"},
      {{"windows", "zip", "", kSha256}, "version"},
      {{"windows", "zip", "../2.10", kSha256}, "version"},
      {{"windows", "zip", "2.10", "abc"}, "sha256"},
  };
  for (const auto& c : cases) {
    try {
      app_updater::statement_bytes(c.statement);
      ADD_FAILURE() << c.named << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.named, 0), 0u) << e.what();
    }
  }
}

}  // namespace
