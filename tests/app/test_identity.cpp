#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "config.h"
#include "app/identity_internal.h"
#include "support/errors.h"
#include "testing/helpers.h"

namespace tabfinch {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

const std::string A = "3f2b8c1e-7a4d-4e2f-9b6a-0c1d2e3f4a5b";
const std::string B = "9d8c7b6a-5f4e-4d3c-a2b1-0f9e8d7c6b5a";

void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ValidUuid4, AcceptsTheUsualFormsOfAVersion4Uuid) {
  struct Case {
    std::string value;
    std::string expected;
  };
  const Case cases[] = {
      {A, A},
      {"3F2B8C1E-7A4D-4E2F-9B6A-0C1D2E3F4A5B", A},
      {"{3f2b8c1e-7a4d-4e2f-9b6a-0c1d2e3f4a5b}", A},
      {"urn:uuid:3f2b8c1e-7a4d-4e2f-9b6a-0c1d2e3f4a5b", A},
      {"3f2b8c1e7a4d4e2f9b6a0c1d2e3f4a5b", A},
      {"  " + A + " \r\n", A},
      {"3f2b-8c1e-7a4d-4e2f-9b6a-0c1d-2e3f-4a5b", A},
      {"3f2b8c1e-7a4d-1e2f-9b6a-0c1d2e3f4a5b", ""},   // version 1
      {"3f2b8c1e-7a4d-4e2f-7b6a-0c1d2e3f4a5b", ""},   // NCS variant
      {"3f2b8c1e-7a4d-4e2f-cb6a-0c1d2e3f4a5b", ""},   // Microsoft variant
      {"3f2b8c1e-7a4d-4e2f-9b6a-0c1d2e3f4a5", ""},    // 31 digits
      {"3f2b8c1e-7a4d-4e2f-9b6a-0c1d2e3f4a5b0", ""},  // 33 digits
      {"3f2b8c1e-7a4d-4e2f-9b6a-0c1d2e3f4a5g", ""},
      {"3f2b8c1e 7a4d 4e2f 9b6a 0c1d2e3f4a5b", ""},
      {"", ""},
      {"\xEF\xBC\x93" "f2b8c1e-7a4d-4e2f-9b6a-0c1d2e3f4a5b", ""},  // a full-width digit
  };
  for (const Case& c : cases) EXPECT_EQ(valid_uuid4(c.value), c.expected) << c.value;
}

TEST(NewUuid4, IsRandomVersion4InCanonicalForm) {
  std::string first = new_uuid4(), second = new_uuid4();
  EXPECT_EQ(valid_uuid4(first), first);
  EXPECT_EQ(valid_uuid4(second), second);
  EXPECT_NE(first, second);
}

TEST(FileStore, PathFollowsLocalAppDataOrTheHomeFolder) {
  TempFolder home;
  test::ScopedEnv home_env("HOME", home.path().string());
  test::ScopedEnv xdg_env("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(default_identity_path(fs::path("/base")), fs::path("/base/Veskaro/Tabfinch/installation-id.txt"));
  {
    test::ScopedEnv local("LOCALAPPDATA", "/local");
    EXPECT_EQ(default_identity_path(), fs::path("/local/Veskaro/Tabfinch/installation-id.txt"));
  }
  for (std::optional<std::string> value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    test::ScopedEnv local("LOCALAPPDATA", value);
    // Windows' AppData\Local fallback is checked with the path rules.
    EXPECT_EQ(default_identity_path(),
              home.path() / ".local" / "share" / "Veskaro" / "Tabfinch" / "installation-id.txt");
  }
  EXPECT_EQ(default_registry_key(), "Software\\Veskaro\\{" + std::string(config::REGISTRY_GUID) + "}");
}

TEST(FileStore, ReadsTolerantlyAndWritesInOneStep) {
  TempFolder folder;
  fs::path file = folder.path() / "Veskaro" / "Tabfinch" / "installation-id.txt";
  EXPECT_EQ(read_file_id(file), "");
  const std::pair<std::string, std::string> cases[] = {
      {A + "   \n", A}, {A + "\r\n", A}, {"{" + A + "}", A}, {A + "\xC3\xA4", ""}, {"\xFF", ""},
      {"3f2b8c1e-7a4d-1e2f-9b6a-0c1d2e3f4a5b\n", ""}, {"", ""}, {A + "\n" + B + "\n", ""},
  };
  for (const auto& [content, expected] : cases) {
    write_bytes(file, content);
    EXPECT_EQ(read_file_id(file), expected) << content;
  }
  fs::remove_all(folder.path() / "Veskaro");
  write_file_id(file, B);
  EXPECT_EQ(test::read_text(file), B + "\n");
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  write_file_id(file, A);
  EXPECT_EQ(test::read_text(file), A + "\n");
  fs::remove(file);
  fs::create_directories(file);
  EXPECT_EQ(read_file_id(file), "");
  EXPECT_THROW(write_file_id(file, A), OsError);
}

// A registry with one value, holding raw data as the real one would.
struct FakeRegistry {
  std::optional<std::string> data;
  bool refuse_writes = false;
  int writes = 0;

  std::function<std::string()> reader() {
    return [this] { return data ? valid_uuid4(*data) : std::string(); };
  }
  std::function<void(const std::string&)> writer() {
    return [this](const std::string& identifier) {
      if (refuse_writes) throw OsError("[WinError 5] Access is denied");
      ++writes;
      data = identifier;
    };
  }
};

TEST(EnsureIdentity, TheRegistryWinsAndBothStoresEndEqual) {
  struct Case {
    const char* name;
    std::optional<std::string> registry;
    std::optional<std::string> file;  // bytes of the file, absent: no file
    std::string expected;              // "" : a new identifier
    bool registry_written;
    bool file_written;
  };
  const Case cases[] = {
      {"registry A, file B", A, B + "\n", A, false, true},
      {"registry empty, file B", std::nullopt, B + "\n", B, true, false},
      {"both empty", std::nullopt, std::nullopt, "", true, true},
      {"registry upper case in braces", "{" + std::string("3F2B8C1E-7A4D-4E2F-9B6A-0C1D2E3F4A5B") + "}", A + "\n", A,
       false, false},
      {"registry version 1", "3f2b8c1e-7a4d-1e2f-9b6a-0c1d2e3f4a5b", B + "\n", B, true, false},
      {"file with trailing spaces", A, A + "   \r\n", A, false, false},
      {"file not ASCII", A, "\xC3\xA4" + A + "\n", A, false, true},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    fs::path file = folder.path() / "id" / "installation-id.txt";
    if (c.file) write_bytes(file, *c.file);
    std::string before = c.file ? test::read_text(file) : "";
    FakeRegistry registry{c.registry};
    std::string identifier = ensure_identity(registry.reader(), registry.writer(), file);
    if (c.expected.empty()) {
      EXPECT_EQ(valid_uuid4(identifier), identifier) << c.name;
    } else {
      EXPECT_EQ(identifier, c.expected) << c.name;
    }
    EXPECT_EQ(registry.writes, c.registry_written ? 1 : 0) << c.name;
    EXPECT_EQ(valid_uuid4(registry.data.value_or("")), identifier) << c.name;
    EXPECT_EQ(read_file_id(file), identifier) << c.name;
    if (c.file_written) {
      EXPECT_EQ(test::read_text(file), identifier + "\n") << c.name;
    } else {
      EXPECT_EQ(test::read_text(file), before) << c.name;
    }
    if (c.registry && !c.registry_written) {
      EXPECT_EQ(registry.data, c.registry) << c.name;
    }
  }
}

TEST(EnsureIdentity, AFailedRegistryWriteLeavesTheFileAlone) {
  TempFolder folder;
  fs::path file = folder.path() / "installation-id.txt";
  FakeRegistry registry;
  registry.refuse_writes = true;
  EXPECT_THROW(ensure_identity(registry.reader(), registry.writer(), file), OsError);
  EXPECT_FALSE(fs::exists(file));
}

TEST(EnsureIdentity, WithoutARegistryTheFileKeepsTheIdentifier) {
  TempFolder folder;
  test::ScopedEnv local("LOCALAPPDATA", folder.path().string());
  std::string first = ensure_installation_identity();
  EXPECT_EQ(valid_uuid4(first), first);
  fs::path file = folder.path() / "Veskaro" / "Tabfinch" / "installation-id.txt";
  EXPECT_EQ(test::read_text(file), first + "\n");
  EXPECT_EQ(ensure_installation_identity(), first);
  EXPECT_EQ(ensure_installation_identity(file, "Software\\Other", "_x"), first);
  EXPECT_EQ(read_registry_id(default_registry_key(), REGISTRY_VALUE), "");  // no registry here
}

// HMAC-SHA256 as the openssl command computes it, first 8 hex digits.
std::string openssl_hmac8(std::string_view key_hex, const std::string& message) {
  auto result = test::run_process("/usr/bin/env", {"openssl", "dgst", "-sha256", "-mac", "HMAC", "-macopt",
                                                   "hexkey:" + std::string(key_hex)},
                                  {}, message);
  EXPECT_EQ(result.status, 0) << result.err;
  std::size_t eq = result.out.find("= ");
  return result.out.substr(eq + 2, 8);
}

TEST(InstallationToken, MatchesAnIndependentHmacAndIgnoresTheIdentifiersForm) {
  std::string token = installation_token(A);
  ASSERT_EQ(token.size(), 57u);
  std::string material = std::string(config::PRODUCT_ID) + ":" + A;
  EXPECT_EQ(token, "v2." + A + "." + openssl_hmac8(config::TOKEN_KEY_A_HEX, std::string(config::TOKEN_LABEL_A) + material) +
                       "." + openssl_hmac8(config::TOKEN_KEY_B_HEX, std::string(config::TOKEN_LABEL_B) + material));
  EXPECT_EQ(installation_token("{3F2B8C1E-7A4D-4E2F-9B6A-0C1D2E3F4A5B}"), token);
  EXPECT_NE(installation_token(B), token);
  for (const char* bad : {"", "not a uuid", "3f2b8c1e-7a4d-1e2f-9b6a-0c1d2e3f4a5b"}) {
    try {
      installation_token(bad);
      ADD_FAILURE() << bad;
    } catch (const ValueError& error) {
      EXPECT_STREQ(error.what(), "Invalid installation identity");
    }
  }
}

TEST(InstallationToken, OnlyTheExactCanonicalTokenIsValid) {
  std::string token = installation_token(A);
  EXPECT_TRUE(valid_installation_token(token));
  EXPECT_TRUE(valid_installation_token(installation_token(new_uuid4())));
  std::string changed_last = token;
  changed_last.back() = changed_last.back() == '0' ? '1' : '0';
  std::string upper = token;
  upper[3] = 'F';  // the identifier's first digit in upper case
  std::string upper_hex = token.substr(0, 41) + "ABCDEF01" + token.substr(49);
  const std::string invalid[] = {
      changed_last,
      "v2." + A + "." + token.substr(41, 8),  // three pieces
      "v3" + token.substr(2),
      "V2" + token.substr(2),
      upper,
      upper_hex,
      "v2.{" + A + "}." + token.substr(41),
      "v2.3f2b8c1e-7a4d-1e2f-9b6a-0c1d2e3f4a5b." + token.substr(41),
      token + ".",
      token + "0",
      "",
  };
  for (const std::string& value : invalid) EXPECT_FALSE(valid_installation_token(value)) << value;
}

}  // namespace
}  // namespace tabfinch
