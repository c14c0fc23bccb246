/*
 * Makes path text valid UTF-8; an altered result no longer names the file.
 */
#include "security/path_text.h"

namespace korvelin {

std::string lossy_path_text(std::string_view path) {
  if (is_valid_utf8(path)) return std::string(path);
  return encode_utf8(decode_utf8_lossy(path));
}

}  // namespace korvelin
