/*
 * Checks a skill ZIP held in memory and installs it as a folder. install_skill_archive looks at
 * what stands at the destination, creates a stage beside it, and then runs open_archive,
 * names_with_nul, unpack, the SKILL.md check and swap_in in that order. Each step returns at its
 * first error, and the destination is not touched before swap_in. Entry names pass through
 * entry_name_text and then contained_path, so the path checks work on decoded text and not on the
 * raw bytes.
 */
#include "release_skills/skill_archive.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "plotvane/platform/error.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/path_text.h"
#include "plotvane/platform/random.h"
#include "plotvane/platform/rename_no_replace.h"
#include "plotvane/platform/utf8.h"

namespace plotvane::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInvalidEntry = "Invalid skill archive entry";
constexpr std::string_view kTooLarge = "Skill archive is too large";

std::unexpected<DesktopError> fail(std::string_view text) {
  return fail(DesktopError::failed(std::string(text)));
}
std::unexpected<DesktopError> os_fail(int code) {
  return fail(DesktopError::os(code));
}

// Code page 437, bytes 0x80..0xFF (0x00..0x7F are ASCII).
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Windows reserves these names whatever the case or extension, so only the stem counts. "nul.txt"
// gives "NUL" and "com1 .log" gives "COM1" once the space is trimmed, both reserved; "COM10" is
// not, because its rest has two digits.
bool is_reserved_device_name(std::string_view component) {
  std::string_view stem = component.substr(0, component.find_first_of(".:"));
  while (!stem.empty() && (stem.back() == '.' || stem.back() == ' ')) stem.remove_suffix(1);
  const std::string upper = ascii_upper(stem);
  for (std::string_view name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"}) {
    if (upper == name) return true;
  }
  for (std::string_view base : {"COM", "LPT"}) {
    if (!upper.starts_with(base)) continue;
    std::string_view rest = std::string_view(upper).substr(3);
    if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9') return true;
    // Superscript one, two and three.
    if (rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3") return true;
  }
  return false;
}

// zip_discard closes the archive without writing anything back and also releases the source it was
// opened from.
struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
// An open entry belongs to its archive, so an ArchiveFile must be destroyed before the Archive it
// came from. In unpack it lives for one loop round, while the caller still holds the archive.
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ZipCloser>;
using ArchiveFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

std::string zip_text(zip_error_t* error) {
  return zip_error_strerror(error);
}

Result<Archive> open_archive(std::span<const uint8_t> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. It reads from these bytes for as long as the
  // archive is open, so the caller must keep them alive until the Archive is gone.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip_text(&error);
    zip_error_fini(&error);
    return fail(DesktopError::failed(text));
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // The archive takes over the source only when opening succeeds; on failure it is still ours to
    // free.
    zip_source_free(source);
    std::string text = zip_text(&error);
    zip_error_fini(&error);
    return fail(DesktopError::failed(text));
  }
  zip_error_fini(&error);
  return Archive(archive);
}

Result<void> write_whole(const fs::path& target, std::string_view bytes) {
  auto written = platform::write_file(target, bytes, platform::WriteOpen::truncate_no_follow, 0666);
  if (!written) return fail_with(written.error());
  return {};
}

// Reads at most the per-entry cap plus one byte; the reader checks the CRC at the end.
Result<std::string> read_entry(zip_t* archive, zip_file_t* file) {
  std::string content;
  std::array<char, size_t{64} * 1024> buffer{};
  while (true) {
    zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n < 0) return fail(DesktopError::failed(zip_file_strerror(file)));
    if (n == 0) break;
    content.append(buffer.data(), static_cast<size_t>(n));
    // Checked after each block, so the content held can pass the limit by at most one 64 KiB
    // buffer before the entry is refused.
    if (content.size() > kSkillArchiveLimit) return fail(kTooLarge);
  }
  (void)archive;
  return content;
}

// Reads a little-endian number, highest byte first in the loop: the bytes 34 12 (hex) give 0x1234.
// The caller must have made sure that at + width stays inside the bytes, and width may be at most
// 8.
uint64_t little(std::span<const uint8_t> bytes, size_t at, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[at + static_cast<size_t>(i)];
  return value;
}

// Which central-directory names hold a NUL byte. libzip hands names out as C strings,
// cut at the first NUL, so the lengths are read from the directory itself. An archive
// this walk cannot follow gives no flags (libzip has already accepted its structure).
std::vector<bool> names_with_nul(std::span<const uint8_t> bytes, uint64_t count) {
  const size_t n = bytes.size();
  if (n < 22) return {};
  // The end record is 22 bytes plus a comment of up to 65535, so it is searched for backwards from
  // the last place it can start. With n = 100000 the search runs from 99978 down to 34443.
  size_t eocd = n - 22;
  const size_t lowest = n > 22 + 65535 ? n - 22 - 65535 : 0;
  while (!(bytes[eocd] == 'P' && bytes[eocd + 1] == 'K' && bytes[eocd + 2] == 5 &&
           bytes[eocd + 3] == 6)) {
    if (eocd == lowest) return {};
    --eocd;
  }
  // The directory offset sits 16 bytes into the end record. The value 0xFFFFFFFF means that the
  // real offset is in the ZIP64 record, which is found through the 20-byte locator just before the
  // end record.
  uint64_t offset = little(bytes, eocd + 16, 4);
  if (offset == 0xFFFFFFFFu && eocd >= 20 && little(bytes, eocd - 20, 4) == 0x07064b50u) {
    const uint64_t record = little(bytes, eocd - 20 + 8, 8);
    if (record > n - 56 || little(bytes, record, 4) != 0x06064b50u) return {};
    offset = little(bytes, record + 48, 8);
  }
  std::vector<bool> flags;
  size_t at = offset;
  for (uint64_t i = 0; i < count; ++i) {
    // 46 is the fixed part of a directory header. at > n is tested first because n - at is
    // unsigned and would wrap.
    if (at > n || n - at < 46 || little(bytes, at, 4) != 0x02014b50u) return {};
    const size_t name = little(bytes, at + 28, 2);
    const size_t extra = little(bytes, at + 30, 2);
    const size_t comment = little(bytes, at + 32, 2);
    if (n - at - 46 < name) return {};
    const auto* begin = bytes.data() + at + 46;
    flags.push_back(std::find(begin, begin + name, 0) != begin + name);
    // Steps over the whole header: a 12-byte name with no extra field and no comment moves at on
    // by 58. The extra and comment lengths are not compared with n here; a step past the end is
    // caught by the test at the top of the next round.
    at += 46 + name + extra + comment;
  }
  return flags;
}

// Every entry into the staging folder, never into the installed one: a refused or cut-off
// archive leaves the installed skill as it was, and swap_in moves the stage in whole.
Result<void> unpack(zip_t* archive, std::string_view skill, const fs::path& stage,
                    const std::vector<bool>& nul_names) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  uint64_t declared = 0;
  uint64_t written = 0;  // declared sizes can understate what an entry holds
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    ArchiveFile file(zip_fopen_index(archive, index, 0));
    if (!file) return fail(DesktopError::failed(std::string(zip_strerror(archive))));
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &st) != 0)
      return fail(DesktopError::failed(zip_strerror(archive)));
    // An entry without a known size counts as 0 here; the written total below still covers it.
    const uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    // Tested before adding, because the unsigned sum would wrap round to a small number and pass
    // the limit check.
    if (declared > UINT64_MAX - size) return fail(kTooLarge);
    declared += size;
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (raw == nullptr) return fail(DesktopError::failed(std::string(zip_strerror(archive))));
    const std::string name = entry_name_text(raw);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) {
      return fail(DesktopError::failed(std::string(zip_strerror(archive))));
    }
    // The upper 16 bits of the attributes hold the Unix mode, whose type bits are 0xA000 for a
    // symbolic link: 0xA1FF0000 gives 0xA1FF, masked to 0xA000.
    const bool is_link = ((attributes >> 16) & 0xF000) == 0xA000;
    // Backslash and colon are looked for in the whole name, before it is split at "/", since
    // Windows reads them as a separator and a drive or stream mark. A declared total above the
    // limit gets the same message as a bad name.
    if (declared > kSkillArchiveLimit || name.find('\\') != std::string::npos ||
        name.find(':') != std::string::npos || is_link) {
      return fail(kInvalidEntry);
    }
    // A name with a NUL reaches us cut short, so the text checked would not be the name stored in
    // the archive. It is refused with the same error as an escaping path.
    const bool has_nul = index < nul_names.size() && nul_names[index];
    auto path = has_nul ? std::nullopt : contained_path(name);
    if (!path) return fail("Skill archive path escapes its directory");
    if (path->empty() || path->front() != skill) return fail("Unexpected skill archive root");
    fs::path target = stage;
    // Starts at 1 because the stage stands for the skill's own top folder: "plotvane/docs/a.md" is
    // written to docs/a.md inside the stage.
    for (size_t c = 1; c < path->size(); ++c) {
      if (!is_valid_file_name((*path)[c])) return fail("Invalid skill path");
      target /= (*path)[c];
    }
    if (path->size() == 1) continue;  // the top folder itself
    std::error_code ec;
    if (name.ends_with('/')) {
      fs::create_directories(target, ec);
      if (ec) return os_fail(ec.value());
      continue;
    }
    // An archive need not list its folders, or may list them after their files, so the parents are
    // made for each file.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return os_fail(ec.value());
    // The entry is read to its end before the target is opened, so a read error leaves no partly
    // written file for it.
    auto content = read_entry(archive, file.get());
    if (!content) return fail_with(content.error());
    written += content->size();
    if (written > kSkillArchiveLimit) return fail(kTooLarge);
    if (auto done = write_whole(target, *content); !done) return done;
  }
  return {};
}

bool exists_followed(const fs::path& path) {
  return platform::file_status(path).has_value();
}

// The errno of the platform's no-replace rename, 0 on success.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  auto moved = platform::rename_no_replace(from, to);
  return moved ? 0 : moved.error().code();
}

// Moves the staged folder into place through the backup; the old folder survives
// every failure before the second rename.
Result<void> swap_in(const fs::path& stage, const fs::path& destination, const fs::path& backup,
                     bool existed, bool was_link) {
  // The old folder or link is moved aside first, because the rename that follows does not replace
  // an existing destination.
  if (existed) {
    if (int e = rename_no_replace(destination, backup); e != 0) return os_fail(e);
  }
  if (int e = rename_no_replace(stage, destination); e != 0) {
    // Puts the old folder back. The result is ignored so that the caller gets the error of the
    // rename that failed first.
    if (existed) (void)rename_no_replace(backup, destination);
    return os_fail(e);
  }
  // From here on the new folder is in place, and an error below concerns only the removal of the
  // backup.
  if (!existed) return {};
  if (was_link) {
    // The link itself goes; whatever it pointed to stays.
    if (auto removed = platform::remove_file(backup); !removed) return fail_with(removed.error());
    return {};
  }
  std::error_code ec;
  fs::remove_all(backup, ec);  // removes links inside, never their targets
  if (ec) return os_fail(ec.value());
  return {};
}

}  // namespace

// The names must match the list that the reconciliation loops over: a skill missing here is
// refused by install_skill_archive.
bool is_managed_skill(std::string_view name) {
  return name == "plotvane" || name == "plotvane-cli" || name == "jex";
}

std::string entry_name_text(std::string_view raw) {
  // The choice is made for the whole name: a single byte sequence that is not valid UTF-8 makes
  // every high byte in it go through the table.
  if (platform::utf8::is_valid(raw)) return std::string(raw);
  std::string out;
  for (unsigned char c : raw) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      platform::utf8::append_scalar(out, kCp437High[c - 0x80]);
    }
  }
  return out;
}

// Applies Windows naming rules whatever the platform. The length is counted in Unicode scalars,
// not bytes, so a name of 255 two-byte letters still passes.
bool is_valid_file_name(std::string_view component) {
  const size_t length = platform::utf8::count_scalars(component);
  if (length < 1 || length > 255) return false;
  for (char c : component) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
    if (std::string_view("\"<>:/\\|?*").find(c) != std::string_view::npos) return false;
  }
  // Windows drops a trailing space or dot, so two different names could end up as one file. The
  // length check above guarantees that back() has a character to read.
  if (component.back() == ' ' || component.back() == '.') return false;
  return !is_reserved_device_name(component);
}

// Works on the text alone and never asks the file system. "plotvane/./docs//a.md" gives plotvane,
// docs, a.md, and "plotvane/x/../b" gives plotvane, b. A ".." with nothing left to remove gives
// nullopt, even if later parts would lead back in.
std::optional<std::vector<std::string>> contained_path(std::string_view name) {
  if (!platform::is_usable_path_text(name)) return std::nullopt;
  std::vector<std::string> kept;
  size_t start = 0;
  // The test is <= so that the empty part after a trailing slash still gets its round; start then
  // passes the size and the loop ends.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    // An empty part (a root before the first component, a doubled slash) and "." name
    // nothing.
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
    } else if (!is_valid_file_name(part)) {
      return std::nullopt;
    } else {
      kept.emplace_back(part);
    }
    start = end + 1;
  }
  return kept;
}

Result<void> install_skill_archive(const fs::path& skills_root, std::string_view skill_name,
                                   std::span<const uint8_t> archive) {
  // The name becomes a path component below, so it is limited to the fixed list before any folder
  // is created.
  if (!is_managed_skill(skill_name)) return fail("Unmanaged skill name");
  std::error_code ec;
  fs::create_directories(skills_root, ec);
  if (ec) return os_fail(ec.value());
  const fs::path destination = skills_root / std::string(skill_name);
  bool existed = false;
  bool was_link = false;
  // The link itself is examined, not its target. A link is accepted even when it dangles or points
  // to a file, because swap_in replaces the link and leaves the target alone.
  if (auto info = platform::link_status(destination)) {
    was_link = info->kind == platform::FileKind::symlink;
    if (!was_link && info->kind != platform::FileKind::directory) {
      return fail(DesktopError::failed(
          fmt::format("Skill destination is not a directory: {}", skill_name)));
    }
    existed = true;
  }
  const uint64_t suffix = platform::random_u64();
  // Stage and backup are siblings of the destination, so the swap needs only renames within one
  // folder. The random suffix keeps them apart from the leftovers of other runs.
  const fs::path stage = skills_root / fmt::format(".harvolin-stage-{}-{}", skill_name, suffix);
  const fs::path backup = skills_root / fmt::format(".harvolin-backup-{}-{}", skill_name, suffix);
  if (auto made = platform::make_folder(stage, 0700); !made) return fail_with(made.error());
  // The lambda gives every early return one way out, so the stage cleanup below runs for each of
  // them. The archive is also closed by then.
  auto result = [&]() -> Result<void> {
    auto opened = open_archive(archive);
    if (!opened) return fail_with(opened.error());
    const auto count =
        static_cast<uint64_t>(std::max<zip_int64_t>(zip_get_num_entries(opened->get(), 0), 0));
    if (auto done = unpack(opened->get(), skill_name, stage, names_with_nul(archive, count)); !done)
      return done;
    // Must come before swap_in: once the swap has begun, an incomplete skill would already have
    // displaced the old one.
    auto skill = platform::file_status(stage / "SKILL.md");
    if (!skill || skill->kind != platform::FileKind::regular) {
      return fail("Skill archive has no SKILL.md");
    }
    return swap_in(stage, destination, backup, existed, was_link);
  }();
  // After a successful swap the stage has been renamed away and there is nothing to remove. A
  // cleanup error stays in ec and does not change the result.
  if (exists_followed(stage)) fs::remove_all(stage, ec);
  return result;
}

}  // namespace plotvane::app
