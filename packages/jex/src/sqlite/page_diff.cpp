// The page-level comparison of two database images (see sqlite/page_diff.h).
#include "sqlite/page_diff.h"

#include <algorithm>
#include <cstring>

#include "jex/statement_cache.h"
#include "sqlite/file_header.h"
#include "support/try.h"

namespace jex::pages {

namespace {

// The most row ranges narrowing() hands back; with more differing leaves than this it gives none.
constexpr std::size_t kMostRanges = 64;

}  // namespace

// Groups the pages of each table and index by name, using SQLite's dbstat table. `schema` is
// pasted into the SQL as it is, so it must be a plain schema name.
Result<std::map<std::string, Tree>> trees_of(sqlite3* db, const char* schema) {
  // The order by path matters: a leaf's path "/0a3/" is a prefix of its overflow paths and sorts
  // before them, so the leaf is already in the map when they arrive.
  auto q = Statement::prepare(db, std::string("SELECT name, path, pageno, pagetype FROM dbstat('") +
                                      schema + "') ORDER BY name, path");
  JEX_TRY(q);
  auto text = [&](int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(q->get(), i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(q->get(), i)))
             : std::string();
  };
  std::map<std::string, Tree> trees;
  for (;;) {
    auto more = q->step();
    JEX_TRY(more);
    if (!*more) break;
    const std::string type = text(3);
    const std::string path = text(1);
    const std::int64_t page = sqlite3_column_int64(q->get(), 2);
    Tree& tree = trees[text(0)];
    tree.pages.push_back(page);
    if (type == "leaf") {
      tree.leaves[path].page = page;
    } else if (type == "overflow") {
      // "/0a3/01c+000002": the third overflow page of cell 0x1c of the page "/0a3/".
      const std::size_t plus = path.find('+');
      const std::size_t slash = path.rfind('/', plus);
      // With the path above, the key is "/0a3/". If no leaf has it, the overflow page belongs to
      // an interior page's cell and is kept with the inner pages.
      auto owner = tree.leaves.find(path.substr(0, slash + 1));
      if (owner != tree.leaves.end())
        owner->second.overflow.push_back(page);
      else
        tree.inner.push_back(page);
    } else {
      tree.inner.push_back(page);
    }
  }
  return trees;
}

// Reads an SQLite varint and moves `at` past it: seven bits a byte, high byte first, a set top bit
// meaning more follow. 81 00 gives (1 << 7) | 0 = 128. A ninth byte gives all its eight bits,
// filling 64. At the end of the page it stops with what it has.
std::int64_t read_varint(std::span<const std::uint8_t> page, std::size_t& at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 9 && at < page.size(); ++i) {
    const std::uint8_t b = page[at++];
    if (i == 8) return static_cast<std::int64_t>((v << 8) | b);
    v = (v << 7) | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  return static_cast<std::int64_t>(v);
}

// Both images must reach past the page size field, which is read without a length check. With
// different page sizes the same page number means different offsets, so the pair is not
// comparable.
PageImages::PageImages(const Bytes& a, const Bytes& b)
    : a_(a),
      b_(b),
      page_size_(sqlite_header::page_size(a)),
      comparable_(page_size_ == sqlite_header::page_size(b)) {}

// Pages count from 1: with 4096-byte pages, page 3 starts at 8192. A number below 1 or a page not
// wholly inside the image gives an empty span.
std::span<const std::uint8_t> PageImages::page(const Bytes& image, std::int64_t n) const {
  const std::size_t at = static_cast<std::size_t>(n - 1) * page_size_;
  if (n < 1 || at + page_size_ > image.size()) return {};
  return {image.data() + at, page_size_};
}

// A page absent from either image counts as different.
bool PageImages::same_page(std::int64_t n) const {
  auto x = page(a_, n);
  auto y = page(b_, n);
  return !x.empty() && !y.empty() && std::memcmp(x.data(), y.data(), page_size_) == 0;
}

// The smallest and largest rowid on a table leaf page. nullopt means the page is missing, is of
// another type or has a cell pointer outside it; a leaf without cells gives the empty range {1,
// 0}.
std::optional<std::pair<std::int64_t, std::int64_t>> PageImages::rowids(const Bytes& image,
                                                                        std::int64_t n) const {
  auto p = page(image, n);
  // Page 1 starts with the 100-byte file header, so its b-tree header follows that. Cell pointers
  // still count from the start of the page.
  const std::size_t header = n == 1 ? 100 : 0;
  if (p.empty() || p[header] != 0x0D) return std::nullopt;
  const std::size_t cells = (p[header + 3] << 8) | p[header + 4];
  std::pair<std::int64_t, std::int64_t> range{1, 0};
  for (std::size_t i = 0; i < cells; ++i) {
    // A leaf's b-tree header takes 8 bytes, then come two-byte cell pointers. Each cell opens with
    // the payload size, which is skipped, and then the rowid.
    const std::size_t pointer = header + 8 + 2 * i;
    if (pointer + 1 >= p.size()) return std::nullopt;
    std::size_t at = (p[pointer] << 8) | p[pointer + 1];
    if (at >= p.size()) return std::nullopt;
    (void)read_varint(p, at);
    const std::int64_t rowid = read_varint(p, at);
    if (i == 0) range = {rowid, rowid};
    range.first = std::min(range.first, rowid);
    range.second = std::max(range.second, rowid);
  }
  return range;
}

// Tells how much of one table must be compared row by row: nothing when `same` is set, the rowids
// in `ranges` when those are given, otherwise all of it.
Narrowing narrowing(const PageImages& images, const Tree& a, const Tree& b) {
  Narrowing out;
  if (!images.comparable()) return out;
  // Both the page numbers and their bytes must agree; equal content stored on other pages is not
  // recognised as the same.
  out.same = a.pages == b.pages;
  for (std::size_t i = 0; out.same && i < a.pages.size(); ++i)
    out.same = images.same_page(a.pages[i]);
  if (out.same) return out;
  // In a table without rowids interior cells hold rows too: where a page other than a leaf
  // (or a leaf's overflow page) differs, every row is compared.
  bool inner_same = a.inner == b.inner;
  for (std::size_t i = 0; inner_same && i < a.inner.size(); ++i)
    inner_same = images.same_page(a.inner[i]);
  if (!inner_same) return out;
  // A leaf holds the same rows in both when its page and overflow pages are the same pages
  // with the same bytes in both.
  std::map<std::int64_t, const Leaf*> a_pages;
  std::map<std::int64_t, const Leaf*> b_pages;
  for (const auto& [path, leaf] : a.leaves) a_pages.emplace(leaf.page, &leaf);
  for (const auto& [path, leaf] : b.leaves) b_pages.emplace(leaf.page, &leaf);
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  bool all_ranges = true;
  // Collects the rowid ranges of the leaves in `mine` without an identical counterpart in
  // `theirs`. `image` must be the one `mine` describes, since the rowids are read from it.
  auto visit = [&](const Tree& mine, const std::map<std::int64_t, const Leaf*>& theirs,
                   const Bytes& image) {
    for (const auto& [path, leaf] : mine.leaves) {
      (void)path;
      auto found = theirs.find(leaf.page);
      bool same = found != theirs.end() && found->second->overflow == leaf.overflow &&
                  images.same_page(leaf.page);
      for (std::size_t i = 0; same && i < leaf.overflow.size(); ++i)
        same = images.same_page(leaf.overflow[i]);
      if (same) continue;
      auto range = images.rowids(image, leaf.page);
      // One unreadable leaf rules out narrowing for the whole table, because its changed rows
      // would be missed. An empty leaf adds no range.
      if (!range)
        all_ranges = false;
      else if (range->first <= range->second)
        ranges.push_back(*range);
    }
  };
  // Both directions are needed: a deleted row may appear only in a leaf of `a`, an added one only
  // in a leaf of `b`. Ranges from the two sides may overlap.
  visit(a, b_pages, images.a());
  visit(b, a_pages, images.b());
  if (all_ranges && ranges.size() <= kMostRanges) out.ranges = std::move(ranges);
  return out;
}

}  // namespace jex::pages
