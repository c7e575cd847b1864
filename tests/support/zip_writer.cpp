/*
 * Builds small archives with libzip for tests and reads files back as raw bytes. Members are first
 * only registered with the open archive; zip_close then writes everything, so write errors can
 * show up as late as that.
 */
#include "support/zip_writer.h"

#include <zip.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/path_text.h"

namespace test_support {

void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members) {
  int error = 0;
  zip_t* archive = zip_open(path_text(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("test zip: cannot create " + path_text(path));
  for (const auto& member : members) {
    // The final 0 leaves the buffer with the caller. libzip reads it only in zip_close, so the
    // members must stay unchanged until then.
    zip_source_t* source =
        zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
    const zip_int64_t index =
        zip_file_add(archive, member.name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    // A successful add hands the source over to the archive, so it is freed here only after a
    // failure.
    if (index < 0) {
      zip_source_free(source);
      throw std::runtime_error("test zip: cannot add " + member.name);
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    // The upper 16 bits carry the Unix mode, file type included: 0120777 is a symbolic link and
    // 0100644 a regular file.
    const zip_uint32_t mode = member.symlink ? (0120777u << 16) : (0100644u << 16);
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     mode);
  }
  if (zip_close(archive) != 0) {
    // A failed close leaves the archive open. The message is copied first, because zip_discard
    // frees the archive that holds it.
    const std::string text = zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error("test zip: " + text);
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace test_support
