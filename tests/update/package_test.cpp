/*
 * Tests how an update package is fetched, checked and unpacked. Downloads go to a part file that
 * is renamed over the destination only once it has passed, so the tests place an older package
 * there first and check that a failure leaves it alone. The unpacking tests write archives, some
 * built byte by byte to break a rule, and check the refusal and the removal of the staging folder.
 * Expected failures are compared by their message.
 */
#include <gtest/gtest.h>
#include <zip.h>
#ifndef _WIN32
#include <httplib.h>
#endif

#include <cstdint>
#include <thread>

#include "shell/paths.h"
#include "support/path_text.h"
#include "support/sha256.h"
#include "support/test_env.h"
#include "support/text.h"
#include "support/wait_for.h"
#include "support/zip.h"
#include "update/package_download.h"
#include "update/package_unpack.h"
#include "update/update_test_support.h"

using namespace app_updater;
using update_test::read_file;
using update_test::TestSite;
using update_test::write_file;
using update_test::ZipMember;
namespace fs = std::filesystem;

namespace {

// Turns an exception into its text, so one comparison checks both that the call failed and why. An
// empty result means that nothing was thrown. Exceptions not derived from std::exception pass
// through and fail the test.
std::string failure_of(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(PackageDownload, SizeAndChecksumTests) {
  SKIP_WITHOUT_HTTPS_TEST_SITE();
  TestSite site;
  // The body's size is the boundary in the checks below: a minimum of 300001 refuses it and a
  // minimum of 300000 accepts it.
  const std::string body = update_test::filler(300000);
  site.serve("/p.exe", body);
  const fs::path dest = test_env::make_dir("updates") / "p.exe";
  const fs::path part = text_path(path_text(dest) + ".part");
  const std::string digest = sha256::bytes_hex(body);

  // One byte short of the minimum: refused, part file gone, dest untouched.
  write_file(dest, "older package");
  EXPECT_EQ(failure_of([&] { download_file(site.url("/p.exe"), dest, 300001); }),
            DOWNLOAD_TOO_SMALL);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(read_file(dest), "older package");

  // A checksum that differs: refused the same way.
  EXPECT_EQ(failure_of([&] { download_file(site.url("/p.exe"), dest, 0, std::string(64, 'a')); }),
            CHECKSUM_MISMATCH);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(read_file(dest), "older package");

  // Exactly the minimum, with the checksum in capitals: accepted and renamed into place.
  const std::string upper = text_util::ascii_upper(digest);
  // The digest is compared without regard to case, and the return value is the number of bytes
  // received.
  EXPECT_EQ(download_file(site.url("/p.exe"), dest, 300000, upper), 300000);
  EXPECT_EQ(read_file(dest), body);
  EXPECT_FALSE(fs::exists(part));

  // Applies the same two checks to a file already in place. A failure here only reports, while a
  // failed download also deletes its part file.
  EXPECT_EQ(verify_download(dest, 300000, upper), 300000);
  EXPECT_EQ(failure_of([&] { verify_download(dest, 300001); }), DOWNLOAD_TOO_SMALL);
  EXPECT_EQ(failure_of([&] { verify_download(dest, 0, std::string(64, 'b')); }), CHECKSUM_MISMATCH);
  EXPECT_TRUE(fs::exists(dest)) << "verification leaves the file in place";
}

TEST(PackageDownload, StopsAsSoonAsTheBodyPassesItsLimit) {
  SKIP_WITHOUT_HTTPS_TEST_SITE();
  TestSite site;
  // Three chunks against a limit of one: 786432 bytes where 262144 are allowed, so the limit is
  // passed well before the body ends.
  site.serve("/p.exe", update_test::filler(3 * DOWNLOAD_CHUNK_BYTES));
  const fs::path dest = test_env::make_dir("updates") / "p.exe";
  write_file(dest, "older package");

  const std::string error =
      failure_of([&] { download_file(site.url("/p.exe"), dest, 0, "", DOWNLOAD_CHUNK_BYTES); });
  EXPECT_NE(error.find("larger than 262144 bytes"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(text_path(path_text(dest) + ".part")))
      << "an oversized part file is removed";
  EXPECT_EQ(read_file(dest), "older package");

  // A body exactly as long as the limit is accepted, so the limit itself is still allowed.
  EXPECT_EQ(download_file(site.url("/p.exe"), dest, 0, "", 3 * DOWNLOAD_CHUNK_BYTES),
            static_cast<std::int64_t>(3 * DOWNLOAD_CHUNK_BYTES));
}

TEST(PackageDownload, RefusedAnswerLeavesNoPartFileAndRemovesAStaleOne) {
  SKIP_WITHOUT_HTTPS_TEST_SITE();
  TestSite site;
  site.serve("/gone.zip", "not here", 404);
  const fs::path dest = test_env::make_dir("updates") / "panel-2.10.zip";
  const fs::path part = text_path(path_text(dest) + ".part");
  write_file(dest, "older package");
  // Left in place, this old part file could be mistaken for the start of the new download.
  write_file(part, "left by a broken download");

  const std::string error = failure_of([&] { download_file(site.url("/gone.zip"), dest, 0); });
  EXPECT_NE(error.find("404"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(read_file(dest), "older package");
}

// An HTTPS server that hangs up mid-body: cpp-httplib's TLS server, which needs OpenSSL, in the
// Linux build only.
#ifndef _WIN32
TEST(PackageDownload, TransferCutInTheMiddleLeavesDestinationUnchanged) {
  const auto cert = test_support::make_test_certificate(test_env::make_dir("cut-tls"));
  httplib::SSLServer server(cert.cert_file.c_str(), cert.key_file.c_str());
  // Half of the length the server announces, so the client can tell that the transfer was cut
  // short.
  const std::string half = update_test::filler(500000);
  server.Get("/p.exe", [&half](const httplib::Request&, httplib::Response& res) {
    // The first call, at offset 0, sends all 500000 bytes. The second comes at offset 500000 and
    // returns false, which makes the server drop the connection with the other half still owed.
    res.set_content_provider(1000000, "application/octet-stream",
                             [&half](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset >= half.size()) return false;  // hang up mid-body
                               sink.write(half.data(), half.size());
                               return true;
                             });
  });
  // The system picks a free port, so parallel test runs do not collide.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  // The server starts on another thread; a download begun before it listens would fail for the
  // wrong reason.
  EXPECT_TRUE(test_wait::wait_for([&] { return server.is_running(); }));
  // Gives the download code the certificate made for this test, which no public authority has
  // signed, so that the connection itself succeeds.
  detail::SiteOverride site({"", "", "", path_text(cert.cert_file)});

  const fs::path dest = test_env::make_dir("updates") / "p.exe";
  write_file(dest, "older package");
  const std::string error = failure_of(
      [&] { download_file("https://127.0.0.1:" + std::to_string(port) + "/p.exe", dest, 0); });
  // Stop, then join, before the checks: the thread uses the server and must have ended before
  // either is destroyed.
  server.stop();
  listener.join();

  EXPECT_FALSE(error.empty());
  EXPECT_EQ(read_file(dest), "older package");
  // Unlike a refused package, an interrupted one keeps what was received.
  EXPECT_EQ(read_file(text_path(path_text(dest) + ".part")), half)
      << "what arrived stays in the part file";
}
#endif

TEST(PackageSha256, HashesFilesLargerThanOneBlock) {
  // A published digest ties the hash to the standard. The comparison below only shows that the
  // file and memory versions agree.
  EXPECT_EQ(sha256::bytes_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Two full blocks and 17 bytes over, so the reader has to carry its state across blocks and deal
  // with a short last one.
  const std::string content = update_test::filler(sha256::FILE_BLOCK_BYTES * 2 + 17);
  const fs::path file = test_env::make_dir("hash") / "big.bin";
  write_file(file, content);
  EXPECT_EQ(_sha256_file(file), sha256::bytes_hex(content));
  EXPECT_THROW(_sha256_file(file.parent_path() / "missing"), std::runtime_error);
}

TEST(PackageUnpack, FindsTheAppRootAtTheTopOrOneFolderDown) {
  const fs::path work = test_env::make_dir("unpack");
  const std::string exe = paths::EXE_NAME;
  struct Case {
    std::vector<ZipMember> members;
    std::string root;  // below staging ("" for staging itself); "!" = refused
  };
  // The first row has the executable at the top and the second one folder down next to another
  // file. The third is one level too deep, and the last has none.
  const Case cases[] = {
      {{{exe, "x"}, {"_internal/ui/index.html", "p"}}, ""},
      {{{"readme.txt", "r"}, {"KORVAN/" + exe, "x"}, {"KORVAN/_internal/a", "a"}}, "KORVAN"},
      {{{"outer/inner/" + exe, "x"}}, "!"},
      {{{"docs/readme.txt", "r"}}, "!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members.front().name);
    update_test::write_zip(work / "p.zip", c.members);
    const fs::path staging = work / "staging-2.10";
    if (c.root == "!") {
      EXPECT_EQ(failure_of([&] { extract_zip(work / "p.zip", staging); }), "В архиве нет " + exe);
      EXPECT_FALSE(fs::exists(staging)) << "the unpacked content is removed";
    } else {
      // The returned path is the folder holding the executable, which need not be the staging
      // folder.
      EXPECT_EQ(extract_zip(work / "p.zip", staging), c.root.empty() ? staging : staging / c.root);
    }
  }
}

TEST(PackageUnpack, MembersNeverLandOutsideTheStagingFolder) {
  const fs::path work = test_env::make_dir("escape");
  // Two levels below the test folder, so that an escape still lands where the sweep at the end
  // looks. Resolved literally, "a/../../../up.txt" would end up right beside the archive.
  const fs::path staging = work / "nested" / "staging";
  update_test::write_zip(work / "p.zip", {{paths::EXE_NAME, "x"},
                                          {"../outside.txt", "1"},
                                          {"/tmp/absolute.txt", "2"},
                                          {"C:\\Windows\\drive.txt", "3"},
                                          {"a/../../../up.txt", "4"},
                                          {"..\\back\\slash.txt", "5"},
                                          {"link", "/etc/passwd", true},
                                          {"dir/link2", "../../..", true}});
  // Unpacking succeeds: a bad name is rewritten and a link is left out, neither refuses the
  // package.
  extract_zip(work / "p.zip", staging);

  EXPECT_EQ(read_file(staging / "outside.txt"), "1");
  EXPECT_EQ(read_file(staging / "tmp" / "absolute.txt"), "2");
#ifdef _WIN32
  EXPECT_EQ(read_file(staging / "Windows" / "drive.txt"), "3");
#else
  EXPECT_EQ(read_file(staging / "C:" / "Windows" / "drive.txt"), "3") << "a colon is a character";
#endif
  // Steps upward are dropped and not resolved, so the three of them vanish and "a" stays in the
  // path.
  EXPECT_EQ(read_file(staging / "a" / "up.txt"), "4");
  EXPECT_EQ(read_file(staging / "back" / "slash.txt"), "5");
  // Looks at the entry itself. A plain existence check follows links and would report a dangling
  // one as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging / "link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging / "dir" / "link2")));
  // Goes through everything below the test folder, so a file that landed under an unforeseen name
  // is found too.
  for (const auto& entry : fs::recursive_directory_iterator(work)) {
    const std::string path = path_text(entry.path());
    // A match at position 0 means that the path begins with the staging folder. The archive and
    // the parent folder are the only other entries allowed.
    EXPECT_TRUE(path.rfind(path_text(staging), 0) == 0 || entry.path() == work / "p.zip" ||
                entry.path() == work / "nested")
        << path;
    EXPECT_FALSE(entry.is_symlink()) << path;
  }
}

TEST(PackageUnpack, SecondUnpackStartsEmptyAndUnreadableArchivesFail) {
  const fs::path work = test_env::make_dir("again");
  const fs::path staging = work / "staging-2.10";
  update_test::write_zip(work / "p.zip", {{paths::EXE_NAME, "x"}, {"old.txt", "o"}});
  extract_zip(work / "p.zip", staging);
  update_test::write_zip(work / "p.zip", {{paths::EXE_NAME, "y"}});
  extract_zip(work / "p.zip", staging);
  // A file missing from the new package must not survive from the old one, or two versions would
  // be mixed.
  EXPECT_FALSE(fs::exists(staging / "old.txt"));
  EXPECT_EQ(read_file(staging / paths::EXE_NAME), "y");

  write_file(work / "broken.zip", "this is not an archive");
  // The staging folder still holds the good unpacking from above, and a failed one removes that as
  // well.
  EXPECT_FALSE(failure_of([&] { extract_zip(work / "broken.zip", staging); }).empty());
  EXPECT_FALSE(fs::exists(staging)) << "no staging folder is left when unpacking fails";
}

namespace {

// An archive whose one member is `size` zero bytes, deflated: a few kilobytes on disk.
void write_deflated_zip(const fs::path& path, std::size_t size) {
  const std::string content(size, '\0');
  int error = 0;
  zip_t* archive = zip_open(path_text(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  // The library does not copy the buffer, and the final 0 leaves its ownership here. The content
  // must therefore live until the archive is closed.
  zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
  const zip_int64_t index = zip_file_add(archive, paths::EXE_NAME, source, ZIP_FL_ENC_UTF_8);
  ASSERT_GE(index, 0);
  zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
  // Compressing and writing happen in this call, so its result tells whether the file was really
  // made.
  ASSERT_EQ(zip_close(archive), 0);
}

// Starts with the highest byte: 10 02 00 00 becomes 0x210, which is 528. The cast to unsigned
// keeps bytes above 0x7F from filling the upper bits with ones. The caller must make sure that
// four bytes are there.
std::uint32_t read_u32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Overwrites two bytes in place, lowest first, so 3 becomes 03 00. The string does not grow, so
// both positions must exist already.
void put_u16(std::string& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

// The low half goes first, in keeping with the byte order that read_u32 expects.
void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  put_u16(bytes, at, value & 0xFFFF);
  put_u16(bytes, at + 2, value >> 16);
}

// A real one-member archive whose central directory then lists that member's stored bytes
// again under other names of the same length: each name unpacks the one stored member.
void write_shared_member_zip(const fs::path& path, int names) {
  update_test::write_zip(path, {{paths::EXE_NAME, std::string(4096, 'x')}});
  std::string bytes = read_file(path);
  // Searches backwards because the end record closes the archive.
  const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(end, std::string::npos);
  const std::uint32_t directory_size = read_u32(bytes, end + 12);
  const std::uint32_t directory_at = read_u32(bytes, end + 16);
  // The archive has one member, so the whole directory is a single entry that can be copied.
  const std::string entry = bytes.substr(directory_at, directory_size);
  std::string directory;
  for (int i = 0; i < names; ++i) {
    std::string copy = entry;
    // A directory entry has 46 fixed bytes before its name. The first copy keeps the real name,
    // and the next two begin with "b" and "c". The position of the stored data is not touched, so
    // every copy points to the same bytes.
    if (i > 0) copy[46] = static_cast<char>('a' + i);  // the name's first letter
    directory += copy;
  }
  std::string tail = bytes.substr(end);
  // The end record holds the number of entries twice, and both must match the new directory, as
  // must its size. The directory still starts at the same place, so that field stays.
  put_u16(tail, 8, static_cast<std::uint32_t>(names));
  put_u16(tail, 10, static_cast<std::uint32_t>(names));
  put_u32(tail, 12, static_cast<std::uint32_t>(directory.size()));
  write_file(path, bytes.substr(0, directory_at) + directory + tail);
}

// The overlapping archive above, whose end record's comment holds a second end record that
// lists only the first member: a reader that takes the last record sees one harmless member,
// the extractor the real directory.
void write_decoy_directory_zip(const fs::path& path) {
  write_shared_member_zip(path, 3);
  std::string bytes = read_file(path);
  const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(end, std::string::npos);
  const std::uint32_t directory_size = read_u32(bytes, end + 12);
  // An end record without a comment is 22 bytes long. It is copied before the comment's size is
  // changed below, so the decoy itself claims no comment.
  std::string decoy = bytes.substr(end, 22);
  put_u16(decoy, 8, 1);
  put_u16(decoy, 10, 1);
  // The three entries differ in one letter only and are equally long, so a third of the directory
  // is exactly the first entry.
  put_u32(decoy, 12, directory_size / 3);
  // Declares the appended 22 bytes to be the comment, so the first record remains valid and
  // accounts for the file to its end.
  put_u16(bytes, end + 20, static_cast<std::uint32_t>(decoy.size()));  // the comment's size
  write_file(path, bytes + decoy);
}

}  // namespace

// A package unpacks to a bounded size, in a bounded number of members with bounded names, and
// never reuses stored bytes; each refusal leaves no staging folder behind.
TEST(PackageUnpack, RefusesArchivesBeyondItsLimits) {
  const fs::path work = test_env::make_dir("limits");
  const fs::path staging = work / "staging-2.10";
  const fs::path package = work / "p.zip";
  const std::string exe = paths::EXE_NAME;
  // The archive is written by a function, not in advance, because all cases use the same package
  // path and each must be checked before the next overwrites it.
  struct Case {
    const char* name;
    std::function<void()> write;
    std::string refusal;
  };
  const Case cases[] = {
      {"more members than allowed",
       [&] {
         // The executable plus the maximum number of empty members makes one more than allowed.
         std::vector<ZipMember> members{{exe, "x"}};
         for (std::uint64_t i = 0; i < MAX_PACKAGE_MEMBERS; ++i) {
           members.push_back({"m/" + std::to_string(i), ""});
         }
         update_test::write_zip(package, members);
       },
       zip_archive::TOO_MANY_MEMBERS},
      {"a name longer than allowed",
       [&] {
         // Grows two characters at a time until it is over the limit. The single folder names stay
         // short, so only the length of the whole name can be at fault.
         std::string name;
         while (name.size() <= MAX_MEMBER_NAME_BYTES) name += "d/";
         update_test::write_zip(package, {{exe, "x"}, {name + "f.txt", "f"}});
       },
       zip_archive::NAME_TOO_LONG},
      {"more than its ratio once unpacked", [&] { write_deflated_zip(package, 16 << 20); },
       zip_archive::TOO_LARGE_UNPACKED},
      {"members that share stored bytes", [&] { write_shared_member_zip(package, 3); },
       zip_archive::OVERLAPPING_MEMBERS},
      {"a second directory hidden in the comment", [&] { write_decoy_directory_zip(package); },
       zip_archive::SEVERAL_DIRECTORIES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.write();
    // A leftover from earlier, to show that a refusal clears the folder even if the new package
    // never wrote to it.
    write_file(staging / "earlier.txt", "from an earlier unpacking");
    EXPECT_EQ(failure_of([&] { extract_zip(package, staging); }), c.refusal);
    EXPECT_FALSE(fs::exists(staging));
  }

  // The bound follows the package's size, up to the ceiling.
  write_file(package, std::string(1000, 'p'));
  // The content is no archive at all, so the limit depends on the file's size alone.
  EXPECT_EQ(package_limits(package).max_total_bytes, 1000 * UNPACK_RATIO);
  // The smallest size of this form that passes the ceiling: the division rounds down, and one byte
  // more brings the product above it. Resizing avoids building that much content in memory.
  fs::resize_file(package, MAX_UNPACKED_BYTES / UNPACK_RATIO + 1);
  EXPECT_EQ(package_limits(package).max_total_bytes, MAX_UNPACKED_BYTES) << "the ceiling";
}

TEST(PackageUnpack, SafeMemberNames) {
  // The expected results differ by platform where a colon occurs. In "a\C:..\b" Windows drops the
  // drive and then the bare "..", giving "a/b". On Linux "C:.." is an ordinary name and is kept.
  const std::pair<const char*, const char*> cases[] = {
      {"a/b.txt", "a/b.txt"},
      {"./a//b", "a/b"},
      {"..", ""},
      {"/", ""},
      {"a\\..\\b", "a/b"},
#ifdef _WIN32
      {"C:", ""},
      {"C:x.txt", "x.txt"},
      {"c:/..", ""},
      // A drive further in would replace the path before it.
      {"a/C:x.txt", "a/x.txt"},
      {"a/D:/b.txt", "a/b.txt"},
      {"a\\C:..\\b", "a/b"},
#else
      // Linux paths have no drives: a colon is kept, never cut with what stands before it.
      {"C:", "C:"},
      {"C:x.txt", "C:x.txt"},
      {"x:y", "x:y"},
      {"a/D:/b.txt", "a/D:/b.txt"},
      {"a\\C:..\\b", "a/C:../b"},
#endif
  };
  for (const auto& [name, expected] : cases) {
    // The result is empty when no usable part of the name remains, as with "..". The comparison
    // below shows that as an empty text.
    const auto got = zip_archive::safe_member_path(name);
    EXPECT_EQ(got ? generic_path_text(*got) : "", expected) << name;
  }
}

// Adds the candidates from the least to the most preferred, so each step shows the new file
// winning over those already there. With no icon file the executable is used.
TEST(PackageUnpack, InstallIconPrefersInternalAssets) {
  const fs::path install = test_env::make_dir("install");
  EXPECT_EQ(resolve_install_icon(install), install / paths::EXE_NAME);
  write_file(install / "assets" / "korvan.ico", "i");
  EXPECT_EQ(resolve_install_icon(install), install / "assets" / "korvan.ico");
  write_file(install / "_internal" / "assets" / "korvan.ico", "i");
  EXPECT_EQ(resolve_install_icon(install), install / "_internal" / "assets" / "korvan.ico");
}

TEST(PackageDownload, PackagesOnlyComeOverHttps) {
  SKIP_WITHOUT_HTTPS_TEST_SITE();
  TestSite site;
  // A second server without TLS. It records its requests, so the test can tell a refusal made
  // beforehand from one made after the contact.
  test_support::FakeBotServer plain;
  plain.reply("GET", "/p.exe", test_support::FakeReply(200, "code", {}, "text/plain"));
  site.server().reply("GET", "/moved.exe",
                      test_support::FakeReply(302, "", {}, "text/plain",
                                              {{"Location", plain.base_url() + "/p.exe"}}));
  const fs::path dest = test_env::make_dir("updates") / "p.exe";
  write_file(dest, "older package");

  EXPECT_EQ(failure_of([&] { download_file(plain.base_url() + "/p.exe", dest, 0); }),
            INSECURE_DOWNLOAD);
  EXPECT_TRUE(plain.requests().empty()) << "refused before any request";
  // The first address is HTTPS, so the refusal can only come from where the redirect leads.
  EXPECT_EQ(failure_of([&] { download_file(site.url("/moved.exe"), dest, 0); }), INSECURE_DOWNLOAD);

  // Every hop counts, not only the first and the last: https -> http -> https is refused, and
  // the plain address is never even asked.
  site.serve("/p.exe", "code");
  plain.reply(
      "GET", "/hop.exe",
      test_support::FakeReply(302, "", {}, "text/plain", {{"Location", site.url("/p.exe")}}));
  site.server().reply("GET", "/chain.exe",
                      test_support::FakeReply(302, "", {}, "text/plain",
                                              {{"Location", plain.base_url() + "/hop.exe"}}));
  EXPECT_EQ(failure_of([&] { download_file(site.url("/chain.exe"), dest, 0); }), INSECURE_DOWNLOAD);
  EXPECT_TRUE(plain.requests().empty());
  // The chain would have ended at a proper HTTPS address, and it was not followed that far.
  EXPECT_TRUE(site.server().requests_to("/p.exe").empty());
  EXPECT_FALSE(fs::exists(text_path(path_text(dest) + ".part")));
  EXPECT_EQ(read_file(dest), "older package");
}
